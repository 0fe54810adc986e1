#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole tool, as a user runs it, side by side with libtiff's tools in one
# run: start-up, a one-page decode, encoding to memory, a multi-page TIFF
# encode, and the pages of one 50-page file spread over --jobs N. Every
# figure is the fastest of several runs of the whole process (wall, and the
# CPU time of that run) with the median of its minor page faults, measured
# by bench/spawn_stats.c; the encode-to-memory row by bench/encode_faults.c.
# Inputs and outputs live in memory (/dev/shm when there is one).
#
#   bash bench/tool.sh [PAGES-DIR] [FAXCODEC]
#       (default: build/bench-pages, made by bench/make-pages.sh, and the
#        CLI of build/bench, else build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-build/bench-pages}
cli=${2:-}
if [ -z "$cli" ]; then
  cli=build/bench/tools/faxcodec
  [ -x "$cli" ] || cli=build/default/tools/faxcodec
fi
[ -x "$cli" ] || { echo "tool: $cli is missing (build the default or bench preset)" >&2; exit 1; }
api=$(dirname "$cli")/../api
ls "$api"/libfaxcodec.so >/dev/null 2>&1 || { echo "tool: no libfaxcodec.so beside $cli" >&2; exit 1; }
for p in text-1 text-2 text-3 text-4 dense-text diffusion; do
  [ -f "$pages/$p.pbm" ] || { echo "tool: no $pages/$p.pbm (bash bench/make-pages.sh $pages)" >&2; exit 1; }
done
for tool in tiffcp fax2tiff cc; do
  command -v "$tool" >/dev/null || { echo "tool: $tool is missing (bash scripts/install-deps.sh bench)" >&2; exit 1; }
done

