#!/usr/bin/env bash
# check_listed.sh [ROOT]: fails when a source file is named by no CMakeLists.txt,
# or a folder's CMakeLists.txt by no add_subdirectory of the top one.
# A folder's CMakeLists.txt builds the sources (C, C++, nasm) beside it and in
# its subfolders that have no CMakeLists.txt of their own; each must appear in
# it by name, or it would go unbuilt (a test never run) or leave its functions
# undefined at link time, far from the cause.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# The folder whose CMakeLists.txt owns a file: the nearest one above it, below
# the source root (the top list only orders the folders).
owner() {
    local dir=${1%/*}
    [ "$dir" = "$1" ] && dir=.
    while [ "$dir" != . ]; do
        [ -f "$dir/CMakeLists.txt" ] && { REPLY=$dir; return 0; }
        [[ $dir == */* ]] && dir=${dir%/*} || dir=.
    done
    return 1
}

# The files whose names end as given, tracked or new (not ignored), NUL-ended.
files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard -- "${@/#/*}"
    else
        local expr=() end
        for end in "$@"; do expr+=(${expr:+-o} -name "*$end"); done
        find . -path ./.git -prune -o -type f \( "${expr[@]}" \) -printf '%P\0'
    fi | sort -z
}

bad=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    owner "$file" || continue
    name=${file##*/}
    stem=${name%.*}
    # By its name, or by its stem where a loop makes the name (fuzz/${t}.cpp).
    if ! grep -qwF -e "$name" -e "$stem" "$REPLY/CMakeLists.txt"; then
        echo "$file is named in no CMakeLists.txt ($REPLY/CMakeLists.txt builds it)"
        bad=1
    fi
done < <(files .c .cpp .asm .inc)

# The top list adds every other folder by name.
while IFS= read -r -d '' list; do
    [ -f "$list" ] || continue
    dir=${list%/CMakeLists.txt}
    [ "$dir" = "$list" ] && continue
    if ! grep -qwF -e "$dir" CMakeLists.txt; then
        echo "$list is added by no add_subdirectory of CMakeLists.txt"
        bad=1
    fi
done < <(files CMakeLists.txt)
exit $bad
