#!/bin/bash
# Packs every group of the benchmark corpus with our pkzip, zip -9, 7-Zip's
# deflate at -mx=9, libdeflate at level 12 and (with --advzip) advzip -z -4 on
# zip -9's archives, on 1, 4 and all processors, and prints for each tool the
# total bytes, wall time and processor time (user + system), with ratios to
# zip -9's. Processor time is the figure to trust on a shared machine: the
# load average before and after each set of runs says how busy it was.
#
# Usage: bench/pkzip.sh [--advzip] [--idle] [--cpus "1 4 all"] [--repeat N] [--groups] BUILD_DIR CORPUS_DIR
#   BUILD_DIR   a build of this tree (bin/pkzip is used)
#   CORPUS_DIR  built there by the shared make_corpus.sh when absent
#   --advzip    adds advzip (single-threaded and slow: run once, on all processors)
#   --idle      pkzip takes the machine as idle (DOS_LOAD=0): the effort of each
#               processor count, whatever else runs; without it, pkzip chooses
#               by the processors other work leaves free, as it does for users
#   --cpus      the processor counts to run on, pinned with taskset (default "1 4 all")
#   --repeat    runs each tool N times and keeps its fastest run (default 1)
#   --groups    also prints the bytes of every group (on the last processor count)
#
# libdeflate compresses each file alone (libdeflate-gzip, Debian's
# libdeflate-tools); its bytes are its deflate streams (stored when larger) plus
# the headers a ZIP archive of the same names needs, as zip -X writes them.
set -euo pipefail
export LC_ALL=C
ADVZIP=0 CPUS_LIST="1 4 all" GROUPS_OUT=0 REPEAT=1 IDLE=0
while [ $# -gt 0 ]; do
  case "$1" in
    --advzip) ADVZIP=1; shift ;;
    --idle) IDLE=1; shift ;;
    --cpus) CPUS_LIST=$2; shift 2 ;;
    --groups) GROUPS_OUT=1; shift ;;
    --repeat) REPEAT=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,20p' "$0"; exit 2; }
BUILD=$(cd "$1" && pwd)
CORPUS=$2
PKZIP=$BUILD/bin/pkzip
[ -x "$PKZIP" ] || { echo "no $PKZIP: build the pkzip target first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$CORPUS" ]; then
  bash "$HERE/../../shared/bench/make_corpus.sh" "$CORPUS" >&2
fi
CORPUS=$(cd "$CORPUS" && pwd)
SZ=7zz; command -v 7zz >/dev/null || SZ=7z
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
NPROC=$(nproc)