base=/tmp
[ -d /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/faxbench-tool.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/spawn_stats" bench/spawn_stats.c
cc -O2 -Iinclude -o "$work/encode_faults" bench/encode_faults.c -L"$api" -lfaxcodec -Wl,-rpath,"$(cd "$api" && pwd)"
stats() { "$work/spawn_stats" "$@"; }

# The inputs: the bundled G4 page raw and as a one-page G4 TIFF; 50 pages
# (the benchmark's text pages in turn) as one G4 TIFF and as one TIFF of
# uncompressed 1-bit pictures.
"$cli" decode --coding g4 --width 1728 samples/fax-page.g4 -o "$work/page.tif"
texts=("$pages"/text-1.pbm "$pages"/text-2.pbm "$pages"/text-3.pbm "$pages"/text-4.pbm "$pages"/dense-text.pbm)
fifty=()
for ((i = 0; i < 50; i++)); do fifty+=("${texts[i % 5]}"); done
"$cli" encode --coding g4 "${fifty[@]}" -o "$work/doc50.tif"
tiffcp -c none "$work/doc50.tif" "$work/pictures50.tif"
mkdir -p "$work/out"

# "| what | wall ms | CPU ms | faults |" for one command.
row() {
  local what=$1 runs=$2
  shift 2
  read -r wall cpu faults < <(stats "$runs" "$@")
  printf '| %s | %.2f | %.2f | %d |\n' "$what" "$wall" "$cpu" "$faults"
  last_wall=$wall
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "## Start-up and one page ($(nproc) CPUs usable, load $(cut -d' ' -f1 /proc/loadavg))"
echo
echo "| command | wall ms | CPU ms | page faults |"
echo "|---|--:|--:|--:|"
row "faxcodec --version (goal: under 3 ms, 300 faults)" 200 "$cli" --version
row "faxcodec decode page.tif -o page.pbm (G4 TIFF, 1728 x 2292)" 100 "$cli" decode "$work/page.tif" -o "$work/out/page.pbm"
ours_tif=$last_wall
row "faxcodec decode --coding g4 --width 1728 page.g4 -o page.pbm" 100 "$cli" decode --coding g4 --width 1728 samples/fax-page.g4 -o "$work/out/page.pbm"
ours_raw=$last_wall
row "tiffcp -c none page.tif out.tif (peer)" 100 tiffcp -c none "$work/page.tif" "$work/out/page-none.tif"
peer_tif=$last_wall
row "fax2tiff -4 -X 1728 page.g4 (peer: decodes and re-codes)" 100 fax2tiff -4 -X 1728 -o "$work/out/page-fax2tiff.tif" samples/fax-page.g4
echo
echo "One-page decode over tiffcp -c none (goal: at most 1.00): TIFF in $(ratio "$ours_tif" "$peer_tif"), raw in $(ratio "$ours_raw" "$peer_tif")"
echo

echo "## Encoding to memory (faxcodec_encode, then faxcodec_encode_into a kept buffer)"
echo
echo "| page, coding | output bytes | output pages | faults, first call | ms | faults, buffer reused | ms |"
echo "|---|--:|--:|--:|--:|--:|--:|"
for page_coding in "diffusion g3-1d" "diffusion g4" "text-1 g4"; do
  set -- $page_coding
  read -r bytes opages first first_ms reused reused_ms < <("$work/encode_faults" "$pages/$1.pbm" "$2" 15)
  printf '| %s, %s | %d | %d | %d | %.2f | %d | %.2f |\n' "$1" "$2" "$bytes" "$opages" "$first" "$first_ms" "$reused" "$reused_ms"
done
echo

echo "## Multi-page TIFF encode: 50 uncompressed 1-bit pages to one CCITT TIFF"
echo
echo "| command | wall ms | CPU ms | page faults |"
echo "|---|--:|--:|--:|"
for coding in "g4 g4" "g3-2d g3:2d"; do
  set -- $coding
  row "faxcodec encode --jobs 1 --coding $1" 5 "$cli" encode --jobs 1 --coding "$1" "$work/pictures50.tif" -o "$work/out/enc.tif"
  ours=$last_wall
  row "tiffcp -c $2 (peer)" 5 tiffcp -c "$2" "$work/pictures50.tif" "$work/out/tc.tif"
  echo "| faxcodec over tiffcp, $1 (goal: at most 1.00) | $(ratio "$ours" "$last_wall") | | |"
done
echo

echo "## The pages of one 50-page file over --jobs N (goal: speed-up at least 0.8 x N up to 4)"
echo
cores=$(nproc)
counts=(1 2 4)
[ "$cores" -ge 8 ] && counts+=(8)
header="| task |"
rule="|---|"
for n in "${counts[@]}"; do
  [ "$n" -le "$cores" ] || continue
  header+=" $n job(s) ms |"
  rule+="--:|"
done
header+=" speed-up at 4 | per job at 4 |"
rule+="--:|--:|"
echo "$header"
echo "$rule"
spread() {
  local what=$1
  shift
  local line="| $what |" one="" four=""
  for n in "${counts[@]}"; do
    [ "$n" -le "$cores" ] || continue
    rm -rf "$work/out" && mkdir -p "$work/out"
    read -r wall _ _ < <(stats 3 "$cli" "${@/JOBS/$n}")
    line+=" $(printf '%.0f' "$wall") |"
    [ "$n" -eq 1 ] && one=$wall
    [ "$n" -eq 4 ] && four=$wall
  done
  if [ -n "$four" ]; then
    line+=" $(ratio "$one" "$four") | $(awk -v a="$one" -v b="$four" 'BEGIN { printf "%.2f", a / b / 4 }') |"
  else
    line+=" | |"
  fi
  echo "$line"
}
spread "decode G4 TIFF to PNG pages" decode --jobs JOBS "$work/doc50.tif" -o "$work/out/p-%d.png"
spread "decode G4 TIFF to PBM pages" decode --jobs JOBS "$work/doc50.tif" -o "$work/out/p-%d.pbm"
spread "decode G4 TIFF to one PDF" decode --jobs JOBS "$work/doc50.tif" -o "$work/out/all.pdf"
spread "encode G4 TIFF again as G3 2-D" encode --jobs JOBS --coding g3-2d "$work/doc50.tif" -o "$work/out/all.tif"
spread "encode 1-bit pictures TIFF to G4 TIFF" encode --jobs JOBS --coding g4 "$work/pictures50.tif" -o "$work/out/all.tif"
