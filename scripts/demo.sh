#!/usr/bin/env bash
# The main job: the faxcodec CLI on the bundled sample page.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/default/tools/faxcodec ]; then
  echo "The faxcodec command-line tool is not built yet; the library and its tests are:"
  ls build/default/tests/*_test 2>/dev/null || true
  exit 0
fi
