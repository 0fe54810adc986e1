#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The probe against the decode it prepares, in one run: the library
# (faxprobebench: faxcodec_probe with nothing given against
# faxcodec_decode_image with the settings it found) and the CLI (`faxcodec
# decode` of a raw stream with nothing given against the same with --coding
# and --width), each with glibc's default heap and with
# MALLOC_TRIM_THRESHOLD_=65536 (Dask's worker setting, which hands freed
# memory back at once, so every fresh block costs page faults). Goal: the
# probe at most 2x the decode, in every row.
#
#   bash bench/probe.sh [--no-build] [BUILD-DIR]     (default: build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
if [ "${1:-}" = "--no-build" ]; then shift; else
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j 6 --target faxprobebench faxcodec_cli >/dev/null 2>&1 ||
    cmake --build --preset bench -j 6 >/dev/null
fi
build=${1:-$build}
bench=$build/bench/faxprobebench
cli=$build/tools/faxcodec
[ -x "$bench" ] && [ -x "$cli" ] || { echo "probe.sh: $bench or $cli is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/faxprobe.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp samples/fax-page.g4 samples/fax-page.g3-1d samples/fax-page.g3-2d "$work/"
# The same page as rows without EOLs, as MH-RLE, and cut at 40%.
"$cli" decode --coding g4 --width 1728 samples/fax-page.g4 -o "$work/page.pbm"
"$cli" encode --coding g3-1d --no-eol "$work/page.pbm" -o "$work/fax-page-no-eol.g3"
"$cli" encode --coding mh-rle "$work/page.pbm" -o "$work/fax-page.mh-rle"
size=$(stat -c %s samples/fax-page.g4)
head -c $((size * 4 / 10)) samples/fax-page.g4 >"$work/fax-page-cut40.g4"
streams=("$work/fax-page.g4" "$work/fax-page.g3-1d" "$work/fax-page.g3-2d" "$work/fax-page-no-eol.g3"
         "$work/fax-page.mh-rle" "$work/fax-page-cut40.g4")

for trim in unset 65536; do
  if [ "$trim" = unset ]; then env -u MALLOC_TRIM_THRESHOLD_ "$bench" "${streams[@]}"
  else MALLOC_TRIM_THRESHOLD_=$trim "$bench" "${streams[@]}"; fi
  echo
done

# The CLI: wall time per call, the best of three batches of N calls.
calls=50
cli_batch() {  # STREAM [OPTIONS...]: ms per call
  local stream=$1; shift
  local best=""
  for _ in 1 2 3; do
    local t0 t1 ms
    t0=$(date +%s%N)
    for ((i = 0; i < calls; i++)); do "$cli" decode "$@" "$stream" -o "$work/out.pbm" 2>/dev/null || true; done
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / calls / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}
echo "CLI: faxcodec decode to PBM, ms per call (best of 3 x $calls), given = --coding and --width (and the row layout)"
echo
printf '| %-22s | %-16s | %8s | %8s | %6s |\n' stream MALLOC_TRIM given probed ratio
printf '|%s|%s|%s|%s|%s|\n' ------------------------ ------------------ ---------- ---------- --------
for stream in "${streams[@]}"; do
  name=$(basename "$stream")
  case "$name" in
    *.g4) given=(--coding g4 --width 1728) ;;
    *-no-eol.g3) given=(--coding g3-1d --width 1728 --no-eol) ;;
    *.g3-1d) given=(--coding g3-1d --width 1728) ;;
    *.g3-2d) given=(--coding g3-2d --width 1728) ;;
    *.mh-rle) given=(--coding mh-rle --width 1728) ;;
  esac
  for trim in unset 65536; do
    if [ "$trim" = unset ]; then unset MALLOC_TRIM_THRESHOLD_; else export MALLOC_TRIM_THRESHOLD_=$trim; fi
    g=$(cli_batch "$stream" "${given[@]}")
    p=$(cli_batch "$stream")
    printf '| %-22s | %-16s | %8s | %8s | %5.2fx |\n' "$name" "$trim" "$g" "$p" "$(echo "$p / $g" | bc -l)"
  done
done
unset MALLOC_TRIM_THRESHOLD_

# 200 Group 4 pages in one call (one job), given against probed.
mkdir -p "$work/many" "$work/many-out"
for ((i = 0; i < 200; i++)); do ln -s "$work/fax-page.g4" "$work/many/p$(printf %03d "$i").g4"; done
many_batch() {  # [OPTIONS...]: seconds, the best of three
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s%N)
    "$cli" decode --jobs 1 "$@" -o "$work/many-out/" "$work"/many/*.g4 >/dev/null
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}
echo
echo "CLI: 200 G4 pages in one faxcodec decode call (--jobs 1, to PBM), seconds (best of 3)"
echo
printf '| %-16s | %8s | %8s | %6s |\n' MALLOC_TRIM given probed ratio
printf '|%s|%s|%s|%s|\n' ------------------ ---------- ---------- --------
for trim in unset 65536; do
  if [ "$trim" = unset ]; then unset MALLOC_TRIM_THRESHOLD_; else export MALLOC_TRIM_THRESHOLD_=$trim; fi
  g=$(many_batch --coding g4 --width 1728)
  p=$(many_batch)
  printf '| %-16s | %8s | %8s | %5.2fx |\n' "$trim" "$g" "$p" "$(echo "$p / $g" | bc -l)"
done
unset MALLOC_TRIM_THRESHOLD_
