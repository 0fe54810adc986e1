#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line coverage of decode/ and encode/ from the fuzz inputs: builds the fuzz
# targets with clang's source-based coverage (no sanitizers; the build makes
# the seeds too), runs each target once over its seeds and over what the
# last fuzz run grew (build/fuzz/runs/<target>/corpus/, if there), and prints
# llvm-cov's report for the two folders. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz-coverage
flags="-fprofile-instr-generate -fcoverage-mapping -fsanitize=fuzzer-no-link"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DFAXCODEC_BUILD_FUZZ=ON -DFAXCODEC_BUILD_TESTS=OFF -DFAXCODEC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"

targets=(fuzz_load_g3_1d fuzz_load_g3_2d fuzz_load_g4 fuzz_load_tiled fuzz_round_trip fuzz_libtiff_diff)
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/$t" ] || continue
  dirs=("$build/fuzz/seeds/$t")
  [ -d "build/fuzz/runs/$t/corpus" ] && dirs+=("build/fuzz/runs/$t/corpus")
  LLVM_PROFILE_FILE="$build/profiles/$t.profraw" "$build/fuzz/$t" -runs=0 "${dirs[@]}" >"$build/profiles/$t.log" 2>&1
  objects+=(-object "$build/fuzz/$t")
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/all.profdata"
llvm-cov report -instr-profile="$build/profiles/all.profdata" "${objects[@]:1}" decode/ encode/ | tee "$build/report.txt"
