#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build, the tests and the tools need
# (`install-deps.sh demo`: only what the command-line tool needs). Does
# nothing when they are all present. Needs root (or sudo) otherwise.
set -euo pipefail

# What the command-line tool needs, and all `make demo` installs
# (`install-deps.sh demo`): a C++20 compiler, CMake, Ninja, pkg-config, and
# the libraries it reads and writes pictures and documents with (libpng,
# libtiff, libjpeg-turbo, libqpdf).
base=(build-essential cmake ninja-build pkg-config libtiff-dev libpng-dev libjpeg62-turbo-dev libqpdf-dev)
# What the test suite adds (the default set, what CI and `make test` install):
# GoogleTest, clang with its sanitizer and fuzzer runtimes, libtiff's tools
# (the peer in the conformance tests), the 32-bit multilib compilers, and
# Ghostscript (its CCITTFaxDecode checks our stream forms).
suite=(clang libclang-rt-14-dev llvm googletest libgtest-dev libtiff-tools g++-multilib ghostscript)
# The CLI's tests: netpbm reads back and makes pictures, groff checks the
# manual page; qpdf --check, pdftoppm/pdfinfo and mutool draw check and
# render our PDFs, tiff2pdf (libtiff-tools), img2pdf and Ghostscript make
# PDFs of their own.
suite+=(netpbm groff-base qpdf poppler-utils mupdf-tools img2pdf ghostscript)
# The Python package and its tests (Debian's interpreter and modules only):
# pybind11, numpy, Pillow, pytest, Dask's distributed, and setuptools, pip
# and venv for the offline `pip install --no-build-isolation ./python`.
suite+=(python3 python3-dev python3-venv python3-pip python3-setuptools pybind11-dev python3-pybind11
        python3-numpy python3-pil python3-pytest python3-distributed)

# What the Python package alone needs to build, install and run its tests
# (`install-deps.sh python`, the python preset): a C++20 compiler, CMake,
# Ninja and libtiff for the extension; Debian's interpreter with its headers,
# pybind11 (python3-pybind11 holds its CMake package), numpy, Pillow and
# pytest; venv, pip and setuptools for the offline pip install. Dask's
# distributed is left out: its batch test runs only where it is installed.
python=(build-essential cmake ninja-build libtiff-dev python3 python3-dev pybind11-dev python3-pybind11
        python3-numpy python3-pil python3-pytest python3-venv python3-pip python3-setuptools)

packages=("${base[@]}" "${suite[@]}")
want_npm=0
# Extra groups, added to the default set: "windows" (the 32-bit Windows DLL
# and wine), "bench" (the benchmark's peers -- MuPDF's static libraries also
# need freetype, jpeg and zlib -- its page generator, and callgrind), "sample"
# (ghostscript, to re-create the bundled sample page with
# scripts/make-sample.sh), "x86-32-emulation" (qemu-user, which runs the
# 32-bit tests where the kernel cannot: scripts/lib-x86-32.sh), "js" (the JavaScript package and the viewer page:
# Debian's Emscripten with the acorn module its JavaScript parts need, Node
# and npm, and Chromium for the browser tests; then the package's npm
# development dependencies, from js/package-lock.json with `npm ci`).
# "demo" alone installs the base set only; "python" alone the Python set.
if [ "${1:-}" = demo ] || [ "${1:-}" = python ]; then
  [ $# -eq 1 ] || { echo "install-deps: $1 takes no other groups" >&2; exit 1; }
  if [ "$1" = demo ]; then packages=("${base[@]}"); else packages=("${python[@]}"); fi
  shift
fi
for group in "$@"; do
  case "$group" in
    windows) packages+=(g++-mingw-w64-i686 wine wine32:i386) ;;
    bench) packages+=(libmupdf-dev libfreetype-dev libjpeg-dev zlib1g-dev ghostscript imagemagick groff-base man-db valgrind) ;;
    sample) packages+=(ghostscript) ;;
    x86-32-emulation) packages+=(qemu-user) ;;
    # (Debian's npm only where no npm came with the machine's Node, whose
    # own package may conflict with it.)
    js) packages+=(emscripten node-acorn nodejs chromium); want_npm=1
        command -v npm >/dev/null || packages+=(npm) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 1 ;;
  esac
done

# The JavaScript package's development dependencies (the browser driver and
# the benchmark's peer), exactly as the lock file pins them; again only when
# the lock file changed since the last install. No install script runs, so
# nothing downloads a browser: the tests drive Debian's chromium.
npm_deps() {
  [ "$want_npm" = 1 ] || return 0
  local js
  js="$(cd "$(dirname "$0")/.." && pwd)/js"
  local stamp=$js/node_modules/.faxcodec-lock
  if [ -f "$stamp" ] && cmp -s "$js/package-lock.json" "$stamp"; then return 0; fi
  (cd "$js" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
  cp "$js/package-lock.json" "$stamp"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  npm_deps
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in "${missing[@]}"; do
  case "$p" in *:i386) $sudo dpkg --add-architecture i386 ;; esac
done
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
npm_deps
