#!/usr/bin/env bash
# The README as a new user reads it: every option of tavload's options
# block is one the program lists in its usage (or one the README itself
# names as unlisted), every option the usage lists is in the block, the
# tavsql synopsis is the program's own usage line, and every file or
# folder of the source tree the README or tests/README.md names in
# backticks exists.
#
# Usage: readme.sh <tavload> <tavsql> <source dir>
set -u
tavload=$1 tavsql=$2 src=$3
readme=$src/README.md
fail=0
bad() { echo "readme: $*"; fail=1; }

# The options block: the indented lines starting with '-' after the
# heading of tavload's options, up to the next heading.
mapfile -t block < <(awk '/^## tavload.s options/ {on=1; next} /^## / {on=0}
    on && /^    -/ {sub(/^    /, ""); print}' "$readme")
[ ${#block[@]} -gt 0 ] || bad "no options block under \"## tavload's options\""
usage=$("$tavload" -? 2>&1)
unlisted=$(grep -o '`-.` and `-.` work but are not listed' "$readme")

# An option's name: "-x word" keeps the word up to its ':' or '<'; any
# other keeps the letter.
opt_name() {
    local line=$1
    if [[ $line =~ ^(-x\ [a-z]+:?) ]]; then echo "${BASH_REMATCH[1]}"
    else echo "${line:0:2}"; fi
}
for line in "${block[@]}"; do
    name=$(opt_name "$line")
    if ! grep -qF -- "  $name" <<<"$usage"; then
        [[ $unlisted == *"\`$name\`"* ]] || bad "option $name is not in tavload -?"
    fi
done
while read -r uline; do
    name=$(opt_name "$uline")
    found=0
    for line in "${block[@]}"; do
        [ "$(opt_name "$line")" = "$name" ] && found=1
    done
    [ $found -eq 1 ] || bad "tavload -? lists $name; the README does not"
done < <(grep -E '^  -' <<<"$usage" | sed 's/^  //')

synopsis=$(grep -m1 -E '^    tavsql \[' "$readme" | sed 's/^    //')
tusage=$("$tavsql" -h 2>&1 | sed -n 's/^Usage: //p')
[ "$synopsis" = "$tusage" ] || bad "tavsql synopsis \"$synopsis\" is not its usage \"$tusage\""

# Paths in backticks that name the source tree (not the build's output,
# not a pattern or a placeholder), in the README and the developer's page.
for page in "$readme" "$src/tests/README.md"; do
while read -r p; do
    p=${p%% *}
    case $p in build/*|demo/*|*'*'*|*'<'*|*'='*|-*|*:*) continue ;; esac
    [[ $p == */* ]] || continue
    [ -e "$src/$p" ] || bad "${page#$src/} names $p, which does not exist"
done < <(tr '\n' ' ' < "$page" | grep -o '`[^`]*`' | tr -d '`' | sort -u)
done

[ $fail -eq 0 ] && echo "readme: 1 passed, 0 failed" || echo "readme: 0 passed, 1 failed"
exit $fail
