#!/usr/bin/env bash
# whole_job.sh tuck|molt BIN TESTDATA MAKE_AREA
# Runs a tool over a file area of real archives (generated ones, and the legacy
# vectors when TESTDATA exists) and checks every result with independent tools.
set -u
job=$1 bin=$2 testdata=$3 make_area=$4
export TZ=UTC LC_ALL=C PATH="$bin:$PATH"
unset COMSPEC
for p in tuck command pkunzip pkzip arce pkunarc pkunpak pak molt lharc; do
  [ -x "$bin/$p" ] || { echo "skipped: $p is not built"; exit 77; }
done
[ -d "$testdata" ] || { echo "note: legacy vectors absent ($testdata): generated archives only"; testdata=""; }

top=$(mktemp -d)
trap 'chmod -R u+w "$top"; rm -rf "$top"' EXIT
export DOS_DRIVES="C=$top"
failures=0 checks=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { checks=$((checks + 1)); }

# Extracts an archive with our own extractor into a fresh folder (the reference).
reference() {  # archive folder
  mkdir -p "$2"
  local name=${1##*/}
  case ${name##*.} in
    ZIP) (cd "$2" && "$bin/pkunzip" "$1" >/dev/null) ;;
    ARC) (cd "$2" && "$bin/pkunarc" "$1" >/dev/null) ;;
    PAK) (cd "$2" && "$bin/pak" x "$1" . >/dev/null) ;;
  esac
}

# Same names (ignoring case), same bytes, same modification times.
same_tree() {  # expected actual what [nodates]
  local a b f g
  a=$(cd "$1" && ls | tr a-z A-Z | sort)
  b=$(cd "$2" && ls | tr a-z A-Z | sort)
  if [ "$a" != "$b" ]; then fail "$3: members differ: [$a] vs [$b]"; return; fi
  for f in "$1"/*; do
    [ -e "$f" ] || continue
    g=$(ls -d "$2"/* | awk -v n="${f##*/}" 'toupper(substr($0, length($0)-length(n)+1)) == toupper(n)' | head -1)
    cmp -s "$f" "$g" || fail "$3: ${f##*/} differs"
    # DOSBox cannot set a file's date from DOS.
    [ "${4:-}" = nodates ] || [ "$(stat -c %Y "$f")" = "$(stat -c %Y "$g")" ] || fail "$3: ${f##*/} date differs"
  done
  ok
}

# Column fields of a report row: name (1-14), before (15-22), after (23-30).
report_after() {  # report name
  awk -v n="$2" 'substr($0,1,14) ~ "^"n" *$" { s = substr($0,23,8); gsub(/ /, "", s); print s }' "$1"
}

