#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole benchmark in one command: installs what it needs, builds the
# bench preset, makes the pages (once), and prints the table.
#
#   bash bench/run.sh [faxbench options...]     e.g. --only text-1,noise --coding g4
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
# The pages are made once, and again whenever the generator changes.
stamp=$(sha1sum bench/make-pages.sh | cut -d' ' -f1)
[ "$(cat build/bench-pages/.made-by 2>/dev/null)" = "$stamp" ] ||
  { bash bench/make-pages.sh build/bench-pages && echo "$stamp" >build/bench-pages/.made-by; }
exec build/bench/bench/faxbench --pages build/bench-pages "$@"
