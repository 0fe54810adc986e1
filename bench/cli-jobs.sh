#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Batch decoding with the faxcodec CLI on 1, 2, 4, 8 and all usable CPUs
# (those the process may run on, as nproc counts them): 200 Group 4
# pages (the benchmark's 1728-pixel pages, encoded once by the CLI itself and
# repeated) decoded to PBM in one `faxcodec decode --jobs N` call each, inputs
# and outputs in memory (/dev/shm when there is one). Prints pages/s and the
# speed-up over one job and per job (the goal: at least 0.8 for up to 8
# jobs on an otherwise idle machine); each figure is the best of three runs.
#
#   bash bench/cli-jobs.sh [PAGES-DIR] [FAXCODEC]
#       (default: build/bench-pages, build/bench/tools/faxcodec)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-build/bench-pages}
cli=${2:-build/bench/tools/faxcodec}
count=200
[ -x "$cli" ] || { echo "cli-jobs: $cli is missing (build the bench preset; the CLI is part of it)" >&2; exit 1; }
ls "$pages"/*.pbm >/dev/null 2>&1 || { echo "cli-jobs: no pages in $pages (bash bench/make-pages.sh)" >&2; exit 1; }

base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/faxbench-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/streams"

sources=()
for p in "$pages"/*.pbm; do
  case "$(basename "$p")" in wide-*) continue ;; esac
  sources+=("$p")
done
for p in "${sources[@]}"; do
  "$cli" encode --coding g4 "$p" -o "$work/streams/$(basename "$p" .pbm).g4"
done
streams=("$work"/streams/*.g4)
for ((i = 0; i < count; i++)); do
  ln -s "${streams[i % ${#streams[@]}]}" "$work/in/page-$(printf %03d "$i").g4"
done

# Seconds for one batch of all the pages with N jobs.
run() {
  rm -rf "$work/out"
  local t0 t1
  t0=$(date +%s.%N)
  "$cli" decode --coding g4 --width 1728 --height 2200 --format pbm --jobs "$1" -o "$work/out/" "$work"/in/*.g4 >/dev/null
  t1=$(date +%s.%N)
  [ "$(ls "$work/out" | wc -l)" -eq "$count" ] || { echo "cli-jobs: not every page was written" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

cores=$(nproc)
echo "faxcodec decode, $count G4 pages 1728 x 2200 (${#streams[@]} different pages), to PBM, best of 3"
printf '| jobs | seconds | pages/s | speed-up | per job |\n|--:|--:|--:|--:|--:|\n'
one=""
counts=(1 2 4 8)
[ "$cores" -gt 8 ] && counts+=("$cores")
for jobs in "${counts[@]}"; do
  [ "$jobs" -le "$cores" ] || continue
  best=""
  for _ in 1 2 3; do
    t=$(run "$jobs")
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  [ -z "$one" ] && one=$best
  awk -v j="$jobs" -v t="$best" -v n="$count" -v one="$one" \
    'BEGIN { printf "| %d | %.3f | %.0f | %.2f | %.2f |\n", j, t, n / t, one / t, one / t / j }'
done
