#!/usr/bin/env bash
# Benchmark: lharc at scale against Debian's jlha (LHa for Java), in one run:
#   1. one big file of mixed content (Debian text, then gzip data): archive
#      size (gzip -9 beside it as the deflate reference), wall time and peak
#      memory (/usr/bin/time), at each size given, with zip -9's time;
#   2. many small files: wall time at each count, and how the cost per file
#      grows from the smallest count to the largest.
# Prints figures and ratios ours/jlha (and ours/zip -9 for the time). Not a
# test: the machine may be shared.
#
# Usage: bench/lharc_scale.sh [BIN_DIR] ["SIZES_MB"] ["FILE_COUNTS"] ["PROCESSORS"]
#        defaults: the build's bin/, "8 50 200", "2500 10000", "1 2 all"; 0 skips
#        a part. The big file is packed by lharc on each processor count
#        (taskset); lharc's effort follows the processors free, so a busy
#        machine shows the lighter efforts: the load average is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
sizes=${2:-"8 50 200"}
counts=${3:-"2500 10000"}
cpus_list=${4:-"1 2 all"}
command -v jlha >/dev/null || { echo "jlha is not installed (package jlha-utils)"; exit 1; }
command -v zip >/dev/null || { echo "zip is not installed (package zip)"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# Text and gzip data from the installed system, gathered once.
cat /usr/share/common-licenses/* /usr/share/doc/*/copyright /usr/include/*.h >"$work/text" 2>/dev/null || true
cat /usr/share/doc/*/changelog*.gz /usr/share/man/man1/*.gz >"$work/gz" 2>/dev/null || true
[ -s "$work/text" ] && [ -s "$work/gz" ] || { echo "no text or gzip files to build the inputs from"; exit 1; }

# Appends copies of a source to a file until it holds n more bytes.
append_to() {  # n, source, file
  local want=$(( $(stat -c %s "$3" 2>/dev/null || echo 0) + $1 ))
  while [ "$(stat -c %s "$3")" -lt "$want" ]; do cat "$2" >>"$3"; done
  truncate -s "$want" "$3"
}

# Runs a command in a directory; sets secs, kb (peak resident memory) and
# cpu (user + system seconds).
measure() {  # dir, command...
  local dir=$1 u s
  shift
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" env -C "$dir" "$@" >/dev/null 2>&1
  read -r secs kb u s <"$work/time"
  cpu=$(echo "$u + $s" | bc)
}

ratio() { echo "scale=3; $1 / $2" | bc -l; }

echo "== one big file: 3/4 text, then gzip data (load average $(cut -d' ' -f1 /proc/loadavg))"
echo "   (on each processor count, jlha and zip -9 are pinned as lharc is)"
printf '%-6s %-5s %12s %12s %12s %8s %8s %8s %8s %8s %9s %9s %7s %7s %7s %7s\n' \
  MB cpus gzip-9 lharc jlha "t ours" "t jlha" "t zip-9" "cpu ours" "cpu jlha" "MB ours" "MB jlha" \
  size time "/zip-9" mem
for mb in $sizes; do
  [ "$mb" -gt 0 ] || continue
  d="$work/big$mb"
  mkdir -p "$d/ours" "$d/jlha" "$d/zip"
  n=$((mb * 1000000))
  : >"$d/MIXED.DAT"
  append_to $((n * 3 / 4)) "$work/text" "$d/MIXED.DAT"
  append_to $((n - n * 3 / 4)) "$work/gz" "$d/MIXED.DAT"
  gz=$(gzip -9 -c "$d/MIXED.DAT" | wc -c)
  for p in $cpus_list; do
    pin=()
    if [ "$p" != all ]; then
      [ "$p" -le "$(nproc)" ] || continue
      pin=(taskset -c "0-$((p - 1))")
    fi
    rm -f "$d/jlha/big.lzh" "$d/zip/big.zip" "$d/ours/BIG.LZH"
    measure "$d" "${pin[@]}" jlha ao5q jlha/big.lzh MIXED.DAT
    jl_s=$secs jl_kb=$kb jl_cpu=$cpu
    jl=$(wc -c <"$d/jlha/big.lzh")
    measure "$d" "${pin[@]}" zip -q -9 zip/big.zip MIXED.DAT
    zip_s=$secs
    measure "$d/ours" "${pin[@]}" env DOS_DRIVES="C=$d" "$bin/lharc" a 'C:\ours\BIG' 'C:\MIXED.DAT'
    ours_s=$secs ours_kb=$kb ours_cpu=$cpu
    ours=$(wc -c <"$d/ours/BIG.LZH")
    lhasa t "$d/ours/BIG.LZH" >/dev/null 2>&1 || echo "lhasa t failed on $mb MB"
    printf '%-6s %-5s %12d %12d %12d %8.2f %8.2f %8.2f %8.2f %8.2f %9.1f %9.1f %7s %7s %7s %7s\n' \
      "$mb" "$p" "$gz" "$ours" "$jl" "$ours_s" "$jl_s" "$zip_s" "$ours_cpu" "$jl_cpu" \
      "$(ratio "$ours_kb" 1024)" "$(ratio "$jl_kb" 1024)" "$(ratio "$ours" "$jl")" \
      "$(ratio "$ours_s" "$jl_s")" "$(ratio "$ours_s" "$zip_s")" "$(ratio "$ours_kb" "$jl_kb")"
  done
  rm -rf "$d"
done

echo
echo "== many small files of 4 KiB (8.3 names)"
printf '%-7s %8s %8s %9s %9s %7s %7s\n' files "t ours" "t jlha" "MB ours" "MB jlha" time mem
first_count="" first_ours="" first_jl=""
for c in $counts; do
  [ "$c" -gt 0 ] || continue
  d="$work/many$c"
  mkdir -p "$d/in" "$d/out"
  : >"$d/all"
  append_to $((c * 4096)) "$work/text" "$d/all"
  (cd "$d/in" && split -a 5 -d -b 4096 --additional-suffix=.TXT ../all F)
  rm "$d/all"
  measure "$d/out" env DOS_DRIVES="C=$d" "$bin/lharc" a 'C:\out\MANY' 'C:\in\*.*'
  ours_s=$secs ours_kb=$kb
  measure "$d/in" jlha ao5q ../out/many.lzh $(ls "$d/in")
  jl_s=$secs jl_kb=$kb
  printf '%-7s %8.2f %8.2f %9.1f %9.1f %7s %7s\n' "$c" "$ours_s" "$jl_s" \
    "$(ratio "$ours_kb" 1024)" "$(ratio "$jl_kb" 1024)" "$(ratio "$ours_s" "$jl_s")" \
    "$(ratio "$ours_kb" "$jl_kb")"
  if [ -z "$first_count" ]; then
    first_count=$c first_ours=$ours_s first_jl=$jl_s
  else
    echo "  $first_count -> $c files ($(ratio "$c" "$first_count")x): ours $(ratio "$ours_s" "$first_ours")x the time, jlha $(ratio "$jl_s" "$first_jl")x"
  fi
  rm -rf "$d"
done
