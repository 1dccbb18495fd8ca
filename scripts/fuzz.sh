#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each one for SECONDS (default 60), up
# to JOBS at once (default 4). A target that crashes is started again for the
# time left, so one run can keep several crash inputs. Crash inputs land in the
# target's corpus folder (or under $ARTIFACTS/TARGET when set), where the
# test build replays them; inputs that only add coverage stay in the build's
# scratch corpus. Ends with the runs and crashes of each target.
#
# With RUNS set, each target runs until it has executed that many inputs
# (SECONDS then only caps the time); WORKERS (default 1) splits each target's
# runs over that many processes sharing its scratch corpus, for slow targets.
#
# Usage: scripts/fuzz.sh [SECONDS] [JOBS] [PATTERN]   (PATTERN: grep -E on target names)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), ARTIFACTS, MAX_LEN, RUNS,
# WORKERS, FIRST (targets to start first), BUILD_JOBS (default: the
# processors, at most 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-4}
pattern=${3:-.}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (scripts/setup.sh)"; exit 1; }
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd "$build/fuzz" && ls *.corpus | sed 's/\.corpus$//' | grep -E "$pattern" || true)
[ -n "$targets" ] || { echo "fuzz.sh: no fuzz target matches $pattern"; exit 1; }
# shellcheck disable=SC2086
build_jobs=${BUILD_JOBS:-$(nproc)}
[ "$build_jobs" -le 8 ] || build_jobs=8
# shellcheck disable=SC2086
cmake --build "$build" -j "$build_jobs" --target $targets

mkdir -p "$build/fuzz/logs" "$build/fuzz/scratch"
workers=${WORKERS:-1}
[ "$workers" -ge 1 ] || workers=1
runs_goal=${RUNS:-0}
share=$(( (runs_goal + workers - 1) / workers ))
export build seconds share
# One process's share of a target: prints "TARGET RUNS CRASHES".
fuzz_one() {
  local t=$1 w=$2 corpus out scratch log start left runs=0 crashes=0 n limit
  corpus=$(cat "$build/fuzz/$t.corpus")
  out=${ARTIFACTS:+$ARTIFACTS/$t}
  out=${out:-$corpus}
  scratch=$build/fuzz/scratch/$t
  log=$build/fuzz/logs/$t.$w.log
  mkdir -p "$scratch" "$out"
  : >"$log"
  local seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  start=$(date +%s)
  while :; do
    left=$((seconds - ($(date +%s) - start)))
    [ "$left" -gt 0 ] || break
    limit=()
    if [ "$share" -gt 0 ]; then
      [ "$runs" -lt "$share" ] || break
      limit=(-runs=$((share - runs)))
    fi
    local ok=0
    "$build/bin/$t" -max_total_time="$left" "${limit[@]}" -timeout=20 -rss_limit_mb=2048 \
      ${MAX_LEN:+-max_len=$MAX_LEN} -print_final_stats=1 -artifact_prefix="$out/" \
      "$scratch" "${seeds[@]}" >"$log.run" 2>&1 || ok=$?
    cat "$log.run" >>"$log"
    n=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log.run" | tail -1 | grep -o '[0-9]*$' || true)
    runs=$((runs + ${n:-0}))
    [ "$ok" -ne 0 ] || break
    crashes=$((crashes + 1))
    [ "$crashes" -lt 20 ] || break
  done
  rm -f "$log.run"
  rmdir "$out" 2>/dev/null || true
  echo "$t $runs $crashes"
}
export -f fuzz_one
# The targets FIRST matches (grep -E) start before the others: a slow one
# started last would run on alone.
ordered=$( { echo "$targets" | grep -E "${FIRST:-^$}" || true; echo "$targets" | grep -vE "${FIRST:-^$}" || true; } )
for t in $ordered; do
  for w in $(seq 1 "$workers"); do echo "$t $w"; done
done | xargs -P "$jobs" -L1 bash -c 'fuzz_one "$0" "$1"' |
  awk -v logs="$build/fuzz/logs" '{ runs[$1] += $2; crashes[$1] += $3 }
    END { for (t in runs) printf "%-24s %12d runs %4d crashes  (%s/%s.*.log)\n", t, runs[t], crashes[t], logs, t }' |
  sort
