#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per code word, counted by callgrind (repeatable where wall
# time is not): one decode and one encode of a page by each codec, with only
# the operation itself collected (faxbench --once runs it inside
# faxbench_measured). Then the path a user runs: `faxcodec decode` of the
# same stream to PBM, counting the instructions inside the CLI's decode of a
# raw stream ($CLI_DECODE_ENTRY, the tool's LoadThroughApi: the plain API's
# decoder straight to pixels, painting included, and the rows handed to the
# page sink; the PBM writer's own work is left out), against libtiff's
# decode of the same stream.
#
#   bench/callgrind.sh [PAGE.pbm] [CODING...]    (default: build/bench-pages/text-1.pbm, all codings)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bench/bench/faxbench
cli=build/bench/tools/faxcodec
page=${1:-build/bench-pages/text-1.pbm}
shift || true
codings=("$@")
[ ${#codings[@]} -eq 0 ] && codings=(g3-1d g3-2d g4)
[ -x "$bench" ] || { echo "callgrind: build the bench preset first (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "callgrind: valgrind is missing (bash scripts/install-deps.sh bench)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

codecs=(ours:decode libtiff:decode ours:encode libtiff:encode)
"$bench" --once "$page" g4 mupdf decode >/dev/null 2>&1 && codecs+=(mupdf:decode)

printf '| page | coding | codec | operation | code words | instructions | instructions per code word |\n|---|---|---|---|--:|--:|--:|\n'
for coding in "${codings[@]}"; do
  for cc in "${codecs[@]}"; do
    codec=${cc%%:*} op=${cc##*:}
    file="$out/$codec-$op-$coding.out"
    line=$(valgrind --tool=callgrind --toggle-collect=faxbench_measured --callgrind-out-file="$file" \
             "$bench" --once "$page" "$coding" "$codec" "$op" 2>/dev/null)
    codes=$(sed -n 's/.*: \([0-9]*\) code words.*/\1/p' <<<"$line")
    ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file")
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$(basename "$page" .pbm)" "$coding" "$codec" "$op" "$codes" "$ir" \
      "$(awk -v i="$ir" -v c="$codes" 'BEGIN { printf "%.1f", i / c }')"
  done
done

# The CLI's decode path. Our encoder's stream is what faxbench decodes too
# (the CLI's encode writes the same bytes). The PBM writer is toggled off
# inside the entry, so the file's writing is left out.
entry=${CLI_DECODE_ENTRY:-*LoadThroughApi*}
[ -x "$cli" ] || { echo "callgrind: $cli is missing (build the bench preset)" >&2; exit 1; }
read -r width height < <(awk 'NR > 1 && !/^#/ { print $1, $2; exit }' "$page")
raster=$(( (width + 7) / 8 * height ))
printf '\nthe CLI: faxcodec decode to PBM, instructions inside %s (decode and painting), against libtiff'"'"'s decode of the same stream\n\n' "$entry"
printf '| page | coding | code words | CLI instructions | per code word | libtiff instructions | per code word | libtiff / CLI |\n|---|---|--:|--:|--:|--:|--:|--:|\n'
for coding in "${codings[@]}"; do
  "$cli" encode --coding "$coding" "$page" -o "$out/page.$coding"
  cfile="$out/cli-$coding.out"
  valgrind --tool=callgrind --toggle-collect="$entry" --toggle-collect='*PbmWriter::*' --callgrind-out-file="$cfile" \
    "$cli" decode --coding "$coding" --width "$width" --height "$height" "$out/page.$coding" -o "$out/page-$coding.pbm" \
    >/dev/null 2>&1
  cmp -s <(tail -c "$raster" "$out/page-$coding.pbm") <(tail -c "$raster" "$page") ||
    echo "callgrind: the CLI's PBM of $coding differs from the page" >&2
  cli_ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$cfile")
  tfile="$out/libtiff-decode-$coding.out"
  line=$(valgrind --tool=callgrind --toggle-collect=faxbench_measured --callgrind-out-file="$tfile" \
           "$bench" --once "$page" "$coding" libtiff decode 2>/dev/null)
  codes=$(sed -n 's/.*: \([0-9]*\) code words.*/\1/p' <<<"$line")
  tiff_ir=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$tfile")
  awk -v p="$(basename "$page" .pbm)" -v c="$coding" -v n="$codes" -v a="$cli_ir" -v b="$tiff_ir" \
    'BEGIN { printf "| %s | %s | %d | %d | %.1f | %d | %.1f | %.2f |\n", p, c, n, a, a / n, b, b / n, b / a }'
done
