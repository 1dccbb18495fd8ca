#!/bin/bash
# Packs every group of the benchmark corpus with our pkzip, zip -9, 7-Zip's
# deflate at -mx=9 and (with --advzip) advzip -z -4 on zip -9's archives, and
# prints total bytes and wall time per tool, with ratios to zip -9.
#
# Usage: bench/pkzip.sh [--advzip] [--cpus LIST] [--repeat N] [--groups] BUILD_DIR CORPUS_DIR
#   BUILD_DIR   a build of this tree (bin/pkzip is used)
#   CORPUS_DIR  built there by the shared make_corpus.sh when absent
#   --cpus      runs every tool under taskset -c LIST (e.g. 0,1 for two cores)
#   --repeat    runs each tool N times and keeps its fastest run (default 1)
#   --groups    also prints the bytes of every group
set -euo pipefail
export LC_ALL=C
ADVZIP=0 CPUS="" GROUPS_OUT=0 REPEAT=1
while [ $# -gt 0 ]; do
  case "$1" in
    --advzip) ADVZIP=1; shift ;;
    --cpus) CPUS=$2; shift 2 ;;
    --groups) GROUPS_OUT=1; shift ;;
    --repeat) REPEAT=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,13p' "$0"; exit 2; }
BUILD=$(cd "$1" && pwd)
CORPUS=$2
PKZIP=$BUILD/bin/pkzip
[ -x "$PKZIP" ] || { echo "no $PKZIP: build the pkzip target first" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$CORPUS" ]; then
  bash "$HERE/../../shared/bench/make_corpus.sh" "$CORPUS" >&2
fi
CORPUS=$(cd "$CORPUS" && pwd)
SZ=7zz; command -v 7zz >/dev/null || SZ=7z
PIN=(); [ -z "$CPUS" ] || PIN=(taskset -c "$CPUS")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }
declare -A BYTES SECS

# run_tool NAME: packs every group with pack_NAME GROUPDIR OUTZIP
run_tool() {
  local tool=$1 out=$WORK/$1 g n t0 t1 r s
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$out"; mkdir -p "$out"
    t0=$(now)
    for g in "$CORPUS"/*/; do
      n=$(basename "$g")
      "pack_$tool" "$g" "$out/$n.zip"
    done
    t1=$(now)
    s=$(echo "$t1 - $t0" | bc)
    if [ $r = 0 ] || [ "$(echo "$s < ${SECS[$tool]}" | bc)" = 1 ]; then SECS[$tool]=$s; fi
  done
  BYTES[$tool]=$(cat "$out"/*.zip | wc -c)
}

# The group is drive C: and the output folder drive D:, so that neither path
# needs to be a DOS 8.3 path.
pack_pkzip() {
  local dst; dst=$(dirname "$2")
  (cd "$1" && DOS_DRIVES="C=$1;D=$dst" "${PIN[@]}" "$PKZIP" -aex "D:\\G" '*.*' >/dev/null)
  mv "$dst/G.ZIP" "$2"
}
pack_zip9() { (cd "$1" && "${PIN[@]}" zip -q -9 -X "$2" ./*); }
pack_7zip() { (cd "$1" && "${PIN[@]}" "$SZ" a -tzip -mx=9 "$2" ./* >/dev/null); }
pack_advzip() {
  cp "$WORK/zip9/$(basename "$2")" "$2"
  "${PIN[@]}" advzip -z -4 -q "$2"
}

TOOLS=(zip9 pkzip 7zip)
[ $ADVZIP = 0 ] || TOOLS+=(advzip)
for t in "${TOOLS[@]}"; do run_tool "$t"; done

echo "corpus: $CORPUS ($(find "$CORPUS" -type f | wc -l) files, $(cat "$CORPUS"/*/* | wc -c) bytes)${CPUS:+, cpus $CPUS}"
printf '%-8s %12s %9s %8s %8s\n' tool bytes seconds size/z9 time/z9
for t in "${TOOLS[@]}"; do
  printf '%-8s %12d %9.2f %8.4f %8.2f\n' "$t" "${BYTES[$t]}" "${SECS[$t]}" \
    "$(echo "${BYTES[$t]} / ${BYTES[zip9]}" | bc -l)" "$(echo "${SECS[$t]} / ${SECS[zip9]}" | bc -l)"
done
if [ $GROUPS_OUT = 1 ]; then
  printf '\n%-12s' group; for t in "${TOOLS[@]}"; do printf ' %10s' "$t"; done; echo
  for g in "$CORPUS"/*/; do
    n=$(basename "$g"); printf '%-12s' "$n"
    for t in "${TOOLS[@]}"; do printf ' %10d' "$(wc -c < "$WORK/$t/$n.zip")"; done; echo
  done
fi
