#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite: the default build, the sanitizer build and the 32-bit
# build, each with every test. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { echo; echo "=== $* ==="; }

step "default build"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --preset asan

step "32-bit x86 build (record offsets checked at compile time)"
cmake --preset m32
cmake --build --preset m32 -j "$jobs"
ctest --preset m32

# The fuzz stage makes the same inputs on every run (a fixed seed and count),
# so that the suite's verdict does not depend on luck; `make fuzz` explores.
export FAX_FUZZ_SEED=${FAX_FUZZ_SEED:-1}
export FAX_FUZZ_RUNS=${FAX_FUZZ_RUNS:-20000}
export FAX_FUZZ_SECONDS=${FAX_FUZZ_SECONDS:-300}  # a bound only; the count ends each run

for extra in scripts/test-extra-*.sh; do
  [ -e "$extra" ] || continue
  step "$(basename "$extra" .sh)"
  bash "$extra"
done

echo
echo "all test stages passed"
