#!/usr/bin/env bash
# End-to-end runner of the SQL command line: each case is a sequence of
# tavsql runs in one scratch directory of its own (so the first run of a
# case makes its database through the new-database dialogue), and every
# run's standard output, standard error and exit status are compared with
# the expected ones.
#
# Usage: sqlrun.sh <tavsql binary> <cases dir> [case ...]
# Without case names every folder of the cases dir is run; ctest runs one
# case per test (e2e.sql.<case>, tests/e2e/CMakeLists.txt).
#
# A case is a folder under the cases dir holding:
#   files/           copied into the scratch directory first (optional;
#                    tavro.ini, for instance)
#   N.args           the arguments of run N (1, 2, ...), one per line; the
#                    runs go in order until the first missing N.args
#   N.stdin          the standard input of run N (optional; /dev/null
#                    otherwise)
#   N.stdout         the expected standard output of run N, byte for byte
#   N.status         the expected exit status of run N
#   N.stderr         the expected standard error of run N (optional; empty
#                    when missing)
#   N.hold           the arguments of a second tavsql (optional): it is
#                    started before run N, is fed the lines of N.holdstdin
#                    as its input, and holds the database open while run N
#                    goes (the runner waits for one result line per line of
#                    N.holdstdin); after run N it is killed (SIGKILL), so
#                    the next open of a database it changed needs recovery
#   *.sql            statement files the runs name with -f @CASE@/...
#   forbidden        texts, one per line, that must appear in no output of
#                    any run and no file of the scratch directory (optional)
# In args and the expected texts @WORK@ stands for the scratch directory
# and @CASE@ for the case folder.  Every run is started under `setsid -w`:
# with no controlling terminal the hidden password answers are read from
# standard input like the visible ones.
set -u
shopt -u patsub_replacement 2>/dev/null || true

if [ $# -lt 2 ]; then
    echo "usage: $0 <tavsql> <cases dir> [case ...]" >&2
    exit 2
fi
script_dir=.
[[ ${BASH_SOURCE[0]} == */* ]] && script_dir=${BASH_SOURCE[0]%/*}
# shellcheck source=lib.sh
source "$script_dir/lib.sh"
abs_path "$1"
bin=$abs
abs_dir "$2" || exit 2
cases=$abs
shift 2

# The placeholders of the expected texts (expand, lib.sh).
subst() {
    line=${line//@WORK@/"$work"}
    line=${line//@CASE@/"$case_dir"}
}

show_diff() {
    local what=$1 want=$2 got=$3
    echo "  $what differs:"
    diff "$want" "$got" | head -40 | sed 's/^/    /'
}

# The lines of the file $1 that a tavsql run answered (a result line: OK,
# ROWS or ERROR first) into got.
count_results() {
    local line
    got=0
    [ -f "$1" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            'OK '* | 'ROWS '* | 'ERROR '*) got=$((got + 1)) ;;
        esac
    done < "$1"
}

# Starts the holder of run N (see N.hold): its pid in $holder, its input
# open on descriptor 9.  False when it gave no result in time.
start_holder() {
    local hargs=() a i want=0 line
    while IFS= read -r a || [ -n "$a" ]; do
        a=${a//@WORK@/"$work"}
        hargs+=("$a")
    done < "$1"
    [ -p "$outs/hold.fifo" ] || mkfifo "$outs/hold.fifo"
    (
        cd "$work" || exit 125
        unset -v "${clean_vars[@]}"
        exec setsid -w "$bin" "${hargs[@]}" < "$outs/hold.fifo" > "$outs/hold.out" 2>&1
    ) &
    holder=$!
    exec 9> "$outs/hold.fifo"
    # (A last line without a newline is sent as it is and not waited for.)
    while IFS= read -r line; do
        want=$((want + 1))
    done < "$2"
    cat "$2" >&9
    for ((i = 0; i < 600; i++)); do
        count_results "$outs/hold.out"
        if [ "$got" -ge "$want" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "  run $n: the holder gave no result in time"
    return 1
}

passed=0
failed=0

case_list "$cases" "$@"

for name in "${list[@]}"; do
    case_dir=$cases/$name
    if [ ! -f "$case_dir/1.args" ]; then
        echo "FAIL $name (no such case)"
        failed=$((failed + 1))
        continue
    fi
    # One folder: the runs' outputs, and in it the scratch directory (as
    # private as the folder).
    if ! outs=$(mktemp -d "${TMPDIR:-/tmp}/tav_sql.XXXXXX"); then
        echo "FAIL $name (no scratch directory)"
        failed=$((failed + 1))
        continue
    fi
    work=$outs/work
    want=$outs/want
    ok=1
    mkdir -m 700 "$work"
    if [ -d "$case_dir/files" ]; then
        cp -R "$case_dir/files/." "$work/"
    fi

    n=1
    while [ -f "$case_dir/$n.args" ]; do
        args=()
        while IFS= read -r a || [ -n "$a" ]; do
            a=${a//@WORK@/"$work"}
            a=${a//@CASE@/"$case_dir"}
            args+=("$a")
        done < "$case_dir/$n.args"
        input=/dev/null
        [ -f "$case_dir/$n.stdin" ] && input=$case_dir/$n.stdin
        out=$outs/$n.out
        err=$outs/$n.err
        holder=
        if [ -f "$case_dir/$n.hold" ]; then
            start_holder "$case_dir/$n.hold" "$case_dir/$n.holdstdin" || ok=0
        fi
        (
            cd "$work" || exit 125
            unset -v "${clean_vars[@]}"
            exec setsid -w "$bin" "${args[@]}" < "$input" > "$out" 2> "$err"
        )
        status=$?
        if [ -n "$holder" ]; then
            kill -KILL "$holder" 2>/dev/null
            wait "$holder" 2>/dev/null
            exec 9>&-
        fi
        want_status=
        IFS= read -r -d '' want_status < "$case_dir/$n.status"
        want_status=${want_status//[$' \n\r']/}
        if [ "$status" != "$want_status" ]; then
            echo "  run $n: exit status $status, expected $want_status"
            ok=0
        fi
        expand "$case_dir/$n.stdout" > "$want"
        if ! same_bytes "$want" "$out"; then
            show_diff "run $n: standard output" "$want" "$out"
            ok=0
        fi
        if [ -f "$case_dir/$n.stderr" ]; then
            expand "$case_dir/$n.stderr" > "$want"
        else
            : > "$want"
        fi
        if ! same_bytes "$want" "$err"; then
            show_diff "run $n: standard error" "$want" "$err"
            ok=0
        fi
        n=$((n + 1))
    done

    if [ -f "$case_dir/forbidden" ]; then
        : > "$want"  # (the expected texts are not searched)
        check_forbidden "$case_dir/forbidden" "an output or a file" "$outs"
    fi

    if [ $ok -eq 1 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
        rm -rf "$outs"
    else
        echo "FAIL $name (scratch directory kept: $work, outputs: $outs)"
        failed=$((failed + 1))
    fi
done

echo "e2e sql: $passed passed, $failed failed"
[ $failed -eq 0 ]
