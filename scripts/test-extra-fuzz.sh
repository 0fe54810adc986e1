#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzz stage: builds the libFuzzer targets (the `fuzz` preset: clang,
# ASan+UBSan; the build also makes the seed inputs under
# build/fuzz/fuzz/seeds/), replays every regression input through its
# target, then runs each target from its seeds for a bounded time. Fails on
# any crash, sanitizer report, leak, timeout or broken promise.
#
#   FAX_FUZZ_SECONDS   seconds per target (default 60)
#   FAX_FUZZ_PARALLEL  targets run at once (default: half the cores, at most 8)
#   FAX_FUZZ_KEEP      1: go on from the inputs an earlier run grew
#                      (build/fuzz/runs/<target>/corpus) instead of starting afresh
#   FAX_FUZZ_TARGETS   the targets to run (default: all of them)
#   FAX_FUZZ_SEED      a fixed seed: each target then makes a fixed number of
#                      inputs from it (its own count below, about 20 s of
#                      work on one idle core), so the run is the same every
#                      time and its verdict does not depend on the machine's
#                      load. The test suite runs so; `make fuzz` explores afresh.
#   FAX_FUZZ_RUNS      with FAX_FUZZ_SEED: that many inputs for every target
#                      instead (the round trip a quarter as many).
# With a fixed count FAX_FUZZ_SECONDS is only a guard against a hang: a target
# that it stops before its count fails the stage.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FAX_FUZZ_SECONDS:-60}
cores=$(nproc)
half=$(( cores / 2 > 0 ? cores / 2 : 1 ))
parallel=${FAX_FUZZ_PARALLEL:-$(( half < 8 ? half : 8 ))}
keep=${FAX_FUZZ_KEEP:-0}
# With a fixed seed: the inputs each target makes. The counts are set from
# each target's speed (inputs a second on one core of a 15-core machine:
# load_g3_1d 390, load_g3_2d 830, load_g4 350, load_tiled 4000, round_trip
# 160, libtiff_diff 690, api_g3_1d 310, api_g3_2d 370, api_g4 260, the API
# targets probing too), so that a 2-core machine under load still finishes
# each well within the guard.
fixed_runs() {
  if [ -n "${FAX_FUZZ_RUNS:-}" ]; then
    local runs=$FAX_FUZZ_RUNS
    [ "$1" = fuzz_round_trip ] && runs=$(( runs / 4 > 0 ? runs / 4 : 1 ))
    echo "$runs"
    return
  fi
  case "$1" in
    fuzz_load_g3_1d) echo 8000 ;;
    fuzz_load_g3_2d) echo 16000 ;;
    fuzz_load_g4) echo 7000 ;;
    fuzz_load_tiled) echo 20000 ;;
    fuzz_round_trip) echo 3000 ;;
    fuzz_libtiff_diff) echo 12000 ;;
    fuzz_api_g3_1d) echo 7000 ;;
    fuzz_api_g3_2d) echo 8000 ;;
    fuzz_api_g4) echo 5000 ;;
    *) echo 5000 ;;
  esac
}
fixed_args() {
  [ -n "${FAX_FUZZ_SEED:-}" ] || return 0
  echo "-seed=$FAX_FUZZ_SEED -runs=$(fixed_runs "$1")"
}
bin=build/fuzz/fuzz
seeds=$bin/seeds
runs=build/fuzz/runs

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(( cores < 8 ? cores : 8 ))"

# The libtiff target exists only where libtiff was found.
targets=()
for t in ${FAX_FUZZ_TARGETS:-fuzz_load_g3_1d fuzz_load_g3_2d fuzz_load_g4 fuzz_load_tiled fuzz_round_trip fuzz_libtiff_diff fuzz_api_g3_1d fuzz_api_g3_2d fuzz_api_g4}; do
  [ -x "$bin/$t" ] && targets+=("$t")
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Regression inputs first: each is run once by its target.
mkdir -p "$runs"
status=0
while IFS=$'\t' read -r file target _; do
  case "$file" in ''|'#'*) continue ;; esac
  [ -x "$bin/$target" ] || continue
  if ! "$bin/$target" "tests/regressions/$file" >"$runs/regression.log" 2>&1; then
    echo "regression input $file ($target) fails:"
    tail -n 30 "$runs/regression.log"
    status=1
  fi
done < tests/regressions/MANIFEST.tsv
[ "$status" -eq 0 ] || exit 1
echo "regression inputs: all pass"

# Each target for $seconds from its seeds (the ones made at build time and
# the committed snapshot under fuzz/corpus/); the inputs it grows go to
# build/fuzz/runs/<target>/corpus.
run_target() {
  local t=$1 dir=$runs/$1
  if [ "$keep" = 1 ]; then
    rm -rf "$dir/artifacts" "$dir/log" "$dir/status"
  else
    rm -rf "$dir"
  fi
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # The plain API's targets read the strip loaders' inputs: their seeds too.
  local seed_name=${t/fuzz_api_/fuzz_load_}
  local fixed
  read -r -a fixed <<<"$(fixed_args "$t")"
  if "$bin/$t" "${fixed[@]}" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$seeds/$seed_name" "fuzz/corpus/$seed_name" >"$dir/log" 2>&1; then
    echo "ok"   >"$dir/status"
  else
    echo "fail" >"$dir/status"
  fi
}

running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  dir=$runs/$t
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 || true)
  took=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$dir/log" | grep -o '[0-9]* second' || echo "? second")
  if [ "$(cat "$dir/status" 2>/dev/null)" = "ok" ] && [ -n "${FAX_FUZZ_SEED:-}" ] && [ "$execs" != "$(fixed_runs "$t")" ]; then
    echo "$t: FAILED: the ${seconds}s guard stopped it after $execs of $(fixed_runs "$t") inputs" \
      "(a hang, or a machine far slower than the counts allow)"
    failed=1
  elif [ "$(cat "$dir/status" 2>/dev/null)" = "ok" ]; then
    fixed=$(fixed_args "$t")
    echo "$t: ${fixed:-${seconds}s}, $execs runs in ${took}s, $cov: nothing found"
  else
    echo "$t: FAILED ($execs runs); artifacts in $dir/artifacts:"
    ls "$dir/artifacts" || true
    grep -m 1 -E 'promise broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY' "$dir/log" || true
    tail -n 40 "$dir/log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || { echo "fuzz stage failed"; exit 1; }
echo "fuzz stage: all targets clean"
