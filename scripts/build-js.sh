#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the JavaScript package: the plain API compiled to WebAssembly with
# Debian's Emscripten (in build/wasm), its ES module copied into js/dist/,
# where the package (js/index.js) and the viewer page (web/) load it.
# Installs nothing: `make js` runs scripts/install-deps.sh js first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${FAXCODEC_JOBS:-6}

# Debian's Emscripten runs its JavaScript parts with the system Node, which
# finds acorn and the other modules it needs there.
export NODE_PATH=/usr/share/nodejs
# Debian ships a frozen cache of prebuilt system libraries; a writable copy
# under build/ is used only when the frozen one cannot serve the build.
if [ -n "${FAXCODEC_EM_CACHE:-}" ]; then
  export EM_CACHE=$FAXCODEC_EM_CACHE
fi

# WebAssembly SIMD (Node 16.4+, every current browser): the run painter's
# word loops vectorise as they do natively.
emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-msimd128 -DCMAKE_CXX_FLAGS=-msimd128 \
  -DFAXCODEC_BUILD_TESTS=OFF -DFAXCODEC_BUILD_TOOLS=OFF -DFAXCODEC_BUILD_PYTHON=OFF \
  -DFAXCODEC_BUILD_EXAMPLES=OFF -DFAXCODEC_BUILD_FUZZ=OFF -DFAXCODEC_INSTALL=OFF \
  -DFAXCODEC_WITH_LIBTIFF=OFF >/dev/null
cmake --build build/wasm --target faxcodec_wasm -j "$jobs"
mkdir -p js/dist
cp build/wasm/js/faxcodec-wasm.mjs js/dist/faxcodec-wasm.mjs
echo "build-js: js/dist/faxcodec-wasm.mjs ($(stat -c %s js/dist/faxcodec-wasm.mjs) bytes)"
