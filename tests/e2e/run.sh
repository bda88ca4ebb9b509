#!/usr/bin/env bash
# End-to-end runner: runs the real tavload once per case folder, each in a
# scratch directory of its own, and compares standard output, standard error
# and the exit status (and, where a case asks for it, files left behind)
# with the expected ones.
#
# Usage: run.sh [--no-limits] [--testri <tavload-testri>] <tavload binary>
#               <cases dir> <version text> <notice text> [case ...]
# Without case names every folder of the cases dir is run; ctest runs one
# case per test (tests/e2e/CMakeLists.txt), so cases run in parallel.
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
#                    its table is files/testri.schema
#   expected_rows    testri.rows afterwards (optional; a missing file counts
#                    as empty)
#   expected_calls   testri.calls afterwards (optional; likewise)
# In the expected texts, args and env, @VERSION@ and @NOTICE@ stand for the
# build's version and notice texts and @WORK@ for the scratch directory; in
# expected files a line @CTIME@ stands for any standard time text (the first
# line of a loader log).
set -u
shopt -u patsub_replacement 2>/dev/null || true

testri_bin=
use_limits=1
if [ "${1:-}" = "--no-limits" ]; then
    use_limits=0
    shift
fi
if [ "${1:-}" = "--testri" ]; then
    testri_bin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    shift 2
fi
if [ $# -lt 4 ]; then
    echo "usage: $0 [--no-limits] [--testri <tavload-testri>] <tavload> <cases dir> <version> <notice> [case ...]" >&2
    exit 2
fi
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cases=$(cd "$2" && pwd)
version=$3
notice=$4
shift 4

# Expands the placeholders of a file, keeping its bytes otherwise (a last
# line without a newline stays without one).
expand() {
    local line work=$2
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
    if ! cmp -s "$want" "$got"; then
        show_diff "file $what" "$want" "$got"
        ok=0
    fi
}

show_diff() {
    local what=$1 want=$2 got=$3
    echo "  $what differs:"
    if command -v diff >/dev/null 2>&1; then
        diff <(od -c "$want") <(od -c "$got") | head -40 | sed 's/^/    /'
    fi
}

passed=0
failed=0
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
    work=$(mktemp -d "${TMPDIR:-/tmp}/tav_e2e.XXXXXX")
    ok=1

    if [ -d "$case_dir/files" ]; then
        cp -R "$case_dir/files/." "$work/"
    fi

    args=()
    if [ -f "$case_dir/args" ]; then
        while IFS= read -r a || [ -n "$a" ]; do
            a=${a//@WORK@/"$work"}
            args+=("$a")
        done < "$case_dir/args"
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

    run_bin=$bin
    if [ -f "$case_dir/testri" ]; then
        if [ -z "$testri_bin" ]; then
            echo "SKIP $name (no tavload-testri given)"
            rm -rf "$work"
            continue
        fi
        run_bin=$testri_bin
    fi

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

    want_status=$(tr -d ' \n\r' < "$case_dir/expected_status")
    if [ "$status" != "$want_status" ]; then
        echo "  exit status $status, expected $want_status"
        ok=0
    fi

    want=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_want.XXXXXX")
    norm=$(mktemp "${TMPDIR:-/tmp}/tav_e2e_norm.XXXXXX")
    expand "$case_dir/expected_stdout" "$work" > "$want"
    if ! cmp -s "$want" "$out"; then
        show_diff "standard output" "$want" "$out"
        ok=0
    fi
    if [ -f "$case_dir/expected_stderr" ]; then
        expand "$case_dir/expected_stderr" "$work" > "$want"
    else
        : > "$want"
    fi
    if ! cmp -s "$want" "$err"; then
        show_diff "standard error" "$want" "$err"
        ok=0
    fi

    if [ -d "$case_dir/expected_files" ]; then
        while IFS= read -r -d '' f; do
            rel=${f#"$case_dir/expected_files/"}
            compare_file "$rel" "$f" "" "$work/$rel"
        done < <(find "$case_dir/expected_files" -type f -print0)
    fi
    if [ -f "$case_dir/expected_rows" ]; then
        compare_file testri.rows "$case_dir/expected_rows" empty "$work/testri.rows"
    fi
    if [ -f "$case_dir/expected_calls" ]; then
        compare_file testri.calls "$case_dir/expected_calls" empty "$work/testri.calls"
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

echo "e2e: $passed passed, $failed failed"
[ $failed -eq 0 ]
