#!/usr/bin/env bash
# Instructions per code word, counted by callgrind (repeatable where wall
# time is not): one decode and one encode of a page by each codec, with only
# the operation itself collected (faxbench --once runs it inside
# faxbench_measured).
#
#   bench/callgrind.sh [PAGE.pbm] [CODING...]    (default: build/bench-pages/text-1.pbm, all codings)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bench/bench/faxbench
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
