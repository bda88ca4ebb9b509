#!/bin/sh
# Loader benchmark (run by `make bench`, never by the test suite): makes a
# delimited data file of 1,000,000 rows of five columns (an integer, a
# name, an enclosed text with an embedded terminator, a decimal and a
# hexadecimal binary field), loads it through tavload-testri with its rows
# file going to /dev/null, and prints the loader's rows per second and its
# time as a ratio to reading the same file alone (the floor), so that later
# changes can see what the per-row road costs. Then runs the SQL parser
# benchmark (bench/sql_parsebench.cpp, parse against scan alone) when built.
#
# Usage: bench/run.sh [build dir]   (default build/release)
set -eu

build=${1:-build/release}
bin=$(cd "$build" && pwd)/tests/testri/tavload-testri
benchdir=$(cd "$build" && pwd)/bench
rows=1000000
if [ ! -x "$bin" ]; then
    echo "bench: $bin is not built" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tav_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

awk -v n=$rows 'BEGIN {
    for (i = 1; i <= n; i++)
        printf "%d,name%d,\"text, %d\",%d.%02d,%08X\n", i, i, i, i % 100000, i % 100, i
}' > bench.dat
cat > testri.schema <<'SCHEMA'
TABLE BENCH
COL ID INTEGER
COL NAME VARCHAR
COL TXT VARCHAR
COL AMOUNT DECIMAL
COL BIN VARBINARY
SCHEMA
cat > bench.ctl <<'CTL'
LOAD INFILE 'bench.dat' INTO TABLE BENCH
FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '"'
(ID INTEGER, NAME, TXT, AMOUNT DECIMAL, BIN VARBINARY)
CTL
ln -s /dev/null testri.rows

now() { date +%s.%N; }

# The floor: reading the file alone, once to warm the cache, then timed.
cat bench.dat > /dev/null
t0=$(now)
cat bench.dat > /dev/null
t1=$(now)

"$bin" U P bench.ctl > out.txt
t2=$(now)

if ! grep -q "Load completed succesfully, $rows rows loaded" out.txt; then
    echo "bench: the load did not complete:" >&2
    tr '\r' '\n' < out.txt | tail -5 >&2
    exit 1
fi

awk -v r0="$t0" -v r1="$t1" -v l1="$t2" -v n=$rows -v size="$(wc -c < bench.dat)" 'BEGIN {
    read = r1 - r0; load = l1 - r1;
    if (read <= 0) read = 1e-6;
    printf "load: %d rows (%.1f MB) of five delimited columns in %.3f s: %.0f rows/second\n", n, size / 1e6, load, n / load;
    printf "read alone: %.3f s; load / read ratio: %.1f\n", read, load / read;
}'

# Runs bench/<name> with the given arguments when it was built.
run_bench() {
    exe=$benchdir/$1
    shift
    if [ -x "$exe" ]; then
        "$exe" "$@"
    fi
}

# The SQL parser against its scanner alone.
run_bench sql_parsebench

# Block cache: reach and release against hash-map finds, dirty eviction and
# a full flush against plain pwrite with one fsync (ratios in one run).
run_bench dbe8cach_bench "$work"

# B-tree node search in full leaves of compressed keys against lower_bound
# over the same keys in a sorted vector.
run_bench dbe6bnod_bench

run_bench xs1sort_bench "$work"
run_bench lsort_bench "$work"

# Lock manager: lock and unlock pairs against unordered_map insert and erase.
run_bench dbe6lmgr_bench

# Log: unforced appends against write() of the same bytes in log blocks,
# forced commits against write() + fsync of one block each, and a reader
# scan against read() of the file.
run_bench dbe6log_bench "$work"

# B-tree: 1,000,000 random and ascending inserts into a cached tree and a
# cursor scan, against the same into std::set and iterating it.
run_bench dbe6btre_bench "$work"

# Main-memory index: inserts, point searches and a scan against std::map.
run_bench dbe6mmi_bench

# SQL condition evaluation over 1,000,000 test-host rows against the same
# host calls made by hand.
run_bench sql_condbench

# Blob storage: a 16 MB blob written and read against write() and read() of
# the same bytes in blocks of the same size.
run_bench dbe6blob_bench "$work"

# The TABLE unit: rows read with a condition through a TABLE root, one
# FETCH message and one answer per row, against the host's own cursor loop
# with the same condition.
run_bench sql_tabbench

# The JOIN unit: SQL texts run through JOIN and TABLE units, a filtered
# scan against the host's cursor loop and an equality join against a
# hand-written nested loop over the same cursor calls.
run_bench sql_joinbench

# The ORDER unit: ORDER BY over 1,000,000 rows through prepare and fetch,
# against std::sort of the same keys and the host's sorter alone.
run_bench sql_orderbench

