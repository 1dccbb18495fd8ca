#!/usr/bin/env bash
# The whole job, measured: one ZIP per corpus group, packed by `zip -1`, then
#   tuck                       (our re-packer, over the whole folder)
#   advzip -z -4               (zopfli, over each archive)
#   unzip + zip -9 per archive (what a user would script), kept when smaller
# each on its own copy; prints bytes saved and wall time, and the ratios.
#
# Usage: bench/job.sh [CORPUS_DIR] [--no-advzip]
# CORPUS_DIR defaults to /tmp/corpus, built by the shared make_corpus.sh when absent.
#
#        bench/job.sh --scale [COUNT...]
# The cost per archive against the folder's size: tuck and molt over COUNT tiny
# ZIP archives in one folder (200, 2000 and 10000 unless given), and over the
# same 200 archives among 5000 other files; prints wall, processor and user
# milliseconds per archive (the processor time of the tool and every program it
# starts; user: without the kernel's) and the ratio of each area to the
# 200-archive one, with the load. TMPDIR chooses the file system it runs on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--scale" ]; then
  shift
  exec bash "$root/bench/job_scale.sh" "$@"
fi
corpus=${1:-/tmp/corpus}
advzip_on=1
[ "${2:-}" = "--no-advzip" ] && advzip_on=0
bin=${BUILD_DIR:-$root/build}/bin
[ -x "$bin/tuck" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
if [ ! -d "$corpus" ]; then
  bash "$root/../shared/bench/make_corpus.sh" --install "$corpus"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
for g in "$corpus"/*/; do
  g=${g%/}; n=${g##*/}; n=${n%%_*}
  (cd "$g" && zip -q -1 -X "$work/src/${n^^}.ZIP" *)
done
total=$(du -cb "$work"/src/*.ZIP | tail -1 | cut -f1)
echo "corpus: $(ls "$work/src" | wc -l) archives, $total bytes (zip -1)"

now() { date +%s.%N; }
saved() { echo $((total - $(du -cb "$1"/*.ZIP | tail -1 | cut -f1))); }

# tuck
cp -r "$work/src" "$work/T"; mkdir "$work/TW"
t0=$(now)
(cd "$work/TW" && DOS_DRIVES="C=$work" PATH="$bin:$PATH" "$bin/tuck" 'C:\T\*.ZIP' /R </dev/null >/dev/null)
t_tuck=$(echo "$(now) - $t0" | bc)
s_tuck=$(saved "$work/T")

# unzip + zip -9, kept when smaller
cp -r "$work/src" "$work/L"
t0=$(now)
for z in "$work"/L/*.ZIP; do
  d=$(mktemp -d -p "$work")
  (cd "$d" && unzip -qq "$z" && zip -q -9 -X "$d.zip" * && \
   if [ "$(stat -c %s "$d.zip")" -lt "$(stat -c %s "$z")" ]; then mv "$d.zip" "$z"; fi)
  rm -rf "$d" "$d.zip"
done
t_loop=$(echo "$(now) - $t0" | bc)
s_loop=$(saved "$work/L")

printf '%-22s %12s %10s\n' tool "bytes saved" "wall s"
printf '%-22s %12d %10.2f\n' tuck "$s_tuck" "$t_tuck"
printf '%-22s %12d %10.2f\n' "unzip + zip -9" "$s_loop" "$t_loop"
if [ $advzip_on = 1 ]; then
  cp -r "$work/src" "$work/A"
  t0=$(now)
  advzip -q -z -4 "$work"/A/*.ZIP
  t_adv=$(echo "$(now) - $t0" | bc)
  s_adv=$(saved "$work/A")
  printf '%-22s %12d %10.2f\n' "advzip -z -4" "$s_adv" "$t_adv"
fi
echo
printf 'tuck / loop:   bytes saved %.4f, wall time %.3f\n' "$(echo "$s_tuck / $s_loop" | bc -l)" "$(echo "$t_tuck / $t_loop" | bc -l)"
if [ $advzip_on = 1 ]; then
  printf 'tuck / advzip: bytes saved %.4f, wall time %.3f\n' "$(echo "$s_tuck / $s_adv" | bc -l)" "$(echo "$t_tuck / $t_adv" | bc -l)"
fi
