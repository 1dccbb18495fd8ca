#!/usr/bin/env bash
# The part of bench/job.sh run by --scale: see there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BUILD_DIR:-$root/build}/bin
[ -x "$bin/tuck" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200 2000 10000)
base=200 others=5000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C DOS_DRIVES="C=$work"
unset COMSPEC

# One tiny archive, copied under every name: the cost measured is the
# per-archive work, not compression.
mkdir "$work/one"
printf 'A small text file, packed on its own.\r\n' > "$work/one/READ.ME"
(cd "$work/one" && zip -q -1 -X ONE.ZIP READ.ME)
make_area() {  # folder archives other-files
  mkdir -p "$1"
  local i names=()
  for ((i = 1; i <= $2; i++)); do names+=("$1/$(printf 'Z%05d.ZIP' $i)"); done
  [ ${#names[@]} = 0 ] || tee "${names[@]}" <"$work/one/ONE.ZIP" >/dev/null
  for ((i = 1; i <= $3; i++)); do printf '%d\r\n' $i > "$1/$(printf 'F%05d.DAT' $i)"; done
  # Older than any change time the tools' tick rule waits for.
  touch -d '1994-05-06 07:08:10' "$1"/*
}
printf '%s\r\n' "bench settings" "" "" "" "" "" "" \
  "$bin/pkunpak" "$bin/pkunzip" "$bin/pak" "$bin/lharc" 'C:\MOLTWORK' > "$work/MOLT.DAT"

# Prints "wall_ms cpu_ms user_ms" for the command, children included (user:
# the programs' own work, without the kernel's).
measure() {
  local t0 t1 c0 c1 u0 u1 me=$BASHPID hz
  hz=$(getconf CLK_TCK)
  read -r c0 u0 < <(awk '{print $14+$15+$16+$17, $14+$16}' /proc/$me/stat)
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  read -r c1 u1 < <(awk '{print $14+$15+$16+$17, $14+$16}' /proc/$me/stat)
  echo "$(( (t1 - t0) / 1000000 )) $(( (c1 - c0) * 1000 / hz )) $(( (u1 - u0) * 1000 / hz ))"
}
run_tuck() {
  (cd "$work/TW" && PATH="$bin:$PATH" "$bin/tuck" "C:\\$1\\*.ZIP" </dev/null >/dev/null) ||
    echo "tuck failed on $1" >&2
}
run_molt() { (cd "$work" && PATH="$bin:$PATH" "$bin/molt" "C:\\$1\\*.ZIP" </dev/null >/dev/null); }

areas=()
for n in "${counts[@]}"; do areas+=("$n:0"); done
areas+=("$base:$others")
# Every area is made before any run: files deleted just before would make the
# file system slow to find inodes for new ones (ext4 passes over those freed
# lately), which would show as the tools' cost.
# A DOS name for each tool's copy of an area: T200, T10000, T200X.
area_name() { local x=""; [ "${2##*:}" = 0 ] || x=X; echo "${1:0:1}${2%%:*}$x" | tr a-z A-Z; }
for tool in tuck molt; do
  for a in "${areas[@]}"; do make_area "$work/$(area_name $tool "$a")" "${a%%:*}" "${a##*:}"; done
done
sleep 1  # the areas' own change times a tick behind

echo "processors: $(nproc), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-26s %8s %10s %10s %10s %8s %8s\n' tool area archives "wall ms/a" "cpu ms/a" "user ms/a" \
  ratio "user r."
declare -A first first_user
for tool in tuck molt; do
  for a in "${areas[@]}"; do
    n=${a%%:*} o=${a##*:}
    area=$(area_name $tool "$a")
    rm -rf "$work/TW" "$work/MOLTWORK" "$work/MOLT.LOG"
    mkdir "$work/TW"
    read -r wall cpu user < <(measure "run_$tool" "$area")
    # A run that stopped early would look fast: molt leaves one LZH an archive.
    if [ "$tool" = molt ]; then
      made=$(find "$work/$area" -maxdepth 1 -name '*.LZH' | wc -l)
      [ "$made" = "$n" ] || echo "molt converted only $made of $n archives" >&2
    fi
    wpa=$(echo "scale=1; $wall / $n" | bc)
    cpa=$(echo "scale=1; $cpu / $n" | bc)
    upa=$(echo "scale=1; $user / $n" | bc)
    [ -n "${first[$tool]:-}" ] || { first[$tool]=$cpa; first_user[$tool]=$upa; }
    ratio=$(echo "scale=2; $cpa / ${first[$tool]}" | bc)
    uratio=$(echo "scale=2; $upa / ${first_user[$tool]}" | bc)
    label="$n archives"
    [ "$o" = 0 ] || label="$n archives + $o files"
    printf '%-8s %-26s %8d %10s %10s %10s %8s %8s\n' "$tool" "$label" "$n" "$wpa" "$cpa" "$upa" \
      "$ratio" "$uratio"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(ratio, user r.: processor and user ms per archive against the first area of the same tool)"
