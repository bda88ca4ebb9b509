#!/usr/bin/env bash
# End-to-end runner: runs the real tavload once per case folder, each in a
# scratch directory of its own, and compares standard output, standard error
# and the exit status (and, where a case asks for it, files left behind)
# with the expected ones.
#
# Usage: run.sh [--no-limits] [--testri <tavload-testri>]
#               [--db <tavsql> <tbtool>] <tavload binary>
#               <cases dir> <version text> <notice text> [case ...]
# Without case names every folder of the cases dir is run; ctest runs one
# case per test (tests/e2e/CMakeLists.txt), so cases run in parallel.
#
# With --db the runner is in database mode: it runs the testri cases again,
# on the real tavload over a real database (other cases are left out).  Set-
# up makes the database in the scratch directory (files/tavro.ini, or the
# runner's own), its creation dialogue answered on standard input in a
# session without a terminal, as user DBA with password DBAPW (the names
# the testri cases' args give), and runs files/testri.sql, the table of
# testri.schema, through tavsql -f.  The run is compared with the same
# expected files, except that merge step counts, the lines of merge steps
# in progress and load times are matched by pattern, and that a file NAME.db
# (args, expected_stdout, expected_stderr, expected_status, expected_rows;
# a folder expected_files.db) takes the place of NAME where the database
# rightly behaves otherwise than the double.  The rows are then checked
# with tbtool's dump of the table: the committed rows of expected_rows (its
# COMMIT and ROLLBACK lines left out), after the ROWS rows the set-up made
# (row i holds i).  A case whose check rests on the double's own lines
# (MERGE, MERGEFAIL and READFAIL in testri.schema, an expected_calls file)
# runs on tavload-testri only: the runner names it and skips it, and ends
# with status 77 when it skipped every case it was given.
#
# A case is a folder under the cases dir holding:
#   args             the command-line arguments, one per line (may be empty)
#   expected_stdout  the standard output, byte for byte
#   expected_status  the exit status
#   expected_stderr  the standard error (optional; empty when missing)
#   env              NAME=VALUE lines added to the environment (optional)
#   stdin            the standard input (optional; /dev/null otherwise)
#   files/           copied into the scratch directory before the run (optional)
#   expected_files/  files that must be in the scratch directory afterwards,
#                    byte for byte (optional)
#   absent           names of files that must not exist afterwards (optional)
#   forbidden        texts, one per line, that must appear in no output and
#                    no file of the scratch directory (optional)
#   limits           ulimit arguments, one per line (for example -v 400000),
#                    applied to the run; ignored with --no-limits, which the
#                    sanitizer build gives (its shadow memory needs the
#                    address space)
#   testri           marks a case that runs on tavload-testri (the loader over
#                    the record-interface test double, given with --testri);
#                    its table is files/testri.schema, and in database mode
#                    files/testri.sql (CREATE TABLE, a unique index per
#                    UNIQUE column, an INSERT per ROWS row)
#   expected_rows    testri.rows afterwards (optional; a missing file counts
#                    as empty)
#   expected_calls   testri.calls afterwards (optional; likewise)
#   check.sql        database mode: statements tavsql -f runs after the load,
#                    a new process opening the database again; its standard
#                    output must equal expected_check
# In the expected texts, args and env, @VERSION@ and @NOTICE@ stand for the
# build's version and notice texts and @WORK@ for the scratch directory; in
# expected files a line @CTIME@ stands for any standard time text (the first
# line of a loader log).
set -u
shopt -u patsub_replacement 2>/dev/null || true

testri_bin=
use_limits=1
db_mode=0
tavsql_bin=
tbtool_bin=
abspath() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
if [ "${1:-}" = "--no-limits" ]; then
    use_limits=0
    shift
fi
if [ "${1:-}" = "--testri" ]; then
    testri_bin=$(abspath "$2")
    shift 2
