#!/bin/sh
# Loader benchmark (run by `make bench`, never by the test suite): makes a
# delimited data file of 1,000,000 rows of five columns (an integer, a
# name, an enclosed text with an embedded terminator, a decimal and a
# hexadecimal binary field), loads it through tavload-testri with its rows
# file going to /dev/null, and prints the loader's rows per second and its
# time as a ratio to reading the same file alone (the floor), so that later
# changes can see what the per-row road costs.  Then the whole load against
# its peers (below), then the benchmarks of bench/ that were built.
#
# The peers: a generated file of shuffled rows id,name,amount,day,qty goes,
# on one core, into a new database by the real tavload (primary key on id,
# a commit every 10,000 rows) and into the same table of each peer: the
# sqlite3 shell's .import in one transaction, and in WAL mode with
# synchronous FULL committing every 10,000 rows (one sync per commit, the
# durability of tavload's commits; not at 10,000,000 rows, where it would
# take most of the run); DuckDB's COPY on one thread, through node and the
# @duckdb/node-api package installed in the folder that DUCKDB_NODE_DIR
# names; PostgreSQL's COPY where it is installed and can run (as root, its
# server runs as the user nobody).  A peer that cannot run is skipped with
# a line saying why; nothing is installed.  tavload's first load is printed
# on its own, with the bytes per row its load had written to storage beside
# the bytes per row its database file and its log hold at the end.  Then
# tavload and each peer load in turn, a round being one load by tavload and
# one by the peer (tavload, peer, tavload, peer, ...), so that a change in
# the machine's speed reaches both; each peer's line gives the median of its
# times, the time per row, the peak resident memory of the loading process,
# the median of tavload's times in its rounds and the median of the rounds'
# ratios peer time / tavload time, followed by each round's ratio (for
# DuckDB also the time of its CREATE TABLE and COPY alone, measured inside
# node, and its median ratio).  The
# rows each load leaves are counted after it, tavload's and every peer's,
# so that a failed load never passes for a fast one.  A peak counts the
# pages of files the process maps (for tavload the database file, which
# grows with the rows); the process's own memory, sampled, is printed beside
# it.  For PostgreSQL both are psql's: the server's, and its shared buffers,
# are not in them.
# The first line after tavload's own is tavload with the bulk-load settings
# of the README against tavload at the defaults, in the same rounds.
# Sizes 100,000 and 1,000,000 rows, and 10,000,000 with --large.
#
# Usage: bench/run.sh [--large] [--peers] [--reads] [--core N] [--rounds N] [build dir]
#                                                     (default build/release)
#   --large     the peer comparison at 10,000,000 rows too
#   --peers     the peer comparison only
#   --reads     the read queries against the sqlite3 shell only (bench/reads.sh)
#   --core N    the processor every timed load runs on (default: the last)
#   --rounds N  the rounds of tavload and each peer (default 3)
#   DUCKDB_NODE_DIR  a folder where `npm install @duckdb/node-api` was run
set -eu

large=0
peersonly=0
readsonly=0
core=
rounds=3
build=build/release
usage() {
    echo "usage: bench/run.sh [--large] [--peers] [--reads] [--core N] [--rounds N] [build dir]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case $1 in
        --large) large=1 ;;
        --peers) peersonly=1 ;;
        --reads) readsonly=1 ;;
        --core | --rounds)
            [ $# -ge 2 ] || usage
            case $2 in
                '' | *[!0-9]*) echo "bench: $1 needs a number, not '$2'" >&2; exit 2 ;;
            esac
            if [ "$1" = --core ]; then core=$2; else rounds=$2; fi
            shift
            ;;
        -*) usage ;;
        *) build=$1 ;;
    esac
    shift
done
if [ "$rounds" -lt 1 ]; then
    echo "bench: --rounds needs at least one round" >&2
    exit 2
fi
bindir=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# The read queries against the sqlite3 shell (bench/reads.sh), on the core
# and with the rounds given here.
reads() {
    if [ -n "$core" ]; then
        sh "$here/reads.sh" --core "$core" --rounds "$rounds" "$bindir"
    else
        sh "$here/reads.sh" --rounds "$rounds" "$bindir"
    fi
}
if [ "$readsonly" = 1 ]; then
    reads
    exit 0
