#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Does nothing when they are all present. Needs root (or sudo) otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev llvm
  googletest libgtest-dev
  libtiff-dev libtiff-tools libpng-dev libjpeg62-turbo-dev netpbm groff-base
  # PDF in and out (libqpdf), and the tools the CLI tests check PDFs with:
  # qpdf --check, pdftoppm/pdfinfo and mutool draw to render, tiff2pdf
  # (libtiff-tools), img2pdf and Ghostscript to make PDFs of their own.
  libqpdf-dev qpdf poppler-utils mupdf-tools img2pdf ghostscript
  g++-multilib
)
# Extra groups: "windows" (the 32-bit Windows DLL and wine), "bench" (the
# benchmark's peers -- MuPDF's static libraries also need freetype, jpeg and
# zlib -- its page generator, and callgrind), "sample" (ghostscript, to
# re-create the bundled sample page with scripts/make-sample.sh).
for group in "$@"; do
  case "$group" in
    windows) packages+=(g++-mingw-w64-i686 wine wine32:i386) ;;
    bench) packages+=(libmupdf-dev libfreetype-dev libjpeg-dev zlib1g-dev ghostscript imagemagick groff-base man-db valgrind) ;;
    sample) packages+=(ghostscript) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in "${missing[@]}"; do
  case "$p" in *:i386) $sudo dpkg --add-architecture i386 ;; esac
done
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
