# Shell pieces shared by the end-to-end runners (run.sh, sqlrun.sh); they
# source this file after reading their own arguments.  On a loaded machine
# a process start costs more than a case's whole check, so the runners
# start few processes of their own: the checks here are the shell's own
# reads and tests, each as exact as the tool it stands for.

# The settings of the developer's own shell that would change what the
# programs print or where they write: a run's own subshell unsets them
# before it starts the program.
clean_vars=(TAVMAKELOG TAVLOGALL TAVNONSTOP SSLOGFILEPATH SSEXECTIMESPATH
    SS_DEBUG TAVRODIR)

# The absolute path of folder $1 into abs (empty when it cannot be
# entered); false only when the current folder cannot be entered again.
abs_dir() {
    local here=$PWD
    abs=
    if CDPATH='' cd -- "$1" 2>/dev/null; then
        abs=$PWD
        cd -- "$here" || return 1
    fi
}

# The absolute form of the path $1 into abs: its folder as `cd` and `pwd`
# name it, then its last name.
abs_path() {
    local dir=.
    [[ $1 == */* ]] && dir=${1%/*}
    abs_dir "${dir:-/}" || return 1
    abs=${abs%/}/${1##*/}
}

# The cases to run into list: the names given, else every folder of the
# cases dir $1.
case_list() {
    local cases=$1 d
    shift
    if [ $# -gt 0 ]; then
        list=("$@")
    else
        list=()
        for d in "$cases"/*/; do
            d=${d%/}
            list+=("${d##*/}")
        done
    fi
}

# Expands the placeholders of a file, keeping its bytes otherwise (a last
# line without a newline stays without one). The runner's subst function
# replaces its placeholders in $line; ctime tells afterwards whether a line
# was @CTIME@.
expand() {
    local line=''
    ctime=0
    while IFS= read -r line; do
        subst
        [[ $line == "@CTIME@" ]] && ctime=1
        printf '%s\n' "$line"
    done < "$1"
    if [ -n "$line" ]; then
        subst
        [[ $line == "@CTIME@" ]] && ctime=1
        printf '%s' "$line"
    fi
}

# Whether the files $1 and $2 hold the same bytes, as `cmp -s` tells: both
# are read in pieces that end at a NUL byte or at the end, and two pieces
# are the same when their texts are and both or neither ended at a NUL, so
# that a NUL byte or a missing last newline counts.  A file that is not
# there or cannot be read is never the same.
same_bytes() {
    [[ -r $1 && -r $2 && ! -d $1 && ! -d $2 ]] || return 1
    local LC_ALL=C a b ra rb same=1
    {
        while :; do
            IFS= read -r -d '' -u 3 a
            ra=$?
            IFS= read -r -d '' -u 4 b
            rb=$?
            if [[ $ra != "$rb" || $a != "$b" ]]; then
                same=0
                break
            fi
            [[ $ra == 0 ]] || break
        done
    } 3< "$1" 4< "$2"
    [[ $same == 1 ]]
}

# Reads file $1 whole into text; false when it holds a NUL byte (which a
# shell text cannot hold), then the caller falls back on a tool.
read_text() {
    local LC_ALL=C
    text=''
    IFS= read -r -d '' text < "$1" && return 1
    return 0
}

# Checks the case's forbidden file $1: none of its texts may stand in the
# paths given after the wording $2 of where they were looked for; a text
# found clears ok.  One search for all texts first; only when it finds one
# is each text looked for alone, to name it.
check_forbidden() {
    local file=$1 where=$2 t texts=()
    shift 2
    while IFS= read -r t || [ -n "$t" ]; do
        [ -z "$t" ] && continue
        texts+=(-e "$t")
    done < "$file"
    [ ${#texts[@]} -eq 0 ] && return
    grep -rqF "${texts[@]}" -- "$@" 2>/dev/null || return
    for ((t = 1; t < ${#texts[@]}; t += 2)); do
        if grep -rqF -e "${texts[t]}" -- "$@" 2>/dev/null; then
            echo "  the text '${texts[t]}' was found in $where"
            ok=0
        fi
    done
}