run_tuck() {
  local area=$top/FILES work=$top/WORK ref=$top/REF
  # The area is named relative to the folder the script is started in.
  (cd "$top" && "$make_area" FILES "$testdata" "$bin") || fail "make_area.sh with a relative folder"
  mkdir -p "$work" "$ref"
  cp -p -r "$area" "$top/ORIG"
  declare -A size date
  for a in "$area"/*; do
    n=${a##*/}
    size[$n]=$(stat -c %s "$a"); date[$n]=$(stat -c %Y "$a")
    reference "C:\\FILES\\$n" "$ref/$n" || fail "reference extraction of $n"
  done
  for mask in '*.ZIP' '*.ARC'; do
    rm -f "$work"/*
    (cd "$work" && tuck "C:\\FILES\\$mask" /R </dev/null >"$top/screen.txt" 2>&1)
    grep -q 'Aborted' "$top/screen.txt" && fail "tuck $mask aborted: $(head -c 400 "$top/screen.txt")"
    # The report is a DOS file: its host name is upper case.
    cp "$work/TUCK.RPT" "$top/report-${mask#*.}.rpt" 2>/dev/null || fail "no report for $mask"
  done
  for a in "${!size[@]}"; do
    ext=${a##*.} base=${a%.*}
    [ "$ext" = PAK ] && continue
    new=$area/$base.ZIP rpt=$top/report-$ext.rpt
    after=$(report_after "$rpt" "$a")
    if [ -e "$area/$a" ] && cmp -s "$area/$a" "$top/ORIG/$a"; then
      # Kept: the new archive was not smaller.
      [ -n "$after" ] && [ "$after" -ge "${size[$a]}" ] || fail "$a: kept although after=$after < ${size[$a]}"
      ok
      continue
    fi
    [ "$ext" = ARC ] && [ -e "$area/$a" ] && fail "$a: replaced, but the ARC archive is still there"
    [ -e "$new" ] || { fail "$a: no $base.ZIP after the run"; continue; }
    cur=$(stat -c %s "$new")
    unzip -tqq "$new" >/dev/null 2>&1 || fail "$a: unzip -t fails on the result"
    7zz t "$new" >/dev/null 2>&1 || fail "$a: 7z t fails on the result"
    mkdir -p "$top/NEW/$a"
    (cd "$top/NEW/$a" && unzip -qq "$new") || fail "$a: unzip cannot extract the result"
    same_tree "$ref/$a" "$top/NEW/$a" "$a"
    [ "$(stat -c %Y "$new")" = "${date[$a]}" ] || fail "$a: the archive's date was not kept"
    [ "$after" = "$cur" ] || fail "$a: report says after=$after, disk says $cur"
    [ "$cur" -lt "${size[$a]}" ] || fail "$a: replaced by an archive that is not smaller"
    ok
  done
  [ ${#size[@]} -gt 0 ] || fail "empty file area"

  # Archives our extractors refuse stay as they were.
  if [ -n "$testdata" ]; then
    local rdir=$top/REFUSED n=0
    mkdir -p "$rdir"
    for v in "$testdata"/zip/*.zip "$testdata"/zip/*.ZIP; do
      [ -f "$v" ] || continue
      t=$(mktemp -d -p "$top"); cp "$v" "$t/V.ZIP"
      # tuck unpacks an archive with folders with -d: refused is what that refuses too.
      if ! (cd "$t" && DOS_DRIVES="C=$t" "$bin/pkunzip" -d V.ZIP >/dev/null 2>&1); then
        n=$((n+1)); cp -p "$v" "$rdir/$(printf 'BAD%02d.ZIP' $n)"
      fi
      rm -rf "$t"
    done
    if [ $n -gt 0 ]; then
      sum_before=$(cd "$rdir" && md5sum * | md5sum)
      rm -f "$work"/*
      (cd "$work" && tuck 'C:\REFUSED\*.ZIP' /R </dev/null >"$top/screen.txt" 2>&1)
      [ "$(cd "$rdir" && md5sum * | md5sum)" = "$sum_before" ] || fail "a refused archive was changed"
      # Each is passed over with its reason; the run goes on to the report.
      grep -qE 'Aborted|^Error ' "$top/screen.txt" && fail "tuck stopped at a refused archive"
      for f in "$rdir"/*; do
        b=$(stat -c %s "$f") a=$(report_after "$work/TUCK.RPT" "${f##*/}")
        [ "$a" = "$b" ] || fail "${f##*/}: refused, but the report shows after=$a, before=$b"
      done
      [ "$(grep -c 'is left as it was' "$top/screen.txt")" = $((2 * n)) ] ||
        fail "not every refused archive is named"
      [ "$(sed -n '/ saved /,$p' "$top/screen.txt" | grep -c 'is left as it was')" = "$n" ] ||
        fail "the refused archives are not named again after the report"
      ok
    fi
  fi
}

