#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Re-creates the bundled sample page in samples/: renders samples/fax-page.ps
# with ghostscript at fax fine resolution (204 x 196 dpi, 1728 x 2292
# pixels, bilevel without anti-aliasing) and codes it with our own encoder in
# the three codings. Run once by hand (needs `scripts/install-deps.sh sample`
# and a built CLI); the results are committed, and nothing else runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/default/tools/faxcodec
[ -x "$cli" ] || { echo "make-sample: build the CLI first (make build)" >&2; exit 1; }
command -v gs >/dev/null || { echo "make-sample: needs ghostscript (scripts/install-deps.sh sample)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r204x196 -g1728x2292 \
   -dTextAlphaBits=1 -dGraphicsAlphaBits=1 -sOutputFile="$work/fax-page.pbm" samples/fax-page.ps
for coding in g3-1d g3-2d g4; do
  "$cli" encode --coding "$coding" -v "$work/fax-page.pbm" -o "samples/fax-page.$coding"
done