# Roll-forward: the recovering open of 1,000,000 committed rows that live
# only in the log (the writer killed after its last commit), against read()
# of the same log files; ratio and rows per second.
run_bench dbe4rfwd_bench 1000000 "$work"

# Estimator and planner: estimate and plan of a search with six constraints
# over eight keys against dbe_cursor_init and the first dbe_cursor_next of
# the planned search (the floor).
run_bench est1est_bench "$work"

# The insert road: 1,000,000 rows through dbe_rel_insert and dbe_trx_commit
# in commits of 10,000 with the loader's merges, ascending and shuffled,
# against write() of the bytes the files gained with one fsync per commit,
# and against the sqlite3 shell's .import where it is installed (best of
# three rounds of each, run in turn).
run_bench dbe4tupl_bench "$work"

# Relation handle and relation cursor: 200,000 five-column rows inserted by
# tb_relh_insertsa and read by tb_relcur_next, against dbe_rel_insert and
# dbe_cursor_next on the same rows (ratios in one run), with the insert
# road's allocations per row.
run_bench tab0relh_bench "$work"

# The data dictionary: 1,000 ten-column tables loaded by name into a cold
# relation buffer by tb_dd_relbyname, against fetching the same dictionary
# rows through internal cursors alone (ratio in one run).
run_bench tab1dd_bench "$work"
# Privilege checks: 1,000,000 cached tb_priv_getentry and tb_priv_has
# against su_rbt_search in a tree of as many objects (the floor).
run_bench tab1priv_bench

# The database object: open and close of a database of 1,000 user tables
# through tb_tlicon_connect and tb_tlicon_disconnect against the engine's
# own open and close of the same files (the floor); ratio in one run.
run_bench tab0db_bench "$work"

# The record interface: 200,000 rows through sa_cur_insert bound as the
# loader binds them, in batches of 10,000, against tb_relh_insertsa of the
# same rows already converted (the floor); ratio and allocations per row.
run_bench sa0sing_bench "$work"

# The load on the product: the same 1,000,000 rows (bench.dat above) loaded
# by the real tavload into a new database, the table made by tavsql with a
# primary key on ID and commits of 10,000 rows, against the engine road of
# dbe4tupl_bench on the same rows in the same commits (the floor, one round
# of ascending keys); the ratio is tavload's time to the engine road's.
# Skipped when tavsql or the engine benchmark is not built.
builddir=$(dirname "$benchdir")
tavload_bin=$builddir/tavload
[ -x "$tavload_bin" ] || tavload_bin=$builddir/loader/tavload
tavsql_bin=$builddir/tools/tavsql
if [ -x "$tavload_bin" ] && [ -x "$tavsql_bin" ] && [ -x "$benchdir/dbe4tupl_bench" ]; then
    mkdir "$work/db"
    cd "$work/db"
    printf '[IndexFile]\nFileSpec_1 = bench.db 2147483647\n[Logging]\nFileNameTemplate = bench####.log\n' > tavro.ini
    cat > bench.ctl <<'CTL'
OPTIONS (COMMITBATCH=10000)
LOAD INFILE '../bench.dat' INTO TABLE BENCH
FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '"'
(ID INTEGER, NAME, TXT, AMOUNT DECIMAL, BIN VARBINARY)
CTL
    printf 'y\nBENCH\nBENCHPW\nBENCHPW\n' |
        setsid -w "$tavsql_bin" -e "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR, TXT VARCHAR, AMOUNT DECIMAL, BIN VARBINARY)" \
            BENCH BENCHPW > setup.txt 2>&1 || {
        echo "bench: the database set-up failed:" >&2
        cat setup.txt >&2
        exit 1
    }
    d0=$(now)
    "$tavload_bin" BENCH BENCHPW bench.ctl < /dev/null > out.txt
    d1=$(now)
    if ! grep -q "Load completed succesfully, $rows rows loaded" out.txt; then
        echo "bench: the load into the database did not complete:" >&2
        tr '\r' '\n' < out.txt | tail -5 >&2
        exit 1
    fi
    cd "$work"
    "$benchdir/dbe4tupl_bench" "$work" $rows ascending 1 > engine.txt
    engine=$(sed -n 's/^insert road, ascending: [0-9]* rows in \([0-9.]*\) s.*/\1/p' engine.txt)
    awk -v l0="$d0" -v l1="$d1" -v e="$engine" -v n=$rows 'BEGIN {
        load = l1 - l0;
        printf "load into a database: %d rows by tavload in %.3f s: %.0f rows/second; engine road %.3f s; load / engine ratio: %.2f\n",
            n, load, n / load, e, (e > 0 ? load / e : 0);
    }'
    rm -rf "$work/db"
fi
