#!/usr/bin/env bash
# install.sh CMAKE CPACK BUILD
# Installs the build into a temporary DESTDIR and runs tuck and molt from there
# on a small file area made by Info-ZIP's zip and Debian's arc; renders every
# manual page without warnings; builds the Debian package and reads it back.
set -u
cmake=$1 cpack=$2 build=$3
programs=(tuck molt command pkunzip pkzip arce pkunpak pkunarc pak lharc)
# One ARC extractor under four names: these three are links to arce.
arc_links=(pkunpak pkunarc pak)
is_link() { [[ " ${arc_links[*]} " == *" $1 "* ]]; }
for t in groff man dpkg-deb zip unzip arc lhasa; do
  command -v "$t" >/dev/null || { echo "skipped: $t is not installed (scripts/setup.sh installs it)"; exit 77; }
done
export TZ=UTC LC_ALL=C
unset COMSPEC DESTDIR

top=$(mktemp -d)
trap 'chmod -R u+w "$top"; rm -rf "$top"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Every file of the first folder is in the second (names compared without
# case: DOS names are upper case, lhasa writes lower case) with the same bytes.
same_files() {  # expected actual what
  local f g
  for f in "$1"/*; do
    g=$(find "$2" -maxdepth 1 -type f -iname "${f##*/}" | head -1)
    [ -n "$g" ] && cmp -s "$f" "$g" || fail "$3: ${f##*/} missing or different"
  done
  [ "$(ls "$1" | wc -l)" = "$(ls "$2" | wc -l)" ] || fail "$3: other members than expected"
}

# --- into a DESTDIR ------------------------------------------------------------
dest=$top/dest
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >"$top/install.txt" 2>&1 ||
  { cat "$top/install.txt"; fail "cmake --install"; }
bin=$dest/usr/bin man1=$dest/usr/share/man/man1 doc=$dest/usr/share/doc/tuckmolt
for p in "${programs[@]}"; do
  [ -x "$bin/$p" ] || fail "$p is not installed in usr/bin"
done
for p in "${arc_links[@]}"; do
  [ "$(readlink "$bin/$p")" = arce ] || fail "usr/bin/$p is not a link to arce"
done
# Each name keeps its own behaviour.
for usage in "arce ARCHIVE[.ARC]" "pkunpak ARCHIVE[.ARC] [DIRECTORY]" "pkunarc ARCHIVE[.ARC] [DIRECTORY]" \
             "pak X ARCHIVE[.PAK] [DIRECTORY]"; do
  out=$("$bin/${usage%% *}" </dev/null 2>&1)
  [ "$out" = "Usage: $usage" ] || fail "${usage%% *} with no arguments says: $out"
done
for f in copyright changelog.gz README.md; do
  [ -s "$doc/$f" ] || fail "usr/share/doc/tuckmolt/$f is missing"
done

