#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job on the bundled sample page: what the stream holds, decoded to
# PNG, and encoded back in each coding. Run by `make demo` after it built the
# tool alone (the cli preset, build/cli); on its own it builds that first when
# the tool is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/cli/tools/faxcodec
if [ ! -x "$cli" ]; then
  cmake --preset cli >/dev/null
  cmake --build --preset cli -j "$(nproc)"
fi
out=build/demo
rm -rf "$out"
mkdir -p "$out"

failed=0
run() {
  echo "\$ faxcodec $*"
  local rc=0
  "$cli" "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "(exit status $rc)"
    failed=1
  fi
  echo
}

run info samples/fax-page.g4
run decode -v samples/fax-page.g4 -o "$out/fax-page.png"
for coding in g3-1d g3-2d g4; do
  run encode -v --coding "$coding" "$out/fax-page.png" -o "$out/fax-page.$coding"
done
run decode -v --coding g3-2d --width 1728 samples/fax-page.g3-2d -o "$out/fax-page.tif"

for coding in g3-1d g3-2d g4; do
  if cmp -s "$out/fax-page.$coding" "samples/fax-page.$coding"; then
    echo "re-encoded $coding stream: identical to samples/fax-page.$coding"
  else
    echo "re-encoded $coding stream: DIFFERS from samples/fax-page.$coding"
    failed=1
  fi
done
echo "outputs in $out/"
exit "$failed"
