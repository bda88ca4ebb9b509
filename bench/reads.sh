#!/bin/sh
# Read benchmark (run by hand or by `bench/run.sh --reads`, never by the
# test suite): the queries a user waits on, each run by the real tavsql and
# by the sqlite3 shell on the same data in the same run, as whole-process
# wall times on one core, best of --rounds, the two programs alternating
# (tavsql, sqlite3, tavsql, ...) so that a change in the machine's speed
# reaches both.  Each line gives both best times and the ratio tavsql /
# sqlite3; a goal column says the ratio the line is held to.
#
# The data: a table R (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20),
# AMOUNT NUMERIC(10,2), DAY DATE, QTY INTEGER, GRP INTEGER) of --rows rows
# with shuffled ids, QTY = ID mod 100, GRP = ID mod 1000, loaded by the real
# tavload, and D (GRP INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(20)) of
# 1,000 rows; the database has an external sorter folder.  sqlite3 gets the
# same tables through .import.  The rows each answer has are compared
# between the two programs, so that a failed query never passes for a fast
# one: a line whose answers differ says DIFFERS.
#
# Usage: bench/reads.sh [--rows N] [--core N] [--rounds N] [--keep DIR] [--only TEXT] [build dir]
#                                                   (default build/release)
#   --keep DIR  the two databases are made in DIR (new) and left there, for
#               a profile of one query
#   --only TEXT only the queries whose text holds TEXT
set -eu

rows=300000
core=
rounds=3
keep=
only=
build=build/release
usage() {
    echo "usage: bench/reads.sh [--rows N] [--core N] [--rounds N] [--keep DIR] [--only TEXT] [build dir]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        --rows | --core | --rounds)
            [ $# -ge 2 ] || usage
            case $2 in
                '' | *[!0-9]*) echo "reads: $1 needs a number, not '$2'" >&2; exit 2 ;;
            esac
            case $1 in
                --rows) rows=$2 ;;
                --core) core=$2 ;;
                *) rounds=$2 ;;
            esac
            shift
            ;;
        --keep | --only)
            [ $# -ge 2 ] || usage
            if [ "$1" = --keep ]; then keep=$2; else only=$2; fi
            shift
            ;;
        -*) usage ;;
        *) build=$1 ;;
    esac
    shift
done
if [ "$rounds" -lt 1 ] || [ "$rows" -lt 1000 ]; then
    echo "reads: --rounds needs at least one round and --rows at least 1000 rows" >&2
    exit 2
fi
bindir=$(cd "$build" && pwd)
tavload=$bindir/loader/tavload
tavsql=$bindir/tools/tavsql
if [ ! -x "$tavload" ] || [ ! -x "$tavsql" ]; then
    echo "reads: $tavload or $tavsql is not built" >&2
    exit 1
fi
if ! command -v sqlite3 > /dev/null 2>&1; then
    echo "reads: sqlite3 is not installed (Debian's sqlite3 package), skipped"
    exit 0
fi

if [ -z "$core" ]; then
    core=$(($(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1) - 1))
fi
oncore() {
    if command -v taskset > /dev/null 2>&1; then
        taskset -c "$core" "$@"
    else
        "$@"
    fi
}

if [ -n "$keep" ]; then
    mkdir "$keep"
    work=$(cd "$keep" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/tav_reads.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
fi
cd "$work"
mkdir sort

# R with the ids 1..rows in a fixed shuffled order, and D.
awk -v n="$rows" 'BEGIN { srand(23); for (i = 1; i <= n; i++) printf "%.9f %d\n", rand(), i }' |
    sort -k1,1 | cut -d' ' -f2 |
    awk '{ i = $1; printf "%d,name%d,%d.%02d,%04d-%02d-%02d,%d,%d\n", i, i, i % 100000, i % 100,
           2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 100, i % 1000 }' > r.dat
awk 'BEGIN { for (i = 0; i < 1000; i++) printf "%d,label%d\n", i, i }' > d.dat

printf '[Sorter]\nTmpDir_1=%s\n' "$work/sort" > tavro.ini
printf 'y\nBENCH\nBench_Pw_1\nBench_Pw_1\n' |
    setsid -w "$tavsql" -e "CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20),
        AMOUNT NUMERIC(10,2), DAY DATE, QTY INTEGER, GRP INTEGER)" BENCH Bench_Pw_1 > create.out 2>&1 || true
"$tavsql" -e "CREATE TABLE D (GRP INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(20))" BENCH Bench_Pw_1 \
    >> create.out 2>&1 < /dev/null