# --- manual pages --------------------------------------------------------------
for p in "${programs[@]}"; do
  page=$man1/$p.1.gz
  [ -e "$page" ] || { fail "no manual page $p.1.gz"; continue; }
  warnings=$(zcat "$page" | groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $p.1: $warnings"
  warnings=$(MANWIDTH=80 man -l -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $p.1: $warnings"
  # The page's NAME line names the program.
  MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^NAME/{n;p;q}' | grep -qw -- "$p" ||
    fail "the NAME of $p.1 does not name $p"
done

# --- the programs from there ---------------------------------------------------
area=$top/area src=$top/src
mkdir -p "$area/FILES" "$area/WORK" "$area/M" "$src" "$top/links"
seq 1 6000 > "$src/NUMBERS.TXT"
for i in $(seq 1 300); do echo "line $i of the demo file area, read me first"; done > "$src/README.1ST"
printf 'Welcome.\r\n' > "$src/HELLO.TXT"
touch -d '1992-03-14 10:20:30' "$src"/*
( cd "$src" && zip -q -1 -X "$area/FILES/ONE.ZIP" NUMBERS.TXT README.1ST HELLO.TXT &&
  arc aq "$area/FILES/TWO.ARC" NUMBERS.TXT README.1ST HELLO.TXT >/dev/null ) ||
  fail "zip or arc could not make the file area"
cp -p -r "$area/FILES" "$area/DL"
cp -p -r "$area/FILES" "$area/SFX"
export DOS_DRIVES="C=$area" PATH="$bin:$PATH"

# tuck through a symbolic link in another folder, with its folder not on PATH,
# still finds its interpreter and the archivers beside it.
ln -s "$bin/tuck" "$top/links/tuck"
size_before=$(stat -c %s "$area/FILES/ONE.ZIP")
(cd "$area/WORK" && PATH=/usr/bin:/bin "$top/links/tuck" 'C:\FILES\*.ZIP' /R </dev/null >"$top/screen.txt" 2>&1)
grep -q '^ONE\.ZIP' "$area/WORK/TUCK.RPT" 2>/dev/null || fail "tuck wrote no report row: $(head -c 600 "$top/screen.txt")"
[ "$(stat -c %s "$area/FILES/ONE.ZIP")" -lt "$size_before" ] || fail "tuck did not replace ONE.ZIP"
rm -f "$area/WORK"/*
(cd "$area/WORK" && "$bin/tuck" 'C:\FILES\*.ARC' </dev/null >"$top/screen.txt" 2>&1)
[ -e "$area/FILES/TWO.ARC" ] && fail "tuck left TWO.ARC: $(head -c 600 "$top/screen.txt")"
for z in ONE TWO; do
  mkdir "$top/unzip-$z"
  (cd "$top/unzip-$z" && unzip -qq "$area/FILES/$z.ZIP") || fail "unzip cannot read $z.ZIP"
  same_files "$src" "$top/unzip-$z" "tuck's $z.ZIP"
done

# molt with the installed programs named in MOLT.DAT: plain and self-extracting.
printf '%s\r\n' "MOLT.DAT" "" "" "" "" "" "" \
  "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" 'C:\MOLTWORK' > "$area/M/MOLT.DAT"
(cd "$area/M" && "$bin/molt" T 'C:\DL\*.*' </dev/null >"$top/molt.txt" 2>&1)
(cd "$area/M" && "$bin/molt" S 'C:\SFX\*.*' </dev/null >>"$top/molt.txt" 2>&1)
for l in DL/ONE.LZH DL/TWO.LZH SFX/ONE.EXE SFX/TWO.EXE; do
  [ -e "$area/$l" ] || { fail "molt made no $l: $(tail -c 600 "$top/molt.txt")"; continue; }
  x=$top/lhasa-${l//\//-}
  mkdir "$x"
  (cd "$x" && lhasa xq "$area/$l" >/dev/null 2>&1) || fail "lhasa cannot read $l"
  same_files "$src" "$x" "molt's $l"
done
ls "$area/DL" "$area/SFX" | grep -q '\.\(ZIP\|ARC\)$' && fail "molt left an old archive"
[ -s "$area/M/MOLT.LOG" ] || fail "molt wrote no log"

# --- the Debian package --------------------------------------------------------
(cd "$build" && "$cpack" -G DEB -B "$top/pkg" >"$top/cpack.txt" 2>&1) ||
  { cat "$top/cpack.txt"; fail "cpack -G DEB"; }
deb=$(ls "$top"/pkg/*.deb 2>/dev/null | head -1)
if [ -z "$deb" ]; then
  fail "no .deb"
else
  info=$(dpkg-deb --info "$deb")
  for field in 'Package: tuckmolt' 'Depends: .*libdeflate0' 'Depends: .*zlib1g' 'Depends: .*libzopfli1' 'Maintainer: ' 'Section: utils'; do
    grep -q "^ $field" <<<"$info" || fail "dpkg-deb --info: no '$field'"
  done
  contents=$(dpkg-deb --contents "$deb")
  for p in "${programs[@]}"; do
    if is_link "$p"; then
      grep -q "^lrwxrwxrwx root/root .* \./usr/bin/$p -> arce$" <<<"$contents" || fail "the package has no link usr/bin/$p"
    else
      grep -q "^-rwxr-xr-x root/root .* \./usr/bin/$p$" <<<"$contents" || fail "the package has no usr/bin/$p"
    fi
    grep -q " \./usr/share/man/man1/$p\.1\.gz\( -> [a-z]*\.1\.gz\)\?$" <<<"$contents" ||
      fail "the package has no man page $p.1.gz"
  done
  grep -q "^-rw-r--r-- root/root .* \./usr/share/doc/tuckmolt/copyright$" <<<"$contents" ||
    fail "the package has no copyright file"
  stray=$(awk '{print $6}' <<<"$contents" |
          grep -v '^\./usr/\(\(bin\|share\|share/man\|share/man/man1\|share/doc\|share/doc/tuckmolt\)/\)\?[^/]*$')
  [ -z "$stray" ] || fail "the package holds files outside its folders: $stray"
  # The stripped programs still run.
  dpkg-deb -x "$deb" "$top/deb"
  out=$(cd "$area/WORK" && "$top/deb/usr/bin/tuck" </dev/null 2>&1)
  [ "$out" = "Input filespec missing!" ] || fail "the packaged tuck says: $out"
fi

[ $failures -eq 0 ] && echo "installed, run, rendered and packaged"
[ $failures -eq 0 ]
