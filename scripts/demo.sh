#!/bin/sh
# make demo: in a fresh demo/ folder, tavsql makes a new database (its
# creation dialogue answered on standard input, in a session without a
# terminal) and a table, tavload loads the 1,000-row sample of scripts/demo,
# and tavsql reads the count and a few rows back by key.  Any failing step
# ends the demo with its status.
#
# Usage: scripts/demo.sh [build dir]   (default build/release; run from the
# top of the source tree)
set -eu

build=${1:-build/release}
root=$(pwd)
tavsql=$root/$build/tools/tavsql
tavload=$root/$build/tavload
[ -x "$tavload" ] || tavload=$root/$build/loader/tavload
for p in "$tavsql" "$tavload"; do
    if [ ! -x "$p" ]; then
        echo "demo: $p is not built" >&2
        exit 1
    fi
done

# The demo's administrator; a demo database only, never a real one.
user=DEMO
password=DEMOPW

rm -rf demo
mkdir demo
cp scripts/demo/tavro.ini scripts/demo/demo.ctl scripts/demo/demo.dat demo/
cd demo
# The external sorter's folder (tavro.ini's [Sorter] TmpDir_1).
mkdir sorttmp

echo "== 1. tavsql creates the database"
printf 'y\n%s\n%s\n%s\n' "$user" "$password" "$password" | setsid -w "$tavsql" "$user" "$password"
echo

echo "== 2. tavsql makes the table"
"$tavsql" -e "CREATE TABLE CUSTOMER (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), CITY VARCHAR(20), BALANCE DECIMAL(10,2), JOINED DATE)" \
    "$user" "$password" < /dev/null

echo "== 3. tavload loads demo.dat"
"$tavload" "$user" "$password" demo.ctl < /dev/null
echo

echo "== 4. tavsql reads the rows back"
"$tavsql" "$user" "$password" <<'SQL'
SELECT COUNT(*) FROM CUSTOMER;
SELECT ID, NAME, CITY, BALANCE, JOINED FROM CUSTOMER WHERE ID = 1;
SELECT ID, NAME, CITY, BALANCE, JOINED FROM CUSTOMER WHERE ID = 500;
SELECT ID, NAME, CITY, BALANCE, JOINED FROM CUSTOMER WHERE ID = 1000;
SQL
echo
echo "demo: done (files in demo/)"
