#!/usr/bin/env bash
# check_layers.sh [ROOT]: fails when a folder includes a header of a layer above
# it or beside it. From the top: the programs (tuck, molt, the archivers); the
# steps they share (proof, archivers/common, the stub archivers/lzhsfx); the
# codecs and dos. A codec includes only codecs; dos includes only itself and
# the stream interface (codecs/stream) that its files offer; a program includes
# no other program. Tests and benchmarks may include anything.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# The layer folder of a path inside the source root: a codec, an archiver or
# the stub by its own folder, everything else by its top folder.
folder() {
    local top=${1%%/*} rest=${1#*/}
    case $1 in
        codecs/*/* | archivers/*/*) REPLY=$top/${rest%%/*} ;;
        */*) REPLY=$top ;;
        *) REPLY=. ;;
    esac
}

# allowed FROM TO: whether a file in folder FROM may include one in folder TO.
allowed() {
    local from=$1 to=$2
    [ "$from" = "$to" ] && return 0
    case $from in
        codecs/*) [[ $to == codecs/* ]] ;;
        dos) [ "$to" = codecs/stream ] ;;
        proof | archivers/common | archivers/lzhsfx) [[ $to == codecs/* || $to == dos ]] ;;
        tuck | molt | archivers/*)
            [[ $to == codecs/* || $to == dos || $to == proof || $to == archivers/common ||
               $to == archivers/lzhsfx ]] ;;
        *) return 0 ;;
    esac
}

bad=0
while IFS= read -r -d '' file; do
    folder "$file"; from=$REPLY
    dir=${file%/*}
    while IFS= read -r inc; do
        # A header beside the file, or one named from the source root; ".."
        # parts are taken against the including file's folder.
        if [[ $inc == ../* || $inc == ./* ]]; then
            target=$(realpath -m --relative-to=. "$dir/$inc")
        elif [[ $inc != */* ]]; then
            continue
        else
            target=$inc
        fi
        folder "$target"; to=$REPLY
        if ! allowed "$from" "$to"; then
            echo "$file includes \"$inc\": $from may not include $to"
            bad=1
        fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find codecs dos proof archivers tuck molt \
              \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)
exit $bad
