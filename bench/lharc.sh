#!/usr/bin/env bash
# Benchmark: our lharc against Debian's jlha (LHa for Java) on a corpus made by
# make_corpus.sh. Each corpus folder becomes one -lh5- archive. Prints total
# archive bytes and wall time for both, and the ratios. Not a test.
#
# Usage: bench/lharc.sh CORPUS_DIR [BIN_DIR]     (BIN_DIR: the build's bin/)
set -euo pipefail
corpus=$(cd "${1:?usage: lharc.sh CORPUS_DIR [BIN_DIR]}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${2:-$root/build/bin}" && pwd)
command -v jlha >/dev/null || { echo "jlha is not installed (package jlha-utils)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Corpus folder names are long; drive D gets 8.3 links to them.
mkdir -p "$work/d" "$work/ours" "$work/jlha"
i=0
for g in "$corpus"/*/; do
  i=$((i + 1))
  ln -s "$g" "$work/d/$(printf 'G%02d' "$i")"
done

now() { date +%s.%N; }

t0=$(now)
for link in "$work"/d/G*; do
  name=$(basename "$link")
  (cd "$link" && jlha ao5q "$work/jlha/$name.lzh" * >/dev/null 2>&1)
done
t1=$(now)
export DOS_DRIVES="D=$work/d;E=$work/ours"
for link in "$work"/d/G*; do
  name=$(basename "$link")
  (cd "$work/ours" && "$bin/lharc" a "E:\\$name" "D:\\$name\\*.*" >/dev/null)
done
t2=$(now)

jl_bytes=$(cat "$work"/jlha/*.lzh | wc -c)
our_bytes=$(cat "$work"/ours/*.LZH | wc -c)
jl_time=$(echo "$t1 - $t0" | bc)
our_time=$(echo "$t2 - $t1" | bc)
in_bytes=$(find -L "$work/d" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')

# Every archive must pass lhasa's test, and 7-Zip's and lsar's where they are.
bad=0
for a in "$work"/ours/*.LZH; do
  lhasa t "$a" >/dev/null 2>&1 || { echo "lhasa t failed: $a"; bad=1; }
  if command -v 7z >/dev/null; then 7z t "$a" >/dev/null 2>&1 || { echo "7z t failed: $a"; bad=1; }; fi
  if command -v lsar >/dev/null; then
    lsar -t "$a" 2>/dev/null | grep -q ' 0 failed' || { echo "lsar -t failed: $a"; bad=1; }
  fi
done

printf 'corpus        %12d bytes in %d folders\n' "$in_bytes" "$i"
printf 'jlha -lh5-    %12d bytes  %8.2f s\n' "$jl_bytes" "$jl_time"
printf 'lharc         %12d bytes  %8.2f s\n' "$our_bytes" "$our_time"
printf 'ratio (ours/jlha): size %.4f  time %.3f\n' \
  "$(echo "$our_bytes / $jl_bytes" | bc -l)" "$(echo "$our_time / $jl_time" | bc -l)"
exit $bad