# The group is drive C: and the output folder drive D:, so that neither path
# needs to be a DOS 8.3 path.
pack_pkzip() {
  local dst; dst=$(dirname "$2")
  (cd "$1" && DOS_DRIVES="C=$1;D=$dst" "$PKZIP" -aex "D:\\G" '*.*' >/dev/null)
  mv "$dst/G.ZIP" "$2"
}
pack_zip9() { (cd "$1" && zip -q -9 -X "$2" ./*); }
pack_7zip() { (cd "$1" && "$SZ" a -tzip -mx=9 "$2" ./* >/dev/null); }
pack_advzip() {
  cp "$WORK/zip9/$(basename "$2")" "$2"
  advzip -z -4 -q "$2"
}
# One process for the whole group, on a copy: it writes NAME.gz beside NAME.
# The copies are named NAME.in, since it leaves a NAME.gz alone.
pack_libdeflate() {
  local copy=$2.d f
  mkdir -p "$copy"
  for f in "$1"/*; do cp "$f" "$copy/${f##*/}.in"; done
  libdeflate-gzip -12 "$copy"/*
}
export -f pack_pkzip pack_zip9 pack_7zip pack_advzip pack_libdeflate
export PKZIP SZ WORK
[ $IDLE = 0 ] || export DOS_LOAD=0

# What the libdeflate streams of a group come to as a ZIP archive: each
# member's 30 + 46 bytes of headers and its name twice, the end record, and
# its stream (gzip's 18 bytes of header and trailer off) or its bytes stored.
libdeflate_bytes() {
  local d=$1.d f raw gz total=22 name
  for f in "$d"/*.gz; do
    name=${f##*/}; name=${name%.in.gz}
    raw=$(stat -c %s "$CORPUS/$(basename "$1" .zip)/$name")
    gz=$(( $(stat -c %s "$f") - 18 ))
    [ $gz -lt $raw ] || gz=$raw
    total=$((total + 76 + 2 * ${#name} + gz))
  done
  echo $total
}

declare -A BYTES WALL CPU GROUPB

# run_tool NAME PIN...: packs every group with pack_NAME GROUPDIR OUT under PIN
run_tool() {
  local tool=$1 out=$WORK/$1 r e u s n; shift
  for ((r = 0; r < REPEAT; r++)); do
    rm -rf "$out"; mkdir -p "$out"
    /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" bash -c '
      for g in "$0"/*/; do n=$(basename "$g"); "pack_$1" "$g" "$2/$n.zip"; done' "$CORPUS" "$tool" "$out"
    read -r e u s < "$WORK/time"
    if [ $r = 0 ] || [ "$(echo "$u + $s < ${CPU[$tool]}" | bc)" = 1 ]; then
      WALL[$tool]=$e; CPU[$tool]=$(echo "$u + $s" | bc)
    fi
  done
  local total=0 g b
  for g in "$CORPUS"/*/; do
    n=$(basename "$g")
    if [ "$tool" = libdeflate ]; then b=$(libdeflate_bytes "$out/$n.zip"); else b=$(stat -c %s "$out/$n.zip"); fi
    GROUPB[$tool.$n]=$b; total=$((total + b))
  done
  BYTES[$tool]=$total
}

echo "corpus: $CORPUS ($(find "$CORPUS" -type f | wc -l) files, $(cat "$CORPUS"/*/* | wc -c) bytes), $NPROC processors"
TOOLS=(zip9 pkzip 7zip)
command -v libdeflate-gzip >/dev/null && TOOLS+=(libdeflate) || echo "libdeflate-gzip absent (libdeflate-tools): skipped"
for cpus in $CPUS_LIST; do
  case $cpus in
    all) PIN=(); label="all $NPROC" ;;
    *) [ "$cpus" -le "$NPROC" ] || continue; PIN=(taskset -c "0-$((cpus - 1))"); label=$cpus ;;
  esac
  load0=$(cut -d' ' -f1 /proc/loadavg)
  for t in "${TOOLS[@]}"; do run_tool "$t" "${PIN[@]}"; done
  RUN=("${TOOLS[@]}")
  if [ $ADVZIP = 1 ] && [ "$cpus" = all ]; then run_tool advzip; RUN+=(advzip); fi
  echo
  echo "processors: $label (load average $load0 before, $(cut -d' ' -f1 /proc/loadavg) after)"
  printf '%-10s %12s %8s %8s %8s %8s %8s\n' tool bytes size/z9 wall cpu wall/z9 cpu/z9
  for t in "${RUN[@]}"; do
    printf '%-10s %12d %8.4f %8.2f %8.2f %8.2f %8.2f\n' "$t" "${BYTES[$t]}" \
      "$(echo "${BYTES[$t]} / ${BYTES[zip9]}" | bc -l)" "${WALL[$t]}" "${CPU[$t]}" \
      "$(echo "${WALL[$t]} / ${WALL[zip9]}" | bc -l)" "$(echo "${CPU[$t]} / ${CPU[zip9]}" | bc -l)"
  done
done
if [ $GROUPS_OUT = 1 ]; then
  printf '\n%-12s' group; for t in "${RUN[@]}"; do printf ' %10s' "$t"; done; echo
  for g in "$CORPUS"/*/; do
    n=$(basename "$g"); printf '%-12s' "$n"
    for t in "${RUN[@]}"; do printf ' %10d' "${GROUPB[$t.$n]}"; done; echo
  done
fi
