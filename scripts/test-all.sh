#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: the default build, the sanitizer builds (clang, and
# GCC), the 32-bit build, each with every test, then every
# scripts/test-extra-*.sh stage. Stops at the first failure; each stage's
# time is printed as it ends and all of them at the end, with the routes the
# 32-bit stages took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export JOBS=$jobs

# A CI run must check the conformance corpus: under CI=true its absence fails
# the run here, before anything is built (the corpus tests fail too).
corpus=${FAXCODEC_CORPUS_DIR:-$(cd .. && pwd)/shared/corpus}
if [ ! -e "$corpus/MANIFEST.tsv" ]; then
  if [ "${CI:-}" = true ]; then
    echo "test-all: no conformance corpus at $corpus (CI=true needs it beside the checkout)" >&2
    exit 1
  fi
  echo "test-all: no conformance corpus at $corpus: the corpus tests skip"
fi

summary=()
stage_name=""
stage_start=0
suite_start=$(date +%s)
step() {
  end_step
  stage_name=$*
  stage_start=$(date +%s)
  echo
  echo "=== $stage_name ==="
}
end_step() {
  [ -n "$stage_name" ] || return 0
  local took=$(( $(date +%s) - stage_start ))
  echo "=== $stage_name: ${took}s ==="
  summary+=("$(printf '%6ss  %s' "$took" "$stage_name")")
  stage_name=""
}
report() {
  end_step
  echo
  echo "stage times:"
  printf '%s\n' "${summary[@]}"
  printf '%6ss  in all\n' "$(( $(date +%s) - suite_start ))"
}
trap report EXIT

# Each stage's output also goes to build/stages/NAME.log, which the summary
# reads for the routes the 32-bit stages took.
rm -rf build/stages
mkdir -p build/stages
run_logged() {
  local name=$1
  shift
  "$@" 2>&1 | tee "build/stages/$name.log"
}

step "default build"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

step "AddressSanitizer + UndefinedBehaviorSanitizer build (clang)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --preset asan

step "AddressSanitizer + UndefinedBehaviorSanitizer build (GCC)"
cmake --preset gcc-sanitize
cmake --build --preset gcc-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --preset gcc-sanitize

step "32-bit x86 build (record offsets checked at compile time)"
run_logged m32 bash scripts/test-m32.sh

# The fuzz stage makes the same inputs on every run (a fixed seed, and a
# fixed count per target), so that its verdict does not depend on luck or
# load; the time bound only guards against a hang. `make fuzz` explores.
export FAX_FUZZ_SEED=${FAX_FUZZ_SEED:-1}
export FAX_FUZZ_SECONDS=${FAX_FUZZ_SECONDS:-1800}

for extra in scripts/test-extra-*.sh; do
  [ -e "$extra" ] || continue
  name=$(basename "$extra" .sh)
  step "$name"
  run_logged "$name" bash "$extra"
done

end_step
echo
echo "32-bit routes taken:"
for log in build/stages/*.log; do
  grep -E '^x86-32 route:|^the Windows program' "$log" | sed "s|^|  $(basename "$log" .log): |" || true
done
echo
echo "all test stages passed"
