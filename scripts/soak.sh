#!/usr/bin/env bash
# Kills tuck, molt, lharc a and pkunzip at random moments on a small file area
# (and two molts at once on sources that share base names: "pairs"),
# runs each again as a user would (clearing the work folder an interrupted run
# leaves, as the refusals ask), and counts what a kill cost:
#   scripts/soak.sh [KILLS] [BIN]
# KILLS per program (200 unless given), BIN the built programs (build/bin).
# Half the kills hit the program alone, half its whole process group. Printed
# per program: the members of a source found in no archive or file of the area
# after the rerun (must be 0), names the user had that were missing just after
# a kill (must be 0), hidden entries left after the rerun (must be 0), and
# sources that the rerun did not finish (for pairs, one source of each pair
# stays by design: the other's A.TXT is in PN.LZH already). Not part of ctest:
# it takes minutes.
set -euo pipefail
kills=${1:-200}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${2:-$here/../build/bin}" && pwd)
for p in tuck molt lharc pkunzip pkzip arce command; do
  [ -x "$bin/$p" ] || { echo "soak: $bin/$p is missing; build first" >&2; exit 2; }
done
for t in zip arc lhasa nomarch python3 setsid; do
  command -v "$t" >/dev/null || { echo "soak: $t is needed (scripts/setup.sh)" >&2; exit 2; }
done
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT

