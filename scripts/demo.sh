#!/usr/bin/env bash
# Sets up, builds, makes a demo file area of old-style archives, re-packs it with
# tuck (report on the screen), converts a copy with molt, and shows the gains.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
bin=$build/bin
demo=$build/demo
testdata=$root/../shared/testdata
rm -rf "$demo"
mkdir -p "$demo"
"$root/scripts/make_area.sh" "$demo/FILES" "$testdata" "$bin"
cp -p -r "$demo/FILES" "$demo/DL"
mkdir -p "$demo/WORK" "$demo/MOLT"
export DOS_DRIVES="C=$demo" PATH="$bin:$PATH"
unset COMSPEC

bytes() { du -cb "$@" 2>/dev/null | tail -1 | cut -f1; }
before_tuck=$(bytes "$demo"/FILES/*)
before_molt=$(bytes "$demo"/DL/*)

echo "=== tuck C:\\FILES\\*.ZIP"
( cd "$demo/WORK" && tuck 'C:\FILES\*.ZIP' < /dev/null ) || true
rm -f "$demo"/WORK/*
echo
echo "=== tuck C:\\FILES\\*.ARC"
( cd "$demo/WORK" && tuck 'C:\FILES\*.ARC' < /dev/null ) || true

# molt's settings: lines 8 to 12 name the unpackers, LHARC and the work directory.
printf '%s\r\n' "Settings for molt" "" "" "" "" "" "" \
  "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" 'C:\MOLTWORK' > "$demo/MOLT/MOLT.DAT"
echo
echo "=== molt T C:\\DL\\*.*"
( cd "$demo/MOLT" && molt T 'C:\DL\*.*' < /dev/null ) || true

echo
echo "=== What was gained"
after_tuck=$(bytes "$demo"/FILES/*)
after_molt=$(bytes "$demo"/DL/*)
printf 'tuck: %10d bytes before, %10d after, %d saved\n' "$before_tuck" "$after_tuck" $((before_tuck - after_tuck))
printf 'molt: %10d bytes before, %10d after, %d saved\n' "$before_molt" "$after_molt" $((before_molt - after_molt))
echo "The demo file area is in $demo (tuck: FILES, molt: DL; report in WORK, log in MOLT)."