fi
bin=$bindir/tests/testri/tavload-testri
tavload=$bindir/loader/tavload
tavsql=$bindir/tools/tavsql
benchdir=$bindir/bench
rows=1000000
if [ "$peersonly" = 0 ] && [ ! -x "$bin" ]; then
    echo "bench: $bin is not built" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tav_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"

# ---- The load against its peers -------------------------------------------------

# The processor every load runs on alone: --core, else the last one.
if [ -z "$core" ]; then
    core=$(($(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1) - 1))
fi
if ! command -v taskset > /dev/null 2>&1; then
    echo "bench: taskset is missing: the loads are not held to processor $core"
elif ! taskset -c "$core" true > /dev/null 2>&1; then
    echo "bench: processor $core cannot be used (--core)" >&2
    exit 2
fi
oncore() {
    if command -v taskset > /dev/null 2>&1; then
        taskset -c "$core" "$@"
    else
        "$@"
    fi
}

# Runs a command on the one core with its wall time in $secs and the peak
# resident memory of the process in $peakkb (- when GNU time is missing);
# its output goes to the file named first.  The peak of its own memory
# (anonymous pages, without the pages of files it maps) is sampled every
# 0.2 s into $ownkb (- when it cannot be read).  The bytes the command's
# processes had the kernel send to storage (pages they dirtied, counted
# once per write-back, their own file writes and the pages of the files
# they map alike) are in $wrote (- when they cannot be read).  The
# command's status is kept in $status.
# The processes below process $1, one per line.
descendants() {
    for c in $(pgrep -P "$1" 2> /dev/null || true); do
        echo "$c"
        descendants "$c"
    done
}

# The bytes of storage writes of this shell's children that have ended
# (the kernel adds each child's count to its parent's when it is reaped).
written() {
    awk '$1 == "write_bytes:" { print $2 }' "/proc/$$/io" 2> /dev/null || true
}

timed() {
    out=$1
    shift
    status=0
    ownkb=-
    wrote0=$(written)
    if [ -x /usr/bin/time ]; then
        # Started in the background with this shell's standard input (an
        # asynchronous command's is /dev/null unless given).
        exec 3<&0
        oncore /usr/bin/time -f "%e %M" -o time.out "$@" > "$out" 2>&1 <&3 &
        tpid=$!
        exec 3<&-
        # Until GNU time has reaped the command and ended (a zombie waiting
        # for this shell's wait).  The command is the last process below
        # it; its status is read by the shell itself, so that the sampling
        # forks nothing while the command runs.
        cpid=
        while read -r _ _ state _ 2> /dev/null < "/proc/$tpid/stat" && [ "$state" != Z ]; do
            if [ -z "$cpid" ] || [ ! -r "/proc/$cpid/status" ]; then
                cpid=$(descendants "$tpid" | tail -n 1)
            fi
            if [ -n "$cpid" ]; then
                while read -r key kb _; do
                    if [ "$key" = RssAnon: ] && { [ "$ownkb" = - ] || [ "$kb" -gt "$ownkb" ]; }; then
                        ownkb=$kb
                    fi
                done 2> /dev/null < "/proc/$cpid/status" || true
            fi
            sleep 0.2
        done
        wait "$tpid" || status=$?
        # The last line: a failed command's status line comes first.
        set -- $(tail -n 1 time.out)
        secs=$1
        peakkb=$2
    else
        t0=$(date +%s.%N)
        oncore "$@" > "$out" 2>&1 || status=$?
        secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
        peakkb=-
    fi
    wrote1=$(written)
    if [ -n "$wrote0" ] && [ -n "$wrote1" ]; then
        wrote=$((wrote1 - wrote0))
    else
        wrote=-
    fi
}

# n rows id,name,amount,day,qty with the ids 1..n in a fixed shuffled order.
make_rows() {
    awk -v n="$1" 'BEGIN { srand(19); for (i = 1; i <= n; i++) printf "%.9f %d\n", rand(), i }' |
        sort -k1,1 | cut -d' ' -f2 |
        awk '{ i = $1; printf "%d,name%d,%d.%02d,%04d-%02d-%02d,%d\n", i, i, i % 100000, i % 100,
               2000 + i % 25, 1 + i % 12, 1 + i % 28, i % 1000 }' > peer.dat
}