# What an area holds, member by member: "ARCHIVE NAME SHA" lines for every
# member of every archive, "- NAME SHA" for every plain file, "hidden NAME" for
# every entry whose name begins with a dot. Reads with independent tools.
cat > "$top/members.py" <<'EOF'
import hashlib, os, subprocess, sys, tempfile, zipfile
def sha(b): return hashlib.sha256(b).hexdigest()[:16]
def extracted(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = []
    for n in sorted(os.listdir(cwd)):
        with open(os.path.join(cwd, n), 'rb') as f: out.append((n.upper(), sha(f.read())))
    return out
for folder in sys.argv[1:]:
    for n in sorted(os.listdir(folder)):
        p = os.path.join(folder, n)
        if n.startswith('.'):
            print('hidden', n); continue
        if not os.path.isfile(p): continue
        up = n.upper()
        members = []
        try:
            if up.endswith('.ZIP'):
                with zipfile.ZipFile(p) as z:
                    members = [(i.filename.upper(), sha(z.read(i))) for i in z.infolist()]
            elif up.endswith('.LZH'):
                with tempfile.TemporaryDirectory() as t:
                    members = extracted(['lhasa', 'xqf', p], t)
            elif up.endswith('.ARC'):
                with tempfile.TemporaryDirectory() as t:
                    members = extracted(['nomarch', '-U', p], t)
        except Exception:
            members = []
        for m, h in members: print(up, m, h)
        with open(p, 'rb') as f: print('-', up, sha(f.read()))
EOF

# The area every round starts from: FILES with three ZIP and two ARC archives
# of distinct members, X.LZH and W with files to add to it, BIG.ZIP and OUT
# with an old file of each of its 300 members' names for pkunzip to replace.
tpl=$top/template
mkdir -p "$tpl/FILES" "$tpl/WORK" "$tpl/W" "$tpl/OUT" "$top/src"
( cd "$top/src"
  for k in 1 2 3 4 5; do
    seq $((k * 100000)) $((k * 100000 + 9000)) > "M${k}A.TXT"
    head -c 20000 /dev/urandom > "M${k}B.DAT"
    tr '0-9' 'a-j' < "M${k}A.TXT" > "M${k}C.TXT"
  done
  zip -q -1 -X "$tpl/FILES/Z1.ZIP" M1*; zip -q -1 -X "$tpl/FILES/Z2.ZIP" M2*
  zip -q -0 -X "$tpl/FILES/Z3.ZIP" M3*
  arc aq "$tpl/FILES/B01.ARC" M4* >/dev/null; arc aq "$tpl/FILES/B02.ARC" M5* >/dev/null
  for k in 1 2 3 4 5 6; do seq $((k * 7)) 3 $((k * 50000)) > "$tpl/W/N${k}.TXT"; done
  for k in $(seq 1 300); do printf 'member %d\n' "$k" > "F$k.TXT"; done
  zip -q -1 -X "$tpl/BIG.ZIP" F*.TXT
  for k in $(seq 1 300); do printf 'the old file %d\n' "$k" > "$tpl/OUT/F$k.TXT"; done
)
printf '%s\r\n' "MOLT.DAT" "" "" "" "" "" "" "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" \
  'C:\MOLTWORK' > "$tpl/MOLT.DAT"
# PAIRS: PN.ARC and PN.ZIP, both with an A.TXT of their own, for two molts at
# once (each from its own folder, with its own work directory).
mkdir -p "$tpl/PAIRS" "$tpl/M1" "$tpl/M2"
( cd "$top/src"
  for k in 1 2 3 4; do
    mkdir -p "a$k" "z$k"
    seq $((k * 3000)) $((k * 3000 + 20000)) > "a$k/A.TXT"; seq 1 $((k * 4000)) > "a$k/B$k.TXT"
    seq $((k * 5000)) 2 $((k * 5000 + 40000)) > "z$k/A.TXT"; seq 7 $((k * 4000)) > "z$k/C$k.TXT"
    ( cd "a$k" && arc aq "$tpl/PAIRS/P$k.ARC" ./* >/dev/null )
    ( cd "z$k" && zip -q -1 -X "$tpl/PAIRS/P$k.ZIP" ./* )
  done
)
for m in 1 2; do
  printf '%s\r\n' "MOLT.DAT" "" "" "" "" "" "" "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" \
    "C:\\MOLTW$m" > "$tpl/M$m/MOLT.DAT"
done
# X.LZH holds N1-N3; lharc a adds N4-N6 from W.
mkdir -p "$tpl/OLDLZH"
for k in 1 2 3; do mv "$tpl/W/N$k.TXT" "$tpl/OLDLZH/"; done
( cd "$tpl" && DOS_DRIVES="C=$tpl" "$bin/lharc" a 'C:\X' 'C:\OLDLZH\*.*' >/dev/null )
rm -rf "$tpl/OLDLZH"

# Each program's job on an area, run in the area's root with drive C there.
job() {  # tool area
  local area=$2
  case $1 in
    tuck) cd "$area/WORK" && DOS_DRIVES="C=$area" exec "$bin/tuck" 'C:\FILES\*.ARC' ;;
    tuckzip) cd "$area/WORK" && DOS_DRIVES="C=$area" exec "$bin/tuck" 'C:\FILES\*.ZIP' ;;
    molt) cd "$area" && DOS_DRIVES="C=$area" exec "$bin/molt" 'C:\FILES\*.*' ;;
    lharc) cd "$area" && DOS_DRIVES="C=$area" exec "$bin/lharc" a 'C:\X' 'C:\W\*.*' ;;
    pkunzip) cd "$area" && DOS_DRIVES="C=$area" exec "$bin/pkunzip" 'C:\BIG.ZIP' 'C:\OUT' ;;
    pairs) export DOS_DRIVES="C=$area"
           ( cd "$area/M1" && exec "$bin/molt" 'C:\PAIRS\*.ARC' ) &
           ( cd "$area/M2" && exec "$bin/molt" 'C:\PAIRS\*.ZIP' ) &
           wait ;;
    pairs-again) export DOS_DRIVES="C=$area"
           ( cd "$area/M1" && "$bin/molt" 'C:\PAIRS\*.ARC' ); cd "$area/M2" && exec "$bin/molt" 'C:\PAIRS\*.ZIP' ;;
  esac
}

# The folders each program writes into, where leftovers would be.
folders() {  # tool area
  case $1 in
    tuck|tuckzip) echo "$2/FILES $2/WORK" ;;
    molt) echo "$2/FILES $2" ;;
    lharc) echo "$2" ;;
    pkunzip) echo "$2/OUT" ;;
    pairs) echo "$2/PAIRS $2/M1 $2/M2 $2" ;;
  esac
}

# Sources whose members must be found somewhere, and names that must never go
# missing: "NAME SHA" member lines, and plain names.
expect_members() {  # tool
  case $1 in
    tuck|tuckzip|molt) python3 "$top/members.py" "$tpl/FILES" | awk '$1 != "-" && $1 != "hidden" {print $2, $3}' ;;
    pairs) python3 "$top/members.py" "$tpl/PAIRS" | awk '$1 != "-" && $1 != "hidden" {print $2, $3}' ;;
    lharc) python3 "$top/members.py" "$tpl" | awk '$1 == "X.LZH" {print $2, $3}'
           python3 "$top/members.py" "$tpl/W" | awk '$1 == "-" {print $2, $3}' ;;
    pkunzip) python3 "$top/members.py" "$tpl" | awk '$1 == "BIG.ZIP" {print $2, $3}' ;;
  esac
}
kept_names() {  # tool: names the program replaces in place, never deletes
  case $1 in
    tuck) ;;
    tuckzip) ls "$tpl/FILES" | grep '\.ZIP$' | sed 's#^#FILES/#' ;;
    molt) ;;
    lharc) echo X.LZH ;;
    pkunzip) ls "$tpl/OUT" | sed 's#^#OUT/#' ;;
  esac
}

full_time_ms() {  # tool
  local area=$top/time-$1
  rm -rf "$area"; cp -a "$tpl" "$area"
  local t0 t1
  t0=$(date +%s%N)
  ( job "$1" "$area" ) </dev/null >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  rm -rf "$area"
  echo $(( (t1 - t0) / 1000000 ))
}

soak() {  # tool
  local tool=$1 area=$top/area-$1 span lost=0 missing=0 hidden=0 unfinished=0 i
  span=$(full_time_ms "$tool")
  span=$(( span * 12 / 10 + 1 ))
  expect_members "$tool" | sort -u > "$top/expect-$tool"
  [ -s "$top/expect-$tool" ] || { echo "soak: no members to look for ($tool)" >&2; exit 2; }
  kept_names "$tool" > "$top/kept-$tool"
  for i in $(seq 1 "$kills"); do
    rm -rf "$area"; cp -a "$tpl" "$area"
    local delay=$(( RANDOM * 32768 + RANDOM )); delay=$(( delay % span ))
    setsid bash -c "$(declare -f job); bin='$bin'; job $tool '$area'" </dev/null >/dev/null 2>&1 &
    local pid=$!
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    if [ $((i % 2)) -eq 0 ]; then kill -KILL -- -"$pid" 2>/dev/null || true
    else kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
    # A program killed alone leaves its children running (in groups of their
    # own, but in its session): the rerun waits for them, as a user would.
    while [ -n "$(ps -o pid= -s "$pid" 2>/dev/null)" ]; do sleep 0.02; done
    while read -r name; do
      [ -e "$area/$name" ] || missing=$((missing + 1))
    done < "$top/kept-$tool"
    # The rerun, as a user would after an interrupted run.
    rm -rf "$area/WORK"/* "$area/MOLTWORK" "$area/MOLTW1" "$area/MOLTW2"
    local again=$tool
    [ "$tool" = pairs ] && again=pairs-again
    ( job "$again" "$area" ) </dev/null >/dev/null 2>&1 || true
    # shellcheck disable=SC2046
    python3 "$top/members.py" $(folders "$tool" "$area") > "$top/now-$tool"
    hidden=$(( hidden + $(grep -c '^hidden ' "$top/now-$tool" || true) ))
    awk '$1 != "hidden" {print $2, $3}' "$top/now-$tool" | sort -u > "$top/found-$tool"
    lost=$(( lost + $(comm -23 "$top/expect-$tool" "$top/found-$tool" | wc -l) ))
    case $tool in
      tuck) ls "$area/FILES" | grep -q '\.ARC$' && unfinished=$((unfinished + 1)) ;;
      molt) ls "$area/FILES" | grep -q '\.\(ARC\|ZIP\)$' && unfinished=$((unfinished + 1)) ;;
      pairs) unfinished=$((unfinished + $(ls "$area/PAIRS" | grep -c '\.\(ARC\|ZIP\)$' || true))) ;;
      *) ;;
    esac
  done
  rm -rf "$area"
  printf '%-8s kills %4d  run %5d ms  members %3d  lost members %d  names missing %d  hidden after rerun %d  unfinished %d\n' \
    "$tool" "$kills" "$((span * 10 / 12))" "$(wc -l < "$top/expect-$tool")" "$lost" "$missing" "$hidden" "$unfinished"
}

start=$(date +%s)
for tool in tuck tuckzip molt lharc pkunzip pairs; do
  soak "$tool" > "$top/result-$tool" &
done
wait
cat "$top"/result-tuck "$top"/result-tuckzip "$top"/result-molt "$top"/result-lharc "$top"/result-pkunzip \
  "$top"/result-pairs
echo "soak: $(( $(date +%s) - start )) s"