fi
if [ "${1:-}" = "--db" ] && [ $# -ge 3 ]; then
    db_mode=1
    tavsql_bin=$(abspath "$2")
    tbtool_bin=$(abspath "$3")
    shift 3
fi
if [ $# -lt 4 ]; then
    echo "usage: $0 [--no-limits] [--testri <tavload-testri>] [--db <tavsql> <tbtool>] <tavload> <cases dir> <version> <notice> [case ...]" >&2
    exit 2
fi
bin=$(abspath "$1")
cases=$(cd "$2" && pwd)
version=$3
notice=$4
shift 4

# Expands the placeholders of a file, keeping its bytes otherwise (a last
# line without a newline stays without one).
expand() {
    local line='' work=$2
    subst() {
        line=${line//@VERSION@/"$version"}
        line=${line//@NOTICE@/"$notice"}
        line=${line//@WORK@/"$work"}
    }
    while IFS= read -r line; do
        subst
        printf '%s\n' "$line"
    done < "$1"
    if [ -n "$line" ]; then
        subst
        printf '%s' "$line"
    fi
}

# Compares an expected file (placeholders expanded into $want) with an
# actual one; a missing actual file counts as empty when $3 is "empty".
compare_file() {
    local what=$1 expected=$2 missing=${3:-} actual=$4
    local got=$actual
    expand "$expected" "$work" > "$want"
    if [ ! -f "$actual" ]; then
        if [ "$missing" != empty ]; then
            echo "  file $what was not made"
            ok=0
            return
        fi
        got=/dev/null
    elif grep -qx '@CTIME@' "$want"; then
        got=$norm
        sed -E 's/^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$/@CTIME@/' \
            "$actual" > "$norm"
    fi
    if ! same "$want" "$got"; then
        show_diff "file $what" "$want" "$got"
        ok=0
    fi
}

# In database mode the engine, not the double, decides how many merge steps
# a merge takes: the count in a "completed" text is any, the texts of steps
# in progress are dropped, and so is a load time.
db_pattern() {
    sed -E -e $'s/\r[ 0-9]{8} rows, [ 0-9]{8} merge steps {11}//g' \
        -e $'s/(\r[ 0-9]{8} rows, )[ 0-9]{8}( merge steps completed  )/\\1########\\2/g' \
        -e 's/Load time [0-9]+ minutes, [0-9.e+-]+ seconds, [0-9.e+-]+ rows\/second\./Load time (any)./' "$1"
}

# Whether an expected and an actual file are equal (by pattern in database
# mode).
same() {
    if [ $db_mode -eq 1 ]; then
        cmp -s <(db_pattern "$1") <(db_pattern "$2")
    else
        cmp -s "$1" "$2"
    fi
}

show_diff() {
    local what=$1 want=$2 got=$3
    echo "  $what differs:"
    if command -v diff >/dev/null 2>&1; then
        if [ $db_mode -eq 1 ]; then
            diff <(db_pattern "$want" | od -c) <(db_pattern "$got" | od -c) | head -40 | sed 's/^/    /'
        else
            diff <(od -c "$want") <(od -c "$got") | head -40 | sed 's/^/    /'
        fi
    fi
}


# The database mode's own pieces.
db_user=DBA
db_password=DBAPW
# The database of a scratch directory: small blocks and cache, so that a
# case starts in milliseconds.
db_ini='[IndexFile]
FileSpec_1 = tav.db 2147483647
BlockSize = 2048
CacheSize = 262144
[Logging]
FileNameTemplate = tav####.log
'

# Why a case runs on tavload-testri only (nothing when it runs on both).
db_only_testri() {
    local c=$1 w
    if [ -f "$c/expected_calls" ]; then
        echo "expected_calls: the double's own call lines"
        return
    fi
    if [ -f "$c/files/testri.schema" ]; then
        for w in MERGE MERGEFAIL READFAIL; do
            if grep -q "^$w " "$c/files/testri.schema"; then
                echo "$w in testri.schema: the double's own engine"
                return
            fi
        done
    fi
}

# The case's file NAME, or NAME.db where database mode has one.
pick() {
    if [ $db_mode -eq 1 ] && [ -e "$case_dir/$1.db" ]; then
        echo "$case_dir/$1.db"
    else
        echo "$case_dir/$1"
    fi
}

# Set-up of database mode: the database, made by tavsql's first connect,
# and the case's table.
db_setup() {
    [ -f "$work/tavro.ini" ] || printf '%s' "$db_ini" > "$work/tavro.ini"
    if [ ! -f "$work/testri.sql" ]; then
        echo "  no files/testri.sql to make the table with"
        return 1
    fi
    if ! (cd "$work" && printf 'y\n%s\n%s\n%s\n' "$db_user" "$db_password" "$db_password" |
        setsid -w "$tavsql_bin" -f testri.sql "$db_user" "$db_password" > "$work/setup.out" 2>&1); then
        echo "  set-up failed:"
        sed 's/^/    /' "$work/setup.out"
        return 1
    fi
    rm -f "$work/setup.out"
}

# The expected dump: the ROWS rows of the set-up, then the committed ROW
# lines of the expected rows.
db_want_rows() {
    local n cols i k line
    n=$(awk '$1 == "ROWS" { print $2 }' "$case_dir/files/testri.schema")
    cols=$(grep -c '^COL ' "$case_dir/files/testri.schema")
    for ((i = 1; i <= ${n:-0}; i++)); do
        line="ROW $i"
        for ((k = 2; k <= cols; k++)); do
            line="$line|$i"
        done
        echo "$line"
    done
    # (A value with a newline goes on over the next line.)
    LC_ALL=C grep -aEv '^(COMMIT|ROLLBACK [0-9]+)$' "$1" || true
}

passed=0
failed=0
skipped=0
failed_names=()

if [ $# -gt 0 ]; then
    list=("$@")
else
    list=()
    for d in "$cases"/*/; do
        list+=("$(basename "$d")")
    done
fi

for name in "${list[@]}"; do
    case_dir=$cases/$name
    if [ ! -d "$case_dir" ]; then
        echo "FAIL $name (no such case)"
        failed=$((failed + 1))
        failed_names+=("$name")
        continue
    fi

    run_bin=$bin
    if [ $db_mode -eq 1 ]; then
        if [ ! -f "$case_dir/testri" ]; then
            continue  # the product's own cases run in the plain mode
        fi
        why=$(db_only_testri "$case_dir")
        if [ -n "$why" ]; then
            echo "SKIP $name (on tavload-testri only: $why)"
            skipped=$((skipped + 1))
            continue
        fi
    elif [ -f "$case_dir/testri" ]; then
        if [ -z "$testri_bin" ]; then
            echo "SKIP $name (no tavload-testri given)"
            skipped=$((skipped + 1))
            continue
        fi
        run_bin=$testri_bin
    fi

    work=$(mktemp -d "${TMPDIR:-/tmp}/tav_e2e.XXXXXX")
    ok=1

    if [ -d "$case_dir/files" ]; then
        cp -R "$case_dir/files/." "$work/"
    fi
    if [ $db_mode -eq 1 ] && ! db_setup; then
        echo "FAIL $name (scratch directory kept: $work)"
        failed=$((failed + 1))
        failed_names+=("$name")
        continue
    fi

    args=()
    args_file=$(pick args)
    if [ -f "$args_file" ]; then
        while IFS= read -r a || [ -n "$a" ]; do
            a=${a//@WORK@/"$work"}
            args+=("$a")
        done < "$args_file"
    fi

    envs=()
    if [ -f "$case_dir/env" ]; then
        while IFS= read -r e || [ -n "$e" ]; do
            [ -z "$e" ] && continue
            e=${e//@WORK@/"$work"}
            envs+=("$e")
        done < "$case_dir/env"
    fi

    input=/dev/null
    [ -f "$case_dir/stdin" ] && input=$case_dir/stdin

    limits=()
    if [ -f "$case_dir/limits" ] && [ $use_limits -eq 1 ]; then
        while IFS= read -r l || [ -n "$l" ]; do
            [ -z "$l" ] && continue
            limits+=("$l")
        done < "$case_dir/limits"
    fi

    out=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_out.XXXXXX")
    err=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_err.XXXXXX")
    (
        cd "$work" || exit 125
        for l in "${limits[@]}"; do
            # shellcheck disable=SC2086
            ulimit $l || exit 125
        done
        exec env -u TAVMAKELOG -u TAVLOGALL -u TAVNONSTOP -u SSLOGFILEPATH \
            -u SSEXECTIMESPATH -u SS_DEBUG -u TAVRODIR "${envs[@]}" \
            "$run_bin" "${args[@]}" < "$input" > "$out" 2> "$err"
    )
    status=$?

    want_status=$(tr -d ' \n\r' < "$(pick expected_status)")
    if [ "$status" != "$want_status" ]; then
        echo "  exit status $status, expected $want_status"
        ok=0
    fi

    want=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_want.XXXXXX")
    norm=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_norm.XXXXXX")
    expand "$(pick expected_stdout)" "$work" > "$want"
    if ! same "$want" "$out"; then
        show_diff "standard output" "$want" "$out"
        ok=0
    fi
    if [ -f "$(pick expected_stderr)" ]; then
        expand "$(pick expected_stderr)" "$work" > "$want"
    else
        : > "$want"
    fi
    if ! cmp -s "$want" "$err"; then
        show_diff "standard error" "$want" "$err"
        ok=0
    fi

    files_dir=$(pick expected_files)
    if [ -d "$files_dir" ]; then
        while IFS= read -r -d '' f; do
            rel=${f#"$files_dir/"}
            compare_file "$rel" "$f" "" "$work/$rel"
        done < <(find "$files_dir" -type f -print0)
    fi
    if [ $db_mode -eq 1 ]; then
        rows_file=$(pick expected_rows)
        if [ -f "$rows_file" ]; then
            table=$(awk '$1 == "TABLE" { print $2 }' "$case_dir/files/testri.schema")
            case $table in
                *[a-z]*) table="\"$table\"" ;;
            esac
            db_want_rows "$rows_file" > "$want"
            if ! (cd "$work" && "$tbtool_bin" "$db_user" "$db_password" dump "$table" > "$norm" 2>&1 < /dev/null); then
                echo "  tbtool dump $table failed:"
                sed 's/^/    /' "$norm"
                ok=0
            elif ! cmp -s "$want" "$norm"; then
                show_diff "dump of $table" "$want" "$norm"
                ok=0
            fi
        fi
        if [ -f "$case_dir/check.sql" ]; then
            cp "$case_dir/check.sql" "$work/check.sql"
            if ! (cd "$work" && "$tavsql_bin" -f check.sql "$db_user" "$db_password" > "$norm" 2>&1 < /dev/null); then
                echo "  tavsql -f check.sql failed"
                ok=0
            fi
            if [ ! -f "$case_dir/expected_check" ]; then
                echo "  check.sql without expected_check"
                ok=0
            elif ! cmp -s "$case_dir/expected_check" "$norm"; then
                show_diff "output of check.sql" "$case_dir/expected_check" "$norm"
                ok=0
            fi
        fi
    else
        if [ -f "$case_dir/expected_rows" ]; then
            compare_file testri.rows "$case_dir/expected_rows" empty "$work/testri.rows"
        fi
        if [ -f "$case_dir/expected_calls" ]; then
            compare_file testri.calls "$case_dir/expected_calls" empty "$work/testri.calls"
        fi
    fi

    if [ -f "$case_dir/absent" ]; then
        while IFS= read -r f || [ -n "$f" ]; do
            [ -z "$f" ] && continue
            if [ -e "$work/$f" ]; then
                echo "  file $f should not exist"
                ok=0
            fi
        done < "$case_dir/absent"
    fi

    if [ -f "$case_dir/forbidden" ]; then
        while IFS= read -r t || [ -n "$t" ]; do
            [ -z "$t" ] && continue
            if grep -rqF -- "$t" "$out" "$err" "$work" 2>/dev/null; then
                echo "  the text '$t' was found in the output or a file"
                ok=0
            fi
        done < "$case_dir/forbidden"
    fi

    if [ $ok -eq 1 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
        rm -rf "$work"
    else
        echo "FAIL $name (scratch directory kept: $work)"
        failed=$((failed + 1))
        failed_names+=("$name")
    fi
    rm -f "$out" "$err" "$want" "$norm"
done

echo "e2e: $passed passed, $failed failed, $skipped skipped"
if [ $failed -ne 0 ]; then
    exit 1
fi
# Everything asked for was skipped: ctest shows the case as skipped.
if [ $passed -eq 0 ] && [ $skipped -gt 0 ]; then
    exit 77
fi
exit 0