# tavload's line: name, rows it holds, against n rows.
report() {
    awk -v name="$1" -v got="$2" -v n="$3" -v t="$secs" -v kb="$peakkb" -v own="$ownkb" 'BEGIN {
        mem = kb == "-" ? "peak memory not measured" : sprintf("peak %.1f MB", kb / 1024);
        if (own != "-") {
            mem = mem sprintf(" (own %.1f MB)", own / 1024);
        }
        if (got != n) {
            printf "  %s: FAILED, %s rows of %d loaded (%.2f s)\n", name, got, n, t;
        } else {
            printf "  %s: %.2f s, %.2f us/row, %s, %d rows\n", name, t, t / n * 1e6, mem, n;
        }
    }'
}

# The median of the numbers given.
median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
        END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The larger of two kilobyte counts, either of which may be - (not measured).
maxkb() {
    if [ "$1" = - ]; then
        echo "$2"
    elif [ "$2" = - ] || [ "$2" -le "$1" ]; then
        echo "$1"
    else
        echo "$2"
    fi
}

# The rows a sqlite3 database holds in peer, or 0.
sqlite_count() {
    sqlite3 "$1" "SELECT count(*) FROM peer" 2> /dev/null || echo 0
}

# The real tavload into a new database in the current directory: the
# database and the table of the CREATE TABLE text $1 made through tavsql's
# creation dialogue outside the time, then the load of control file $3 with
# the options after it, timed on the one core ($secs, $peakkb), its output
# in load.out; the rows table $2 then holds are in $got (0 when they cannot
# be counted).
tav_load() {
    create=$1
    table=$2
    ctl=$3
    shift 3
    printf 'y\nBENCH\nBench_Pw_1\nBench_Pw_1\n' |
        setsid -w "$tavsql" -e "$create" BENCH Bench_Pw_1 > create.out 2>&1 || true
    timed load.out "$tavload" "$@" BENCH Bench_Pw_1 "$ctl" < /dev/null
    got=$("$tavsql" -e "SELECT COUNT(*) FROM $table" BENCH Bench_Pw_1 < /dev/null 2> /dev/null |
        awk 'NR == 2 { print $1 }')
    got=${got:-0}
}

# tavload's load of peer.dat into a new database in the folder $1 (made
# here, with the tavro.ini of the text $2 when given), which is left for the
# caller to look at and remove; the current directory is that folder.
tav_into() {
    mkdir "$1"
    cd "$1"
    if [ -n "${2:-}" ]; then
        printf '%s\n' "$2" > tavro.ini
    fi
    cat > peer.ctl <<'CTL'
LOAD INFILE '../peer.dat' INTO TABLE PEER
FIELDS TERMINATED BY ','
(ID INTEGER, NAME, AMOUNT DECIMAL, DAY DATE DATE 'YYYY-MM-DD', QTY INTEGER)
CTL
    tav_load "CREATE TABLE PEER (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT DECIMAL(12,2),
        DAY DATE, QTY INTEGER)" PEER peer.ctl -b10000
}

# tavload's load of peer.dat at the defaults into a new database in $dir/tav.
tav_peer() {
    tav_into "$dir/tav"
}

# tavload with the bulk-load settings of the README (a 64 MB cache, a merge
# every 100,000 rows, one log sync per commit, 16 KB log blocks) into a new
# database in $dir/bulk, removed after it: an alternate of the rounds
# against tavload at the defaults.
tav_bulk() {
    tav_into "$dir/bulk" "[IndexFile]
CacheSize = 67108864
[General]
MergeInterval = 100000
[Logging]
LogWriteMode = 1
BlockSize = 16384"
    cd "$dir"
    rm -rf "$dir/bulk"
}

# tavload's load of one round, its database removed after it.
tav_round() {
    tav_peer
    cd "$dir"
    rm -rf "$dir/tav"
}

