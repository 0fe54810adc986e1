#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of faxbench side by side, for a change too small to see in
# one run on a shared machine: each operation runs in turn in the two
# binaries (faxbench --once OP --repeat N, thread CPU time), K times each,
# and the medians and their ratio are printed. The ratio is B's time over
# A's: below 1 means B is faster.
#
#   bash bench/compare.sh A B [PAGES-DIR]
#       A, B: faxbench binaries (say a copy of build/bench/bench/faxbench made
#       before the change, and the rebuilt one)
#   environment: PAGES (default "text-1 noise white"), CODINGS (default
#   "g3-1d g3-2d g4"), OPS (default "decode"; also pixels, encode),
#   CODEC (default ours), K (rounds, default 9), N_TEXT, N_DENSE, N_WHITE
#   (operations per timed run; defaults 300, 30, 3000)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bash bench/compare.sh A B [PAGES-DIR]" >&2; exit 2; }
a=$1 b=$2
dir=${3:-build/bench-pages}
for bin in "$a" "$b"; do [ -x "$bin" ] || { echo "compare: $bin is not a program" >&2; exit 2; }; done
rounds=${K:-9}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
time_of() {  # binary page coding op repeat -> microseconds a run
  "$1" --clock cpu --repeat "$5" --once "$dir/$2.pbm" "$3" "${CODEC:-ours}" "$4" | sed -n 's/.*; \([0-9.]*\) us a run.*/\1/p'
}
printf '| page | coding | operation | A us | B us | B/A |\n|---|---|---|--:|--:|--:|\n'
for page in ${PAGES:-text-1 noise white}; do
  case $page in
    white) n=${N_WHITE:-3000} ;;
    text-*|wide-text-*) n=${N_TEXT:-300} ;;
    *) n=${N_DENSE:-30} ;;
  esac
  for coding in ${CODINGS:-g3-1d g3-2d g4}; do
    for op in ${OPS:-decode}; do
      ta="" tb=""
      for _ in $(seq "$rounds"); do
        ta="$ta $(time_of "$a" "$page" "$coding" "$op" "$n")"
        tb="$tb $(time_of "$b" "$page" "$coding" "$op" "$n")"
      done
      ma=$(median <<<"$ta") mb=$(median <<<"$tb")
      printf '| %s | %s | %s | %s | %s | %s |\n' "$page" "$coding" "$op" "$ma" "$mb" \
        "$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f", b / a }')"
    done
  done
done