cat > r.ctl <<'CTL'
LOAD INFILE 'r.dat' INTO TABLE R
FIELDS TERMINATED BY ','
(ID INTEGER, NAME, AMOUNT DECIMAL, DAY DATE DATE 'YYYY-MM-DD', QTY INTEGER, GRP INTEGER)
CTL
cat > d.ctl <<'CTL'
LOAD INFILE 'd.dat' INTO TABLE D
FIELDS TERMINATED BY ','
(GRP INTEGER, LABEL)
CTL
"$tavload" -b10000 BENCH Bench_Pw_1 r.ctl > load.out 2>&1 < /dev/null || true
"$tavload" BENCH Bench_Pw_1 d.ctl >> load.out 2>&1 < /dev/null || true
got=$("$tavsql" -e "SELECT COUNT(*) FROM R" BENCH Bench_Pw_1 < /dev/null 2> /dev/null | awk 'NR == 2 { print $1 }')
if [ "${got:-0}" != "$rows" ]; then
    echo "reads: tavload loaded ${got:-0} rows of $rows" >&2
    cat create.out >&2
    tr '\r' '\n' < load.out | tail -5 >&2
    exit 1
fi

sqlite3 peer.sqlite <<SQL
CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), AMOUNT NUMERIC(10,2), DAY DATE,
    QTY INTEGER, GRP INTEGER);
CREATE TABLE D (GRP INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(20));
BEGIN;
.mode csv
.import r.dat R
.import d.dat D
COMMIT;
SQL
sync

now() { date +%s.%N; }

# Runs the command on the one core, its output in the file named first and
# its wall time in $secs.
timed() {
    out=$1
    shift
    t0=$(now)
    oncore "$@" > "$out" 2> "$out.err" < /dev/null || true
    secs=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }')
}

# The smaller of two times ("" is none yet).
least() {
    if [ -z "$1" ]; then
        echo "$2"
    else
        awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'
    fi
}

# The rows of an answer: tavsql's last line says them (ROWS n, or OK n for
# a statement without rows); sqlite3 prints one line a row.
tavrows() {
    awk '/^ROWS [0-9]+$/ || /^OK [0-9]+$/ { r = $2 } END { print (r == "" ? "none" : r) }' "$1"
}

echo "reads: $rows rows in R, 1,000 in D, one core ($core), best of $rounds rounds, tavsql against sqlite3"
printf '  %-78s %8s %8s %6s %5s\n' query tavsql sqlite3 ratio goal

# query name, the statement, the goal, and the statement that undoes it
# afterwards, outside the time ("" for none).
q() {
    text=$1
    goal=$2
    undo=${3:-}
    case $text in
        *"$only"*) ;;
        *) return 0 ;;
    esac
    tbest=
    pbest=
    differs=
    r=0
    while [ "$r" -lt "$rounds" ]; do
        r=$((r + 1))
        timed tav.out "$tavsql" -e "$text" BENCH Bench_Pw_1
        tbest=$(least "$tbest" "$secs")
        tgot=$(tavrows tav.out)
        if [ -n "$undo" ]; then
            "$tavsql" -e "$undo" BENCH Bench_Pw_1 > /dev/null 2>&1 < /dev/null || true
        fi
        timed peer.out sqlite3 peer.sqlite "$text"
        pbest=$(least "$pbest" "$secs")
        pgot=$(wc -l < peer.out)
        if [ -n "$undo" ]; then
            sqlite3 peer.sqlite "$undo" > /dev/null 2>&1 || true
            tgot=ok
            pgot=ok
            grep -q '^OK' tav.out || tgot=failed
            [ -s peer.out.err ] && pgot=failed
        fi
        if [ "$tgot" != "$pgot" ]; then
            differs=" DIFFERS (tavsql $tgot rows, sqlite3 $pgot)"
        fi
    done
    awk -v q="$text" -v t="$tbest" -v p="$pbest" -v goal="$goal" -v d="$differs" 'BEGIN {
        printf "  %-78s %7.3fs %7.3fs %6.1f %5s%s\n", q, t, p, (p > 0 ? t / p : 0), goal, d;
    }'
}

q "SELECT LABEL FROM D WHERE GRP = 1" 3
q "SELECT COUNT(*) FROM R" 3
q "SELECT COUNT(*) FROM R WHERE QTY = 7" 3
q "SELECT COUNT(*) FROM R WHERE QTY + 0 = 7" 3
q "SELECT GRP, COUNT(*), SUM(QTY) FROM R GROUP BY GRP" 3
q "SELECT ID FROM R ORDER BY NAME DESC" 3
q "SELECT D.LABEL, COUNT(*) FROM R, D WHERE R.GRP = D.GRP GROUP BY D.LABEL" 4
q "SELECT COUNT(DISTINCT GRP) FROM R" 3
q "CREATE INDEX RQ ON R (QTY)" 3 "DROP INDEX RQ"