# The rounds of a peer against tavload: $rounds times a load by tavload and
# then one by the peer, each written back to storage (sync) before the next
# starts, so that neither pays for the other's writes.  $2 is the function
# that makes the peer's load from nothing, timed ($secs, $peakkb, $ownkb),
# with the rows it then holds in $got, and, if it can, the time of the load
# statements alone in $inner.  Prints the peer's line named $1: the median
# of its times, the largest of its memory figures (with $3 after them when
# given), the median of $inner named $4 and of its ratios to tavload's
# times when the function set it, the median of tavload's times in these
# rounds, and the median of the rounds' ratios peer time / tavload time
# with each round's ratio.
alternate() {
    name=$1
    fn=$2
    memnote=${3:-}
    innername=${4:-}
    ptimes=
    ttimes=
    ratios=
    inners=
    iratios=
    ppeak=-
    pown=-
    failed=
    r=0
    while [ "$r" -lt "$rounds" ]; do
        r=$((r + 1))
        tav_round
        sync
        if [ "$got" != "$n" ]; then
            failed="tavload loaded $got rows of $n in round $r"
            break
        fi
        t=$secs
        inner=
        "$fn"
        sync
        if [ "$got" != "$n" ]; then
            failed="$got rows of $n loaded in round $r ($secs s)"
            break
        fi
        ptimes="$ptimes $secs"
        ttimes="$ttimes $t"
        ratios="$ratios $(awk -v p="$secs" -v t="$t" 'BEGIN { printf "%.2f", (t > 0 ? p / t : 0) }')"
        if [ -n "$inner" ]; then
            inners="$inners $inner"
            iratios="$iratios $(awk -v p="$inner" -v t="$t" 'BEGIN { printf "%.2f", (t > 0 ? p / t : 0) }')"
        fi
        ppeak=$(maxkb "$ppeak" "$peakkb")
        pown=$(maxkb "$pown" "$ownkb")
    done
    if [ -n "$failed" ]; then
        echo "  $name: FAILED, $failed"
        return 0
    fi
    innerfig=
    innerratio=
    if [ -n "$innername" ] && [ -n "$inners" ]; then
        # Word splitting makes each time an argument of its own.
        # shellcheck disable=SC2086
        innerfig=$(median $inners)
        # shellcheck disable=SC2086
        innerratio=$(median $iratios)
    fi
    # shellcheck disable=SC2086
    awk -v name="$name" -v n="$n" -v p="$(median $ptimes)" -v t="$(median $ttimes)" \
        -v ratio="$(median $ratios)" -v each="$ratios" -v kb="$ppeak" -v own="$pown" -v note="$memnote" \
        -v innername="$innername" -v inner="$innerfig" -v iratio="$innerratio" -v rounds="$rounds" 'BEGIN {
        mem = kb == "-" ? "peak memory not measured" : sprintf("peak %.1f MB", kb / 1024);
        if (own != "-") {
            mem = mem sprintf(" (own %.1f MB)", own / 1024);
        }
        if (note != "") {
            mem = mem ", " note;
        }
        printf "  %s: %.2f s, %.2f us/row, %s, %d rows", name, p, p / n * 1e6, mem, n;
        if (inner != "") {
            printf "; %s %.2f s, median %.2f x tavload", innername, inner, iratio;
        }
        sub(/^ /, "", each);
        printf "; tavload %.2f s; median of %d rounds %.2f x tavload (%s)\n", t, rounds, ratio, each;
    }'
}

# The peers' loads of one round, each from nothing.
sqlite_one() {
    rm -f one.sqlite*
    timed one.out sqlite3 one.sqlite < one.sql
    got=$(sqlite_count one.sqlite)
    rm -f one.sqlite*
}

sqlite_wal() {
    rm -f wal.sqlite*
    timed wal.out sqlite3 wal.sqlite < wal.sql
    got=$(sqlite_count wal.sqlite)
    rm -f wal.sqlite*
}

