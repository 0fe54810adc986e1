#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JavaScript package and the viewer page: installs what they need
# (Emscripten, Chromium, the npm packages the lock file pins), builds the
# WebAssembly module, and runs the Node tests (samples against the CLI's
# pixels, the shared corpus, TIFF forms, the heap after 1,000 calls) and
# the viewer's test in headless Chromium. Under CI=true a missing corpus or
# CLI is a failure instead of a skip. The CLI is the default build's when
# there is one, else the cli preset's, built here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh js
bash scripts/build-js.sh
if [ ! -x build/default/tools/faxcodec ] && [ ! -x build/cli/tools/faxcodec ]; then
  cmake --preset cli >/dev/null
  cmake --build --preset cli -j "${FAXCODEC_JOBS:-6}"
fi
cd js
node --test test/*.test.js
