#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the benchmark's pages: 1-bit PBM images at 204x196 dpi (fine fax
# resolution), 1728 pixels wide, plus wide pages (4864 and 10240) that show how
# the cost grows with the width. Everything is rendered locally with
# ghostscript, groff and ImageMagick; nothing is downloaded.
#
#   bench/make-pages.sh [output-dir]     (default: build/bench-pages)
#
# Pages (all 2200 rows high):
#   text-*        manual pages typeset by groff, rendered by ghostscript
#   dense-text    a small-font (5 pt) page of continuous text
#   ordered       a continuous-tone image, 8x8 ordered dither
#   halftone      the same image, clustered-dot halftone
#   diffusion     the same image, Floyd-Steinberg error diffusion
#   noise         random pixels, half of them black
#   white         an all-white page
#   wide-*        text and error diffusion at 4864 and 10240 pixels
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench-pages}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for tool in gs groff convert; do
  command -v "$tool" >/dev/null || { echo "make-pages: $tool is missing (bash scripts/install-deps.sh bench)" >&2; exit 1; }
done

width=1728
height=2200
res=204x196

# PostScript to PBM pages at fax resolution, scaled to fit the page.
render() {  # ps-file first last width output-pattern
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r$res -g"$4"x$height \
     -dFIXEDMEDIA -dPSFitPage -dFirstPage="$2" -dLastPage="$3" -sOutputFile="$5" "$1"
}

# A manual page as PostScript; without installed manual pages, a licence text
# typeset in 10 pt instead (base-files always ships those).
manual_ps() {  # name output
  local src
  if src=$(man -w "$1" 2>/dev/null) && [ -n "$src" ]; then
    zcat -f "$src" | groff -man -Tps -P-pa4 >"$2" 2>/dev/null && return
  fi
  { printf '.ps 10\n.vs 12p\n.ll 6.3i\n.po 1i\n'
    sed "s/^[.']/\\\\\\&&/" /usr/share/common-licenses/GPL-3; } | groff -Tps -P-pa4 >"$2"
}

echo "make-pages: text pages"
manual_ps bash "$tmp/bash.ps"
manual_ps tar "$tmp/tar.ps"
render "$tmp/bash.ps" 3 3 $width "$out/text-1.pbm"
render "$tmp/bash.ps" 12 12 $width "$out/text-2.pbm"
render "$tmp/bash.ps" 40 40 $width "$out/text-3.pbm"
render "$tmp/tar.ps" 1 1 $width "$out/text-4.pbm"

echo "make-pages: dense text"
{ printf '.ps 5\n.vs 6p\n.ll 7.9i\n.po 0.2i\n.pl 11.5i\n'
  for _ in 1 2; do sed -e '/^[[:space:]]*$/d' -e "s/^[.']/\\\\\\&&/" /usr/share/common-licenses/GPL-3; done; } |
  groff -Tps -P-pa4 >"$tmp/dense.ps"
render "$tmp/dense.ps" 1 1 $width "$out/dense-text.pbm"

echo "make-pages: images"
# One continuous-tone picture (a seeded plasma fractal, smoothed and
# stretched over the grey range), reduced to two levels three ways.
tone() {  # width output
  convert -seed 1728 -size 432x550 plasma:fractal -colorspace Gray -blur 0x2 \
    -resize "$1"x$height\! -normalize -level 5%,95% "$2"
}
# Floyd-Steinberg onto pure black and white. (-monochrome would quantise the
# grey levels first and leave large solid areas, which is not dense.)
diffuse() {  # input output
  convert "$1" -dither FloydSteinberg -remap pattern:gray50 "pbm:$2"
}
tone $width "$tmp/tone.png"
convert "$tmp/tone.png" -ordered-dither o8x8 -threshold 50% "pbm:$out/ordered.pbm"
convert "$tmp/tone.png" -ordered-dither h6x6a -threshold 50% "pbm:$out/halftone.pbm"
diffuse "$tmp/tone.png" "$out/diffusion.pbm"
convert -seed 7 -size ${width}x$height xc:gray50 +noise Random -colorspace Gray \
  -threshold 50% "pbm:$out/noise.pbm"
convert -size ${width}x$height xc:white -threshold 50% "pbm:$out/white.pbm"

echo "make-pages: wide pages"
render "$tmp/bash.ps" 20 25 $width "$tmp/w%d.pbm"
convert "$tmp"/w1.pbm "$tmp"/w2.pbm "$tmp"/w3.pbm +append -crop 4864x$height+0+0 +repage -threshold 50% \
  "pbm:$out/wide-text-4864.pbm"
convert "$tmp"/w[1-6].pbm +append -crop 10240x$height+0+0 +repage -threshold 50% \
  "pbm:$out/wide-text-10240.pbm"
for w in 4864 10240; do
  tone $w "$tmp/tone-$w.png"
  diffuse "$tmp/tone-$w.png" "$out/wide-diffusion-$w.pbm"
done

ls "$out"/*.pbm | wc -l | xargs echo "make-pages: pages in $out:"