# DuckDB through node: duck.js loads peer.dat into a new database (printing
# the time of its CREATE TABLE and COPY alone, without node's start and the
# close that writes the database file) or counts its rows.
duck_script() {
    cat > "$work/duck.js" <<'JS'
// node duck.js <folder of @duckdb/node-api> <database> check|load|count
const { createRequire } = require('module');
const path = require('path');
const [dir, db, what] = process.argv.slice(2);
const { DuckDBInstance } = createRequire(path.resolve(dir) + '/')('@duckdb/node-api');
(async () => {
    if (what === 'check') {
        return;
    }
    const instance = await DuckDBInstance.create(db, { threads: '1' });
    const con = await instance.connect();
    if (what === 'load') {
        const t0 = process.hrtime.bigint();
        await con.run(`CREATE TABLE peer(id INTEGER PRIMARY KEY, name VARCHAR, amount DECIMAL(12,2),
            day DATE, qty INTEGER)`);
        await con.run("COPY peer FROM 'peer.dat' (FORMAT csv, HEADER false)");
        console.log(`copy ${(Number(process.hrtime.bigint() - t0) / 1e9).toFixed(3)}`);
    } else {
        const reader = await con.runAndReadAll('SELECT count(*) FROM peer');
        console.log(String(reader.getRows()[0][0]));
    }
    con.closeSync();
    instance.closeSync();
})().catch((e) => {
    console.error(String(e));
    process.exit(1);
});
JS
}

duck_peer() {
    rm -f duck.db*
    timed duck.out node "$work/duck.js" "$DUCKDB_NODE_DIR" duck.db load
    inner=$(sed -n 's/^copy \([0-9.]*\)$/\1/p' duck.out)
    got=$(node "$work/duck.js" "$DUCKDB_NODE_DIR" duck.db count 2> /dev/null || echo 0)
    got=${got:-0}
    rm -f duck.db*
}

peers_size() {
    n=$1
    dir=$work/peers_$n
    mkdir -p "$dir"
    cd "$dir"
    make_rows "$n"
    # Written back before any load is timed, so that no load pays for it.
    sync
    echo "peers: $n shuffled rows id,name,amount,day,qty ($(wc -c < peer.dat) bytes), primary key on id," \
        "one core ($core), rounds of tavload and each peer: $rounds"

    # tavload's first load on its own, with what it wrote and keeps.
    tav_peer
    report "tavload, a commit every 10,000 rows" "$got" "$n"
    if [ "$wrote" != - ]; then
        awk -v w="$wrote" -v n="$n" -v db="$(wc -c < tavro.db)" -v lg="$(cat tav*.log | wc -c)" 'BEGIN {
            printf "    writes to storage %.0f B/row; the database file holds %.0f B/row, the log %.0f B/row\n",
                   w / n, db / n, lg / n;
        }'
    fi
    if [ "$got" != "$n" ]; then
        tr '\r' '\n' < load.out | tail -3 | sed 's/^/    /'
        echo "  (no peers: tavload did not load every row)"
        cd "$work"
        rm -rf "$dir"
        return 0
    fi
    cd "$dir"
    rm -rf tav
    sync

    alternate "tavload, bulk-load settings of the README" tav_bulk

    if command -v sqlite3 > /dev/null 2>&1; then
        sqltable="CREATE TABLE peer(id INTEGER PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2), day DATE,
            qty INTEGER);"
        printf '%s\nBEGIN;\n.mode csv\n.import peer.dat peer\nCOMMIT;\n' "$sqltable" > one.sql
        alternate "sqlite3 .import, one transaction" sqlite_one
        wal="sqlite3 .import, WAL, synchronous FULL, a commit every 10,000 rows"
        if [ "$n" -ge 10000000 ]; then
            echo "  $wal: left out at $n rows"
        else
            # Every .import outside a transaction is a transaction of its own.
            split -l 10000 -d -a 6 peer.dat piece.
            {
                printf 'PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n%s\n.mode csv\n' "$sqltable"
                for f in piece.*; do
                    printf '.import %s peer\n' "$f"
                done
            } > wal.sql
            alternate "$wal" sqlite_wal
            rm -f piece.*
        fi
    else
        echo "  sqlite3: not installed, skipped"
    fi

    if [ -z "${DUCKDB_NODE_DIR:-}" ]; then
        echo "  DuckDB: skipped (DUCKDB_NODE_DIR is not set: no folder where @duckdb/node-api is installed)"
    elif ! command -v node > /dev/null 2>&1; then
        echo "  DuckDB: skipped (node is not installed)"
    elif duck_script; ! node "$work/duck.js" "$DUCKDB_NODE_DIR" - check > duck.out 2>&1; then
        echo "  DuckDB: skipped (@duckdb/node-api cannot be loaded from $DUCKDB_NODE_DIR)"
        { grep -m 1 Error duck.out || tail -n 1 duck.out; } | sed 's/^/    /'
    else
        alternate "DuckDB COPY, one thread, through node" duck_peer "" "CREATE and COPY alone"
    fi

    if ! command -v initdb > /dev/null 2>&1 || ! command -v pg_ctl > /dev/null 2>&1 ||
        ! command -v psql > /dev/null 2>&1; then
        echo "  PostgreSQL: not installed, skipped"
    elif [ "$(id -u)" != 0 ]; then
        pg_peer
    elif command -v runuser > /dev/null 2>&1 && id nobody > /dev/null 2>&1; then
        # Its server refuses to run as root: as root, the cluster belongs to
        # nobody.
        pg_peer runuser -u nobody --
    else
        echo "  PostgreSQL: skipped (its server does not run as root, and there is no runuser or no user nobody)"
    fi
    cd "$work"
    rm -rf "$dir"
}

