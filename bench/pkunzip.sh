#!/usr/bin/env bash
# Benchmark: our pkunzip against Info-ZIP unzip and 7-Zip on a corpus made by
# make_corpus.sh. Each corpus folder is zipped twice: by zip -9 (deflate) and
# by 7-Zip (deflate64); every archive is then extracted by each program into
# a fresh folder. Then one big member (BIG_MB megabytes, default 200, of text
# followed by random bytes; 0 skips it), deflated and deflate64, is extracted
# by pkunzip and unzip/7-Zip under /usr/bin/time -v: peak memory should not
# follow its size. Prints wall time and peak memory, and the ratios. Not a test.
#
# Usage: bench/pkunzip.sh CORPUS_DIR [BIN_DIR]     (BIN_DIR: the build's bin/)
set -euo pipefail
corpus=$(cd "${1:?usage: pkunzip.sh CORPUS_DIR [BIN_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${2:-$root/build/bin}" && pwd)
for p in zip unzip 7zz bc; do command -v $p >/dev/null || { echo "$p is not installed"; exit 1; }; done

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/zips" "$work/x"
i=0
for g in "$corpus"/*/; do
  i=$((i + 1))
  (cd "$g" && zip -q -X -9 "$work/zips/$(printf 'D%02d' $i).ZIP" * &&
     7zz a -bd -tzip -mm=Deflate64 "$work/zips/$(printf 'S%02d' $i).ZIP" * >/dev/null)
done

now() { date +%s.%N; }
# Runs one extractor over every archive; sets secs and peak (largest resident
# set in KiB, when GNU time is there).
run() {
  local tool=$1; shift
  mkdir -p "$work/x/$tool"
  peak=0
  local t0 a dir kb
  t0=$(now)
  for a in "$work"/zips/*.ZIP; do
    dir="$work/x/$tool/$(basename "$a" .ZIP)"; mkdir "$dir"
    if [ -x /usr/bin/time ]; then
      kb=$(cd "$dir" && /usr/bin/time -f %M "$@" "$a" 2>&1 >/dev/null | tail -1)
      [ "$kb" -gt "$peak" ] 2>/dev/null && peak=$kb
    else
      (cd "$dir" && "$@" "$a" >/dev/null 2>&1)
    fi
  done
  secs=$(echo "$(now) - $t0" | bc)
}

export DOS_DRIVES="C=$work"
# pkunzip takes DOS paths.
printf '#!/bin/sh\nexec "%s/pkunzip" "C:\\\\ZIPS\\\\$(basename "$1")"\n' "$bin" > "$work/ours"
chmod +x "$work/ours"
run unzip unzip -qq; uz_time=$secs; uz_peak=$peak
run 7zz 7zz x -bd -y; sz_time=$secs; sz_peak=$peak
run ours "$work/ours"; our_time=$secs; our_peak=$peak

bad=0
sums() { (cd "$1" && find . -type f -exec md5sum {} + | tr 'A-Z' 'a-z' | sort -k2); }
[ "$(sums "$work/x/unzip")" = "$(sums "$work/x/ours")" ] || { echo "extracted files differ from unzip's"; bad=1; }

zips=$(ls "$work"/zips/*.ZIP | wc -l)
zip_bytes=$(cat "$work"/zips/*.ZIP | wc -c)
out_bytes=$(find "$work/x/ours" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
printf 'archives      %d (%d bytes), %d bytes extracted\n' "$zips" "$zip_bytes" "$out_bytes"
printf 'unzip         %8.2f s  %8s KiB peak\n' "$uz_time" "$uz_peak"
printf '7zz x         %8.2f s  %8s KiB peak\n' "$sz_time" "$sz_peak"
printf 'pkunzip       %8.2f s  %8s KiB peak\n' "$our_time" "$our_peak"
printf 'ratio (ours/unzip): time %.3f   (ours/7zz): time %.3f\n' \
  "$(echo "$our_time / $uz_time" | bc -l)" "$(echo "$our_time / $sz_time" | bc -l)"

# One big member: seconds and peak KiB (from /usr/bin/time -v) of one run.
big_mb=${BIG_MB:-200}
if [ "$big_mb" -gt 0 ] && [ -x /usr/bin/time ]; then
  mkdir -p "$work/big" "$work/bx"
  half=$((big_mb * 1024 * 1024 / 2))
  # The corpus's text, repeated to half the size, then random bytes.
  find "$corpus" -type f -exec cat {} + > "$work/big/TEXT"
  text=$(stat -c %s "$work/big/TEXT")
  (set +o pipefail
   for _ in $(seq 1 $((half / text + 1))); do cat "$work/big/TEXT"; done | head -c "$half"
   head -c "$half" /dev/urandom) > "$work/big/BIG.DAT"
  rm -f "$work/big/TEXT"
  (cd "$work/big" && zip -q -X -6 "$work/zips/BIGD.ZIP" BIG.DAT &&
     7zz a -bd -tzip -mm=Deflate64 "$work/zips/BIGS.ZIP" BIG.DAT >/dev/null)
  rm -f "$work/big/BIG.DAT"
  measure() {  # label, then the command, run in a fresh folder
    local label=$1; shift
    rm -rf "$work/bx" && mkdir "$work/bx"
    local report
    report=$(cd "$work/bx" && /usr/bin/time -v "$@" 2>&1 >/dev/null)
    local wall kb
    wall=$(echo "$report" | awk -F': ' '/Elapsed \(wall clock\)/ {print $2}')
    kb=$(echo "$report" | awk -F': ' '/Maximum resident set size/ {print $2}')
    printf '%-34s %10s  %8s KiB peak\n' "$label" "$wall" "$kb"
    last_kb=$kb
  }
  echo "one member of $big_mb MB:"
  measure "pkunzip (deflate)" "$work/ours" "$work/zips/BIGD.ZIP"; ours_d=$last_kb
  measure "unzip (deflate)" unzip -qq "$work/zips/BIGD.ZIP"; peer_d=$last_kb
  measure "pkunzip (deflate64)" "$work/ours" "$work/zips/BIGS.ZIP"; ours_s=$last_kb
  measure "7zz x (deflate64)" 7zz x -bd -y "$work/zips/BIGS.ZIP"; peer_s=$last_kb
  printf 'peak ratio (ours/unzip, deflate): %.2f   (ours/7zz, deflate64): %.2f\n' \
    "$(echo "$ours_d / $peer_d" | bc -l)" "$(echo "$ours_s / $peer_s" | bc -l)"
fi
exit $bad
