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
script_dir=.
[[ ${BASH_SOURCE[0]} == */* ]] && script_dir=${BASH_SOURCE[0]%/*}
# shellcheck source=lib.sh
source "$script_dir/lib.sh"
if [ "${1:-}" = "--no-limits" ]; then
    use_limits=0
    shift
fi
if [ "${1:-}" = "--testri" ]; then
    abs_path "$2"
    testri_bin=$abs
    shift 2
fi
if [ "${1:-}" = "--db" ] && [ $# -ge 3 ]; then
    db_mode=1
    abs_path "$2"
    tavsql_bin=$abs
    abs_path "$3"
    tbtool_bin=$abs
    shift 3
fi
if [ $# -lt 4 ]; then
    echo "usage: $0 [--no-limits] [--testri <tavload-testri>] [--db <tavsql> <tbtool>] <tavload> <cases dir> <version> <notice> [case ...]" >&2
    exit 2
fi
abs_path "$1"
bin=$abs
abs_dir "$2" || exit 2
cases=$abs
version=$3
notice=$4
shift 4

# The placeholders of the expected texts (expand, lib.sh).
subst() {
    line=${line//@VERSION@/"$version"}
    line=${line//@NOTICE@/"$notice"}
    line=${line//@WORK@/"$work"}
}

# A standard time text standing alone on a line (the first line of a
# loader log), which a line @CTIME@ of an expected file matches.
ctime_re='^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$'

# Copies the file $1 into $norm with every line that is a time text made
# @CTIME@.
norm_ctime() {
    if ! read_text "$1"; then
        sed -E "s/$ctime_re/@CTIME@/" "$1" > "$norm"
        return
    fi
    local LC_ALL=C line=''
    {
        while IFS= read -r line; do
            [[ $line =~ $ctime_re ]] && line=@CTIME@
            printf '%s\n' "$line"
        done
        if [ -n "$line" ]; then
            [[ $line =~ $ctime_re ]] && line=@CTIME@
            printf '%s' "$line"
        fi
    } < "$1" > "$norm"
}

# Compares an expected file (placeholders expanded into $want) with an
# actual one; a missing actual file counts as empty when $3 is "empty".
compare_file() {
    local what=$1 expected=$2 missing=${3:-} actual=$4
    local got=$actual
    expand "$expected" > "$want"
    if [ ! -f "$actual" ]; then
        if [ "$missing" != empty ]; then
            echo "  file $what was not made"
            ok=0
            return
        fi
        got=/dev/null
    elif [ "$ctime" -eq 1 ]; then
        got=$norm
        norm_ctime "$actual"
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
# The merge step replacements made by the shell on the text of the file
# $1, into pattern; false when the file holds a NUL byte or a load time
# (whose replacement, once a line, is left to db_pattern).  (None of the
# texts spans a line, so the whole text is worked on at once; the first
# place a match's text stands is where the leftmost match is.)
db_step_re=$'\r''[ 0-9]{8} rows, [ 0-9]{8} merge steps {11}'
db_done_re='('$'\r''[ 0-9]{8} rows, )[ 0-9]{8}( merge steps completed  )'
db_pattern_text() {
    read_text "$1" || return 1
    [[ $text == *"Load time "* ]] && return 1
    local LC_ALL=C s=$text head='' m
    while [[ $s =~ $db_step_re ]]; do
        m=${BASH_REMATCH[0]}
        head+=${s%%"$m"*}
        s=${s#*"$m"}
    done
    s=$head$s
    head=''
    while [[ $s =~ $db_done_re ]]; do
        m=${BASH_REMATCH[0]}
        head+=${s%%"$m"*}${BASH_REMATCH[1]}'########'${BASH_REMATCH[2]}
        s=${s#*"$m"}
    done
    pattern=$head$s
}

# Whether an expected and an actual file are equal (by pattern in database
# mode).
same() {
    if [ $db_mode -eq 1 ]; then
        local LC_ALL=C first
        if db_pattern_text "$1"; then
            first=$pattern
            if db_pattern_text "$2"; then
                [[ $first == "$pattern" ]]
                return
            fi
        fi
        cmp -s <(db_pattern "$1") <(db_pattern "$2")
    else
        same_bytes "$1" "$2"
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

# What the case's testri.schema says (when it has one): schema_rows the
# count of its ROWS line, schema_cols its COL lines, schema_table the name
# of its TABLE line, and schema_double the first of the double's own lines
# (MERGE, MERGEFAIL, READFAIL) it holds.
read_schema() {
    local file=$1/files/testri.schema line w v rest merge=0 mergefail=0 readfail=0
    schema_rows='' schema_cols=0 schema_table='' schema_double=''
    [ -f "$file" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            'COL '*) schema_cols=$((schema_cols + 1)) ;;
            'MERGE '*) merge=1 ;;
            'MERGEFAIL '*) mergefail=1 ;;
            'READFAIL '*) readfail=1 ;;
        esac
        read -r w v rest <<< "$line"
        case $w in
            ROWS) schema_rows=$v ;;
            TABLE) schema_table=$v ;;
        esac
    done < "$file"
    if [ $merge -eq 1 ]; then
        schema_double=MERGE
    elif [ $mergefail -eq 1 ]; then
        schema_double=MERGEFAIL
    elif [ $readfail -eq 1 ]; then
        schema_double=READFAIL
    fi
}

# Why a case runs on tavload-testri only, into why (empty when it runs on
# both); the case's schema read first (read_schema).
db_only_testri() {
    why=
    if [ -f "$1/expected_calls" ]; then
        why="expected_calls: the double's own call lines"
    elif [ -n "$schema_double" ]; then
        why="$schema_double in testri.schema: the double's own engine"
    fi
}

# The case's file NAME into picked, or NAME.db where database mode has one.
pick() {
    picked=$case_dir/$1
    if [ $db_mode -eq 1 ] && [ -e "$picked.db" ]; then
        picked=$picked.db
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
    if ! (
        cd "$work" || exit 125
        exec setsid -w "$tavsql_bin" -f testri.sql "$db_user" "$db_password" > "$setup_out" 2>&1 \
            <<< "y"$'\n'"$db_user"$'\n'"$db_password"$'\n'"$db_password"
    ); then
        echo "  set-up failed:"
        sed 's/^/    /' "$setup_out"
        return 1
    fi
}

# The expected dump: the ROWS rows of the set-up, then the committed ROW
# lines of the expected rows $1.
db_want_rows() {
    local LC_ALL=C i k line
    for ((i = 1; i <= ${schema_rows:-0}; i++)); do
        line="ROW $i"
        for ((k = 2; k <= schema_cols; k++)); do
            line="$line|$i"
        done
        printf '%s\n' "$line"
    done
    # (A value with a newline goes on over the next line.)
    if ! read_text "$1"; then
        grep -aEv '^(COMMIT|ROLLBACK [0-9]+)$' "$1"
        return 0
    fi
    while IFS= read -r line || [ -n "$line" ]; do
        [[ $line =~ ^(COMMIT|ROLLBACK\ [0-9]+)$ ]] || printf '%s\n' "$line"
    done < "$1"
}

# The files under the folder $1 into found (as `find -type f` does: no
# symbolic links, hidden names too).
list_files() {
    local f
    for f in "$1"/* "$1"/.[!.]* "$1"/..?*; do
        if [ -L "$f" ]; then
            continue
        elif [ -d "$f" ]; then
            list_files "$f"
        elif [ -f "$f" ]; then
            found+=("$f")
        fi
    done
}

passed=0
failed=0
skipped=0
failed_names=()

case_list "$cases" "$@"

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
        read_schema "$case_dir"
        db_only_testri "$case_dir"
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

    # The scratch directory, and next to it the runner's own files (made
    # afresh here: never one that is there already).
    if ! work=$(mktemp -d "${TMPDIR:-/tmp}/tav_e2e.XXXXXX"); then
        echo "FAIL $name (no scratch directory)"
        failed=$((failed + 1))
        failed_names+=("$name")
        continue
    fi
    out=$work.out
    err=$work.err
    want=$work.want
    norm=$work.norm
    setup_out=$work.setup
    ok=1
    set -C
    { : > "$out" && : > "$err" && : > "$want" && : > "$norm" && : > "$setup_out"; } 2>/dev/null || ok=0
    set +C
    if [ $ok -eq 0 ]; then
        echo "FAIL $name (the runner's files next to $work were there already)"
        failed=$((failed + 1))
        failed_names+=("$name")
        continue
    fi

    if [ -d "$case_dir/files" ]; then
        cp -R "$case_dir/files/." "$work/"
    fi
    if [ $db_mode -eq 1 ] && ! db_setup; then
        echo "FAIL $name (scratch directory kept: $work)"
        failed=$((failed + 1))
        failed_names+=("$name")
        rm -f "$out" "$err" "$want" "$norm" "$setup_out"
        continue
    fi

    args=()
    pick args
    if [ -f "$picked" ]; then
        while IFS= read -r a || [ -n "$a" ]; do
            a=${a//@WORK@/"$work"}
            args+=("$a")
        done < "$picked"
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

    (
        cd "$work" || exit 125
        for l in "${limits[@]}"; do
            # shellcheck disable=SC2086
            ulimit $l || exit 125
        done
        unset -v "${clean_vars[@]}"
        if [ ${#envs[@]} -gt 0 ]; then
            export "${envs[@]}" || exit 125
        fi
        exec "$run_bin" "${args[@]}" < "$input" > "$out" 2> "$err"
    )
    status=$?

    pick expected_status
    want_status=
    IFS= read -r -d '' want_status < "$picked"
    want_status=${want_status//[$' \n\r']/}
    if [ "$status" != "$want_status" ]; then
        echo "  exit status $status, expected $want_status"
        ok=0
    fi

    pick expected_stdout
    expand "$picked" > "$want"
    if ! same "$want" "$out"; then
        show_diff "standard output" "$want" "$out"
        ok=0
    fi
    pick expected_stderr
    if [ -f "$picked" ]; then
        expand "$picked" > "$want"
    else
        : > "$want"
    fi
    if ! same_bytes "$want" "$err"; then
        show_diff "standard error" "$want" "$err"
        ok=0
    fi

    pick expected_files
    if [ -d "$picked" ]; then
        files_dir=$picked
        found=()
        list_files "$files_dir"
        for f in "${found[@]}"; do
            rel=${f#"$files_dir/"}
            compare_file "$rel" "$f" "" "$work/$rel"
        done
    fi
    if [ $db_mode -eq 1 ]; then
        pick expected_rows
        if [ -f "$picked" ]; then
            table=$schema_table
            case $table in
                *[a-z]*) table="\"$table\"" ;;
            esac
            db_want_rows "$picked" > "$want"
            if ! (
                cd "$work" || exit 125
                exec "$tbtool_bin" "$db_user" "$db_password" dump "$table" > "$norm" 2>&1 < /dev/null
            ); then
                echo "  tbtool dump $table failed:"
                sed 's/^/    /' "$norm"
                ok=0
            elif ! same_bytes "$want" "$norm"; then
                show_diff "dump of $table" "$want" "$norm"
                ok=0
            fi
        fi
        if [ -f "$case_dir/check.sql" ]; then
            cp "$case_dir/check.sql" "$work/check.sql"
            if ! (
                cd "$work" || exit 125
                exec "$tavsql_bin" -f check.sql "$db_user" "$db_password" > "$norm" 2>&1 < /dev/null
            ); then
                echo "  tavsql -f check.sql failed"
                ok=0
            fi
            if [ ! -f "$case_dir/expected_check" ]; then
                echo "  check.sql without expected_check"
                ok=0
            elif ! same_bytes "$case_dir/expected_check" "$norm"; then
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
        check_forbidden "$case_dir/forbidden" "the output or a file" "$out" "$err" "$work"
    fi

    if [ $ok -eq 1 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
        rm -rf "$work" "$out" "$err" "$want" "$norm" "$setup_out"
    else
        echo "FAIL $name (scratch directory kept: $work)"
        failed=$((failed + 1))
        failed_names+=("$name")
        rm -f "$out" "$err" "$want" "$norm" "$setup_out"
    fi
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
