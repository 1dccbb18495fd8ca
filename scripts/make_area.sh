#!/usr/bin/env bash
# Makes a file area of old-style archives in FOLDER (which must not exist):
#   make_area.sh FOLDER [TESTDATA [BIN]]
# It holds ZIP archives made by Info-ZIP's zip at its lowest levels, ARC archives
# made by Debian's arc, and, when the legacy vectors are at hand, copies of those
# (shrunk, reduced, imploded, deflate64 ZIP; every ARC method; PAK) under 8.3 names.
set -euo pipefail
area=$1
testdata=${2:-}
bin=${3:-}
mkdir -p "$area"
# The steps below work from other folders: every path given is made absolute.
area=$(cd "$area" && pwd)
[ -z "$testdata" ] || [ ! -d "$testdata" ] || testdata=$(cd "$testdata" && pwd)
[ -z "$bin" ] || bin=$(cd "$bin" && pwd)
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT

# Some text and binary content to pack.
i=0
for f in /usr/share/common-licenses/{GPL-2,GPL-3,LGPL-2.1,Apache-2.0,Artistic,MPL-2.0,GFDL-1.3}; do
  [ -f "$f" ] || continue
  i=$((i+1))
  cp "$f" "$src/LIC$i.TXT"
done
seq 1 20000 > "$src/NUMBERS.TXT"
head -c 30000 /dev/urandom > "$src/NOISE.BIN"
for t in LIC1.TXT LIC2.TXT; do tr 'a-z' 'A-Z' < "$src/$t" > "$src/UP$t"; done
printf 'Welcome to the demo file area.\r\n' > "$src/README.1ST"
touch -d '1992-03-14 10:20:30' "$src"/*

( cd "$src"
  zip -q -0 -X "$area/STORED.ZIP" LIC1.TXT LIC2.TXT README.1ST
  zip -q -1 -X "$area/FAST.ZIP" LIC3.TXT LIC4.TXT NUMBERS.TXT NOISE.BIN
  zip -q -1 -X "$area/LICENSES.ZIP" LIC5.TXT LIC6.TXT LIC7.TXT UPLIC1.TXT
  if command -v arc >/dev/null; then
    arc aq "$area/TEXTS.ARC" UPLIC2.TXT NUMBERS.TXT README.1ST >/dev/null
    arc aq "$area/MIXED.ARC" LIC1.TXT NOISE.BIN >/dev/null
  fi
)

# The legacy vectors, renamed to 8.3 names; with BIN, only those that our
# extractors take whole (members with directories or long names are refused).
fits() {
  [ -n "$bin" ] || return 0
  local t rc
  t=$(mktemp -d)
  cp "$1" "$t/V.$2"
  mkdir "$t/X"
  case $2 in
    ZIP) ( cd "$t" && DOS_DRIVES="C=$t" "$bin/pkunzip" V.ZIP X >/dev/null 2>&1 ) ;;
    ARC) ( cd "$t" && DOS_DRIVES="C=$t" "$bin/pkunarc" V.ARC X >/dev/null 2>&1 ) ;;
    PAK) ( cd "$t" && DOS_DRIVES="C=$t" "$bin/pak" x V.PAK X >/dev/null 2>&1 ) ;;
  esac
  rc=$?
  rm -rf "$t"
  return $rc
}
if [ -n "$testdata" ] && [ -d "$testdata" ]; then
  n=0
  for v in "$testdata"/zip/*.zip "$testdata"/zip/*.ZIP "$testdata"/arc/*.arc "$testdata"/pak/*.PAK "$testdata"/pak/*.pak; do
    [ -f "$v" ] || continue
    case "$v" in *.zip|*.ZIP) ext=ZIP ;; *.arc) ext=ARC ;; *) ext=PAK ;; esac
    fits "$v" "$ext" || continue
    n=$((n+1))
    cp "$v" "$area/$(printf 'OLD%02d' $n).$ext"
  done
fi
chmod 644 "$area"/*
touch -d '1994-05-06 07:08:10' "$area"/*