run_molt() {
  local area=$top/DL ref=$top/REF
  "$make_area" "$area" "$testdata" "$bin"
  mkdir -p "$ref" "$top/M"
  printf '%s\r\n' "molt test settings" "" "" "" "" "" "" \
    "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" 'C:\MOLTWORK' > "$top/M/MOLT.DAT"
  declare -A date
  for a in "$area"/*; do
    n=${a##*/}; date[$n]=$(stat -c %Y "$a")
    reference "C:\\DL\\$n" "$ref/$n" || fail "reference extraction of $n"
  done
  cp -p -r "$area" "$top/DLD"; cp -p -r "$area" "$top/DLS"

  check_lzh() {  # original-name lzh-file dated?
    local a=$1 l=$2
    [ -e "$l" ] || { fail "$a: no ${l##*/}"; return; }
    lhasa t "$l" >/dev/null 2>&1 || fail "$a: lhasa t fails on ${l##*/}"
    mkdir -p "$top/X/$a"
    (cd "$top/X/$a" && lhasa xq "$l" >/dev/null 2>&1) || fail "$a: lhasa cannot extract ${l##*/}"
    same_tree "$ref/$a" "$top/X/$a" "$a"
    if [ "$3" = yes ]; then
      [ "$(stat -c %Y "$l")" = "${date[$a]}" ] || fail "$a: date not kept with T"
    fi
    rm -rf "$top/X/$a"
  }

  # T: dates kept, sources deleted, but for one that holds more than its
  # members (Debian's arc can leave the tail of an abandoned packing after the
  # end marker): that one is kept as it was, and the log says so.
  (cd "$top/M" && molt T 'C:\DL\*.*' </dev/null >"$top/screen.txt" 2>&1)
  for a in "${!date[@]}"; do
    if grep -qF "Keeping original file: C:\\DL\\$a"$'\r' "$top/M/MOLT.LOG"; then
      cmp -s "$area/$a" "$top/DLD/$a" || fail "$a: kept, but changed"
    else
      [ -e "$area/$a" ] && fail "$a: source not deleted"
    fi
    check_lzh "$a" "$area/${a%.*}.LZH" yes
  done
  # D: sources stay.
  (cd "$top/M" && molt D 'C:\DLD\*.*' </dev/null >"$top/screen.txt" 2>&1)
  for a in "${!date[@]}"; do
    [ -e "$top/DLD/$a" ] || fail "$a: source deleted with D"
    check_lzh "$a" "$top/DLD/${a%.*}.LZH" no
  done
  # Nothing of the user's written over: a program of the new name with S, an
  # LZH that already holds the source's names without it; both runs refused
  # before anything is unpacked, every byte kept.
  local first twin
  first=$(cd "$top/DLD" && ls | grep -v '\.LZH$' | head -n 1)
  mkdir -p "$top/DLT"
  cp -p "$top/DLD/$first" "$top/DLT/TWIN.${first##*.}"
  cp -p "$top/DLD/${first%.*}.LZH" "$top/DLT/TWIN.LZH"
  printf 'the user own program' > "$top/DLT/TWIN.EXE"
  twin=$(cd "$top/DLT" && md5sum * | md5sum)
  for opts in S D; do
    (cd "$top/M" && molt $opts 'C:\DLT\*.*' </dev/null >"$top/screen.txt" 2>&1)
    grep -q 'no more work to be done' "$top/screen.txt" || fail "$first: run $opts over a twin not refused"
    [ "$(cd "$top/DLT" && md5sum * | md5sum)" = "$twin" ] || fail "$first: run $opts changed the user's files"
    [ -e "$top/MOLTWORK" ] && fail "$first: run $opts left its work directory"
    ok
  done
  # S: self-extracting DOS programs. lhasa reads the archive in each; DOSBox
  # runs them all in one start, and each restores the files on its own.
  (cd "$top/M" && molt S 'C:\DLS\*.*' </dev/null >"$top/screen.txt" 2>&1)
  local sx=$top/SX i=0
  declare -A run
  mkdir -p "$sx"
  printf '@ECHO OFF\r\n' > "$sx/RUN.BAT"
  for a in "${!date[@]}"; do
    exe=$top/DLS/${a%.*}.EXE
    [ -e "$exe" ] || { fail "$a: no self-extracting program"; continue; }
    [ -e "$top/DLS/${a%.*}.LZH" ] && fail "$a: the LZH stayed beside the program"
    check_lzh "$a" "$exe" no
    i=$((i + 1)); run[$i]=$a
    mkdir "$sx/D$i"; cp "$exe" "$sx/P$i.EXE"
    printf 'CD \\D%d\r\n..\\P%d.EXE <NUL >\\O%d.TXT\r\nIF ERRORLEVEL 1 GOTO F%d\r\nECHO ok>\\E%d.TXT\r\n:F%d\r\nCD \\\r\n' \
      $i $i $i $i $i $i >> "$sx/RUN.BAT"
  done
  printf 'EXIT\r\n' >> "$sx/RUN.BAT"
  if command -v dosbox >/dev/null; then
    printf '[cpu]\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n' > "$sx/.conf"
    (cd "$sx" && HOME=$sx SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
      dosbox -conf .conf -c "mount c \"$sx\"" -c 'c:' -c 'RUN.BAT' >/dev/null 2>&1) || fail "DOSBox did not finish"
    for i in "${!run[@]}"; do
      a=${run[$i]}
      grep -q ok "$sx/E$i.TXT" 2>/dev/null || { fail "$a: the program fails in DOS: $(cat "$sx/O$i.TXT")"; continue; }
      same_tree "$ref/$a" "$sx/D$i" "$a (run in DOS)" nodates
    done
  else
    echo "note: dosbox absent: the self-extracting programs are not run"
  fi
  grep -q . "$top/M/MOLT.LOG" || fail "no log written"
}

case $job in
  tuck) run_tuck ;;
  molt) run_molt ;;
esac
echo "$checks passed, $failures failed"
[ $failures -eq 0 ]