# psql on the scratch cluster, with the arguments after it.
pg_sql() {
    psql -h "$pgdir" -p "$port" -U bench -d postgres "$@"
}

# PostgreSQL's COPY of one round through psql into a new table; the
# checkpoint after it writes the server's dirty buffers outside the time.
pg_round() {
    pg_sql -q -c "DROP TABLE IF EXISTS peer" -c "CREATE TABLE peer(id INTEGER PRIMARY KEY,
        name VARCHAR(40), amount DECIMAL(12,2), day DATE, qty INTEGER)" >> pg.out 2>&1 || true
    timed copy.out psql -h "$pgdir" -p "$port" -U bench -d postgres -q \
        -c "\\copy peer FROM 'peer.dat' WITH (FORMAT csv)"
    got=$(pg_sql -At -c "SELECT count(*) FROM peer" 2> /dev/null || echo 0)
    got=${got:-0}
    pg_sql -q -c "CHECKPOINT" >> pg.out 2>&1 || true
}

# PostgreSQL's COPY through psql into a scratch cluster of its own (made,
# started and stopped outside the time), the server on the same core; the
# memory figures are psql's, not the server's.  The arguments are the
# command prefix that runs the server's programs as the cluster's owner
# (none: as this user); the cluster and its socket are in a folder of their
# own that the owner can reach.
pg_peer() {
    port=54329
    pgdir=$(mktemp -d "${TMPDIR:-/tmp}/tav_bench_pg.XXXXXX")
    if [ $# -gt 0 ]; then
        chmod 755 "$pgdir"
        chown nobody "$pgdir"
    fi
    if "$@" initdb -D "$pgdir/data" -A trust -U bench > pg.out 2>&1 &&
        oncore "$@" pg_ctl -D "$pgdir/data" -l "$pgdir/pg.log" -w \
            -o "-c listen_addresses='' -k $pgdir -p $port" start >> pg.out 2>&1; then
        shared=$(pg_sql -At -c "SHOW shared_buffers" 2> /dev/null || echo "?")
        alternate "PostgreSQL COPY" pg_round "psql's alone: the server's memory and its shared buffers (${shared:-?}) are not in it"
        "$@" pg_ctl -D "$pgdir/data" -m fast -w stop >> pg.out 2>&1 || true
    else
        echo "  PostgreSQL: the scratch server did not start, skipped"
        sed 's/^/    /' pg.out | tail -3
    fi
    rm -rf "$pgdir"
}

peers() {
    if [ ! -x "$tavload" ] || [ ! -x "$tavsql" ]; then
        echo "peers: $tavload or $tavsql is not built, skipped"
        return 0
    fi
    sizes="100000 1000000"
    if [ "$large" = 1 ]; then
        sizes="$sizes 10000000"
    fi
    for n in $sizes; do
        peers_size "$n"
    done
}

if [ "$peersonly" = 1 ]; then
    peers
    exit 0
fi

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

# The whole load against its peers.
peers

# The read queries against the sqlite3 shell.
reads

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

# SQL statements on the real host: a filtered scan by prepare and fetch
# against a relation cursor, prepared INSERTs against tb_relh_insertsa.
run_bench sql_stmtbench "$work"

# UPDATE moving keys forward by 1,000,000 through the primary key and an
# index: 10,000 rows against 1,000 in the same run (about 10 when the cost
# grows with the rows alone).
run_bench sql_updatebench "$work"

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

# The interpreter on the real table level, each in a new database made
# through the creation dialogue: ORDER BY and SELECT DISTINCT over
# 1,000,000 rows against std::sort of the same values and the external
# sorter alone; a merge join of two 200,000-row tables against a merge by
# hand over two relation cursors, and the nested-loop plan of the query.
run_bench sql_sortbench 1000000 "$work"
run_bench sql_mergebench 200000 "$work"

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

# A key join's inner search renewed 300,000 times over 1,000 rows: the
# table level's renew with its constraint and open, and its new-values
# call, against dbe_cursor_restart and dbe_cursor_next (ratios in one run).
run_bench tab0relc_bench "$work"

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

# tavsql's index merges: 100,000 single-row INSERTs and a DELETE of them
# through tavsql -f, each a new database, against tavsql_nomerge (tavsql
# without its merges) in the same rounds: times, file sizes and the time
# of a COUNT(*) of the emptied table, as ratios merging / not merging.
run_bench tab0imrg_bench "$tavsql" "$benchdir/tavsql_nomerge" "$work"

# The GROUP unit on the real table level: GROUP BY over 1,000,000 rows into
# 1,000 groups through prepare and fetch, against the same rows read
# through a relation cursor and summed in a hash map (the hash floor) or
# sorted and summed in one pass (the sort floor); ratios in one run.
run_bench sql_groupbench "$work"

# DISTINCT aggregates: the query with k = 1 to 4 of them over 20,000 rows,
# with a sorter folder and without; the time of each k as a ratio to one
# in the same run (each aggregate reads its input once: about k).
run_bench sql_distinctbench "$work"

# The load on the product: the same 1,000,000 rows (bench.dat above) loaded
# by the real tavload into a new database, the table made by tavsql with a
# primary key on ID and commits of 10,000 rows, against the engine road of
# dbe4tupl_bench on the same rows in the same commits (the floor, one round
# of ascending keys); the ratio is tavload's time to the engine road's.
# Skipped when tavsql or the engine benchmark is not built.
if [ -x "$tavload" ] && [ -x "$tavsql" ] && [ -x "$benchdir/dbe4tupl_bench" ]; then
    mkdir "$work/db"
    cd "$work/db"
    cat > bench.ctl <<'CTL'
OPTIONS (COMMITBATCH=10000)
LOAD INFILE '../bench.dat' INTO TABLE BENCH
FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '"'
(ID INTEGER, NAME, TXT, AMOUNT DECIMAL, BIN VARBINARY)
CTL
    tav_load "CREATE TABLE BENCH (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR, TXT VARCHAR, AMOUNT DECIMAL,
        BIN VARBINARY)" BENCH bench.ctl
    if [ "$got" != "$rows" ]; then
        echo "bench: the load into the database did not complete ($got rows):" >&2
        cat create.out >&2
        tr '\r' '\n' < load.out | tail -5 >&2
        exit 1
    fi
    load=$secs
    cd "$work"
    oncore "$benchdir/dbe4tupl_bench" "$work" $rows ascending 1 > engine.txt
    engine=$(sed -n 's/^insert road, ascending: [0-9]* rows in \([0-9.]*\) s.*/\1/p' engine.txt)
    awk -v load="$load" -v e="$engine" -v n=$rows 'BEGIN {
        printf "load into a database: %d rows by tavload in %.3f s: %.0f rows/second; engine road %.3f s; load / engine ratio: %.2f\n",
            n, load, n / load, e, (e > 0 ? load / e : 0);
    }'
    rm -rf "$work/db"
fi
