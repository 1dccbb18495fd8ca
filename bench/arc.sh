#!/usr/bin/env bash
# Benchmark: our ARC extractor (arce) against Debian's nomarch and arc on a
# corpus made by make_corpus.sh. Each corpus folder is packed by arc twice,
# crunched (method 8 and the others arc picks) and squashed (method 9); every
# archive is then extracted by each program. Prints wall time and peak memory
# for each, and the ratios. Then one big member (BIG_MB megabytes, default
# 100, of Debian's own files run together; BIG_MB=0 skips it), crunched by arc,
# is extracted by each program: peak memory must not follow the member's size.
# Not a test.
#
# Usage: bench/arc.sh CORPUS_DIR [BIN_DIR]     (BIN_DIR: the build's bin/)
set -euo pipefail
corpus=$(cd "${1:?usage: arc.sh CORPUS_DIR [BIN_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${2:-$root/build/bin}" && pwd)
for p in arc nomarch; do command -v $p >/dev/null || { echo "$p is not installed"; exit 1; }; done

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/arcs" "$work/x"
i=0
for g in "$corpus"/*/; do
  i=$((i + 1))
  name=$(printf 'G%02d' "$i")
  (cd "$g" && arc a "$work/arcs/$name.ARC" * >/dev/null 2>&1 && arc aq "$work/arcs/${name}Q.ARC" * >/dev/null 2>&1)
done

now() { date +%s.%N; }
peak=0
# Runs one extractor over every archive, each into a fresh folder; sets secs
# and peak (largest resident set in KiB, when GNU time is there).
run() {
  local tool=$1; shift
  rm -rf "$work/x/$tool"; mkdir -p "$work/x/$tool"
  peak=0
  local t0 t1 a dir kb
  t0=$(now)
  for a in "$work"/arcs/*.ARC; do
    dir="$work/x/$tool/$(basename "$a" .ARC)"; mkdir "$dir"
    if [ -x /usr/bin/time ]; then
      kb=$(cd "$dir" && /usr/bin/time -f %M "$@" "$a" 2>&1 >/dev/null | tail -1)
      [ "$kb" -gt "$peak" ] 2>/dev/null && peak=$kb
    else
      (cd "$dir" && "$@" "$a" >/dev/null 2>&1)
    fi
  done
  t1=$(now)
  secs=$(echo "$t1 - $t0" | bc)
}

export DOS_DRIVES="C=$work"
# arce takes DOS paths: a small wrapper turns the host path into one.
printf '#!/bin/sh\nexec "%s/arce" "C:\\\\ARCS\\\\$(basename "$1")"\n' "$bin" > "$work/ours"
chmod +x "$work/ours"
run nomarch nomarch -U; nm_time=$secs; nm_peak=$peak
run arc arc x; arc_time=$secs; arc_peak=$peak
run ours "$work/ours"; our_time=$secs; our_peak=$peak

bad=0
# Names compared without case: nomarch keeps the stored case, arce writes DOS names.
sums() { (cd "$1" && find . -type f -exec md5sum {} + | tr 'A-Z' 'a-z' | sort -k2); }
[ "$(sums "$work/x/nomarch")" = "$(sums "$work/x/ours")" ] || { echo "extracted files differ from nomarch's"; bad=1; }

arcs=$(ls "$work"/arcs/*.ARC | wc -l)
arc_bytes=$(cat "$work"/arcs/*.ARC | wc -c)
out_bytes=$(find "$work/x/ours" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
printf 'archives      %d (%d bytes), %d bytes extracted\n' "$arcs" "$arc_bytes" "$out_bytes"
printf 'nomarch       %8.2f s  %8s KiB peak\n' "$nm_time" "$nm_peak"
printf 'arc x         %8.2f s  %8s KiB peak\n' "$arc_time" "$arc_peak"
printf 'arce          %8.2f s  %8s KiB peak\n' "$our_time" "$our_peak"
printf 'ratio (ours/nomarch): time %.3f   (ours/arc): time %.3f\n' \
  "$(echo "$our_time / $nm_time" | bc -l)" "$(echo "$our_time / $arc_time" | bc -l)"

big_mb=${BIG_MB:-100}
if [ "$big_mb" -gt 0 ]; then
  mkdir -p "$work/big"
  # Text, programs and compressed files as they come, so that arc crunches it.
  find /usr/share /usr/lib -type f -size +4k 2>/dev/null | sort | head -20000 |
    xargs cat 2>/dev/null | head -c "$((big_mb << 20))" > "$work/big/BIG.DAT" || true
  (cd "$work/big" && arc a BIG.ARC BIG.DAT >/dev/null 2>&1 && rm BIG.DAT)
  rm -rf "$work/arcs"; mkdir "$work/arcs"; mv "$work/big/BIG.ARC" "$work/arcs/"
  run nomarch nomarch -U; bnm_time=$secs; bnm_peak=$peak
  run arc arc x; barc_time=$secs; barc_peak=$peak
  run ours "$work/ours"; bour_time=$secs; bour_peak=$peak
  [ "$(sums "$work/x/nomarch")" = "$(sums "$work/x/ours")" ] || { echo "big member differs from nomarch's"; bad=1; }
  printf 'one member    %d MiB, %d bytes crunched\n' "$big_mb" "$(stat -c %s "$work/arcs/BIG.ARC")"
  printf 'nomarch       %8.2f s  %8s KiB peak\n' "$bnm_time" "$bnm_peak"
  printf 'arc x         %8.2f s  %8s KiB peak\n' "$barc_time" "$barc_peak"
  printf 'arce          %8.2f s  %8s KiB peak\n' "$bour_time" "$bour_peak"
  printf 'ratio (ours/nomarch): peak %.2f time %.3f   (ours/arc): peak %.2f time %.3f\n' \
    "$(echo "$bour_peak / $bnm_peak" | bc -l)" "$(echo "$bour_time / $bnm_time" | bc -l)" \
    "$(echo "$bour_peak / $barc_peak" | bc -l)" "$(echo "$bour_time / $barc_time" | bc -l)"
fi
exit $bad
