#!/usr/bin/env bash
# Benchmark: how long the self-extracting stub takes to unpack 1 MB of text,
# of binary data and of noise in DOSBox at a fixed speed (3000 cycles, about an
# old PC). Each archive is made by lharc s and run alone in a headless DOSBox;
# the time of an empty DOSBox run is taken off. Checks the bytes. Not a test.
#
# Usage: bench/sfx.sh [BIN_DIR]     (BIN_DIR: the build's bin/)
#   OLD=stub.bin  also times another assembly of the stub (nasm -f bin) on the
#                 same archives, e.g. one from an earlier commit.
#
# The stub before its table decoder (bit-by-bit codes, 2 KB reads, byte-wise
# output), on this script's data: text 31.0 s, binary 45.1 s, noise 15.0 s;
# now: text 9.0 s, binary 10.5 s, noise 2.1 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
cycles=${CYCLES:-3000}
command -v dosbox >/dev/null || { echo "dosbox is not installed"; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to make the data"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1 MB of English-like text, 1 MB of record-structured binary data and 1 MB
# of noise (which lharc stores), the same every run.
python3 - "$work" <<'PY'
import random, struct, sys
w = sys.argv[1]
r = random.Random(1)
words = [''.join(r.choice('etaoinshrdlucmfwyp') for _ in range(r.randint(1, 9))) for _ in range(3000)]
out, n = [], 0
while n < 1 << 20:
    line = ' '.join(r.choice(words[:r.choice((60, 600, 3000))]) for _ in range(r.randint(4, 14)))
    line = line.capitalize() + '.\r\n'
    out.append(line); n += len(line)
open(w + '/TEXT.TXT', 'wb').write(''.join(out).encode()[:1 << 20])
b = bytearray()
while len(b) < 1 << 20:
    kind = r.randint(0, 3)
    if kind == 0:
        b += struct.pack('<HHIf', r.randint(0, 40), r.randint(0, 4000), r.randint(0, 1 << 20), r.random())
    elif kind == 1:
        b += bytes(r.randint(0, 255) for _ in range(r.randint(1, 12)))
    elif kind == 2:
        b += bytes([0x8B, 0x46, r.randint(0, 255), 0x50, 0xE8]) + struct.pack('<H', r.randint(0, 65535))
    else:
        b += bytes(r.randint(1, 24))
open(w + '/DATA.BIN', 'wb').write(bytes(b[:1 << 20]))
open(w + '/NOISE.BIN', 'wb').write(r.randbytes(1 << 20))
PY

cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
core=normal
cycles=fixed $cycles
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
CONF

now() { date +%s.%N; }
# Runs DOS commands $2.. with folder $1 as drive C; prints the seconds it took.
dos() {
  local t0 t1
  t0=$(now)
  (cd "$1" && HOME="$1" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 900 \
     dosbox -conf "$work/dosbox.conf" -c "mount c \"$1\"" -c 'c:' -c "$2" -c "${3:-rem}" -c 'exit' >/dev/null 2>&1)
  t1=$(now)
  echo "$t1 - $t0" | bc
}

mkdir -p "$work/empty"
base=$(dos "$work/empty" 'rem')
for f in TEXT.TXT DATA.BIN NOISE.BIN; do
  d="$work/${f%.*}"
  mkdir -p "$d/W" "$d/X"
  cp "$work/$f" "$d/W/"
  (cd "$d" && DOS_DRIVES="C=$d" "$bin/lharc" a P 'W\*.*' >/dev/null && DOS_DRIVES="C=$d" "$bin/lharc" s P >/dev/null)
  secs=$(dos "$d" 'cd X' '..\P.EXE')
  cmp -s "$work/$f" "$d/X/$f" || { echo "$f: the stub did not restore the bytes"; exit 1; }
  line=$(printf '%-9s %8d -> %8d bytes  %7.2f s' "$f" "$(stat -c %s "$work/$f")" \
    "$(stat -c %s "$d/P.LZH")" "$(echo "$secs - $base" | bc)")
  if [ -n "${OLD:-}" ]; then
    # The same archive behind the other stub.
    stub=$(stat -c %s "$root/build/archivers/lzhsfx/lzhsfx.bin" 2>/dev/null || echo 0)
    [ "$stub" -gt 0 ] || { echo "OLD needs the build's lzhsfx.bin"; exit 1; }
    mkdir -p "$d/Y"
    { cat "$OLD"; tail -c +$((stub + 1)) "$d/P.EXE"; } > "$d/O.EXE"
    old=$(dos "$d" 'cd Y' '..\O.EXE')
    cmp -s "$work/$f" "$d/Y/$f" || { echo "$f: the other stub did not restore the bytes"; exit 1; }
    line+=$(printf '   other stub %7.2f s' "$(echo "$old - $base" | bc)")
  fi
  echo "$line   ($cycles cycles)"
done
