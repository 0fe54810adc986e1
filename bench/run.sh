#!/usr/bin/env bash
# The whole benchmark in one command: installs what it needs, builds the
# bench preset, makes the pages (once), and prints the table.
#
#   bash bench/run.sh [faxbench options...]     e.g. --only text-1,noise --coding g4
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
[ -f build/bench-pages/wide-diffusion-10240.pbm ] || bash bench/make-pages.sh build/bench-pages
exec build/bench/bench/faxbench --pages build/bench-pages "$@"
