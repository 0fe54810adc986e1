#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark program: built in its own (optimised) preset and run once on
# a small page it makes itself. This is a smoke run, not a timing: it checks
# that our decoder, libtiff and MuPDF all reproduce the page from our stream
# in every coding. The timed run is `bash bench/run.sh`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
cmake --preset bench
cmake --build --preset bench -j "$(nproc)"
build/bench/bench/faxbench --smoke
