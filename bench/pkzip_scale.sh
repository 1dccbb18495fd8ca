#!/bin/bash
# pkzip at scale against zip -9, in one run: peak memory on one 50 MB and one
# 200 MB file of mixed content (corpus text, then gzip data), processor time
# on 100 MB of random bytes, and time on 2,500 and 10,000 small files (the
# ratio between the two shows whether the cost per file stays the same).
#
# Usage: bench/pkzip_scale.sh [--cpus LIST] [--keep DIR] BUILD_DIR CORPUS_DIR
#   BUILD_DIR   a build of this tree (bin/pkzip is used)
#   CORPUS_DIR  the benchmark corpus, built there by the shared make_corpus.sh
#               when absent; its files are the text of the mixed files
#   --cpus      runs both tools under taskset -c LIST
#   --keep DIR  makes the inputs in DIR and keeps them for the next run
set -euo pipefail
export LC_ALL=C
CPUS="" KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) CPUS=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,13p' "$0"; exit 2; }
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
PIN=(); [ -z "$CPUS" ] || PIN=(taskset -c "$CPUS")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DATA=${KEEP:-$WORK/data}
mkdir -p "$DATA"

# repeat FILE N: the file over and over, cut at N bytes (the cut ends cat
# with SIGPIPE, status 141)
repeat() {
  local size; size=$(stat -c %s "$1")
  for ((i = 0; i <= $2 / size; i++)); do cat "$1"; done | head -c "$2" || [ $? = 141 ]
}

# Each case is a folder holding only its input files.
make_inputs() {
  [ -f "$DATA/done" ] && return
  cat "$CORPUS"/*/* > "$DATA/text"
  gzip -1 -c "$DATA/text" > "$DATA/gz"
  local mb
  for mb in 50 200; do
    mkdir -p "$DATA/mix$mb"
    { repeat "$DATA/text" $((mb * 600000)); repeat "$DATA/gz" $((mb * 400000)); } > "$DATA/mix$mb/MIXED.BIN"
  done
  mkdir -p "$DATA/random"
  head -c 100000000 /dev/urandom > "$DATA/random/RANDOM.BIN"
  local n
  for n in 2500 10000; do
    mkdir -p "$DATA/small$n"
    head -c $((n * 1000)) "$DATA/text" | (cd "$DATA/small$n" && split -b 1000 -a 5 -d - F)
  done
  touch "$DATA/done"
}

# measure TOOL CASE: peak KB, processor seconds, wall seconds, archive bytes
measure() {
  local tool=$1 dir=$DATA/$2 out=$WORK/out.zip stats
  rm -f "$out" "$WORK/OUT.ZIP"
  if [ "$tool" = pkzip ]; then
    stats=$(cd "$dir" && DOS_DRIVES="C=$dir;D=$WORK" /usr/bin/time -f '%M %U %S %e' \
      "${PIN[@]}" "$PKZIP" -aex 'D:\OUT' '*.*' 2>&1 >/dev/null | tail -1)
    mv "$WORK/OUT.ZIP" "$out"
  else
    stats=$(cd "$dir" && /usr/bin/time -f '%M %U %S %e' "${PIN[@]}" zip -q -9 -X "$out" ./* 2>&1 | tail -1)
  fi
  read -r kb user sys wall <<< "$stats"
  echo "$kb $(echo "$user + $sys" | bc) $wall $(stat -c %s "$out")"
}

make_inputs
echo "pkzip at scale against zip -9 ($(nproc) processors${CPUS:+, cpus $CPUS}; load $(cut -d' ' -f1 /proc/loadavg))"
printf '%-12s %-6s %10s %8s %8s %11s %8s %8s %8s\n' case tool peak-KB cpu-s wall-s bytes mem/z9 cpu/z9 size/z9
declare -A WALL PEAK
for c in mix50 mix200 random small2500 small10000; do
  read -r zk zc zw zb <<< "$(measure zip9 $c)"
  read -r pk pc pw pb <<< "$(measure pkzip $c)"
  WALL[$c]=$pw PEAK[$c]=$pk
  printf '%-12s %-6s %10d %8.2f %8.2f %11d\n' "$c" zip9 "$zk" "$zc" "$zw" "$zb"
  printf '%-12s %-6s %10d %8.2f %8.2f %11d %8.2f %8.2f %8.4f\n' "$c" pkzip "$pk" "$pc" "$pw" "$pb" \
    "$(echo "$pk / $zk" | bc -l)" "$(echo "$pc / $zc" | bc -l)" "$(echo "$pb / $zb" | bc -l)"
done
printf 'pkzip peak at 200 MB / at 50 MB: %.2f (1 is flat)\n' "$(echo "${PEAK[mix200]} / ${PEAK[mix50]}" | bc -l)"
printf 'pkzip wall on 10,000 files / on 2,500: %.2f (4 is linear)\n' "$(echo "${WALL[small10000]} / ${WALL[small2500]}" | bc -l)"
