# Shell pieces shared by the end-to-end runners (run.sh, sqlrun.sh); they
# source this file after reading their own arguments.

# The environment a run starts without: settings of the developer's own
# shell that would change what the programs print or where they write.
clean_env=(env -u TAVMAKELOG -u TAVLOGALL -u TAVNONSTOP -u SSLOGFILEPATH
    -u SSEXECTIMESPATH -u SS_DEBUG -u TAVRODIR)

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
            list+=("$(basename "$d")")
        done
    fi
}

# Expands the placeholders of a file, keeping its bytes otherwise (a last
# line without a newline stays without one). The runner's subst function
# replaces its placeholders in $line.
expand() {
    local line=''
    while IFS= read -r line; do
        subst
        printf '%s\n' "$line"
    done < "$1"
    if [ -n "$line" ]; then
        subst
        printf '%s' "$line"
    fi
}

# Checks the case's forbidden file $1: none of its texts may stand in the
# paths given after the wording $2 of where they were looked for; a text
# found clears ok.
check_forbidden() {
    local file=$1 where=$2 t
    shift 2
    while IFS= read -r t || [ -n "$t" ]; do
        [ -z "$t" ] && continue
        if grep -rqF -- "$t" "$@" 2>/dev/null; then
            echo "  the text '$t' was found in $where"
            ok=0
        fi
    done < "$file"
}
