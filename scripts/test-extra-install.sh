#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `make install` from the tree `make demo` builds (build/cli), staged under a
# temporary DESTDIR, once with a PREFIX of its own and once with the default
# one, and the installed tree checked as a user would meet it: every file in
# its place, the installed CLI decoding a page and writing a PDF (which needs
# the PDF library it finds relative to its own folder), the manual page, and
# a C program built with pkg-config against the installed shared library,
# found through LD_LIBRARY_PATH and through an rpath.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${FAXCODEC_JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "test-extra-install: $*" >&2
  exit 1
}

# The files an install must hold, relative to PREFIX ($1), lib being LIBDIR ($2).
check_tree() {
  local root=$1 lib=$2 path
  for path in bin/faxcodec share/man/man1/faxcodec.1 "$lib/faxcodec/faxcodec-pdf.so" \
              "$lib/libfaxcodec.so" "$lib/libfaxcodec.so.0" "$lib/libfaxcodec.a" "$lib/libfaxkernel.a" \
              "$lib/libfaxrows.a" include/faxcodec/fax.h include/faxcodec/fax.hpp include/faxcodec/faxcodec.h \
              include/faxkernel/kernel.h "$lib/pkgconfig/faxcodec-api.pc" "$lib/pkgconfig/faxcodec.pc" \
              "$lib/cmake/faxcodec/faxcodecConfig.cmake"; do
    [ -e "$root/$path" ] || fail "$path is not installed under $root"
  done
  [ -x "$root/bin/faxcodec" ] || fail "$root/bin/faxcodec is not executable"
  # The manual page is the tool's own, made in this build, for this version.
  head -n 2 "$root/share/man/man1/faxcodec.1" | grep -q '^\.TH FAXCODEC 1 .*faxcodec' ||
    fail "share/man/man1/faxcodec.1 does not start as the tool's manual page"
  for command in decode encode info convert; do
    grep -q "$command" "$root/share/man/man1/faxcodec.1" || fail "the manual page does not name '$command'"
  done
}

# The install target builds build/cli (as `make demo` does) and installs it.
prefix=/opt/faxcodec-test
make --no-print-directory install JOBS="$jobs" DESTDIR="$work/stage" PREFIX="$prefix"
root=$work/stage$prefix
lib=$(cd "$root" && ls -d lib*/libfaxcodec.so | head -n 1 | xargs dirname)
check_tree "$root" "$lib"
[ -z "$(find "$work/stage" -path "$root" -prune -o -type f -print)" ] ||
  fail "files installed outside PREFIX: $(find "$work/stage" -path "$root" -prune -o -type f -print)"

# The installed CLI on its own: no build tree beside it.
cli=$root/bin/faxcodec
"$cli" --version | grep -q '^faxcodec ' || fail "the installed CLI does not give its version"
"$cli" decode --coding g4 --width 1728 samples/fax-page.g4 -o "$work/cli.pbm"
"$cli" decode --coding g4 --width 1728 samples/fax-page.g4 -o "$work/page.pdf" ||
  fail "the installed CLI cannot write a PDF (its PDF library is not found beside it)"
head -c 5 "$work/page.pdf" | grep -q '^%PDF-' || fail "the installed CLI's PDF does not start as a PDF"
"$cli" info "$work/page.pdf" >/dev/null || fail "the installed CLI cannot read its own PDF"

# A program linked with pkg-config's flags for the shared library.
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
flags=$(pkg-config --cflags --libs faxcodec-api) || fail "pkg-config does not find faxcodec-api"
cc examples/decode_to_pbm.c $flags -o "$work/decode_to_pbm"
cc examples/decode_to_pbm.c $flags -Wl,-rpath,"$root/$lib" -o "$work/decode_to_pbm_rpath"
readelf -d "$work/decode_to_pbm" | grep -q 'NEEDED.*libfaxcodec\.so\.0' ||
  fail "the example is not linked against libfaxcodec.so.0"
# Outside the loader's paths it is found only when told where.
if "$work/decode_to_pbm" samples/fax-page.g4 1728 "$work/none.pbm" 2>/dev/null; then
  fail "the example ran without LD_LIBRARY_PATH or an rpath: is the staged library really the one it needs?"
fi
LD_LIBRARY_PATH=$root/$lib "$work/decode_to_pbm" samples/fax-page.g4 1728 "$work/api.pbm"
"$work/decode_to_pbm_rpath" samples/fax-page.g4 1728 "$work/api_rpath.pbm"
# The same pixels (the CLI pads its PBM header, so only the rows are compared).
pixels() { tail -c $(((1728 / 8) * 2292)) "$1" | md5sum; }
[ "$(pixels "$work/api.pbm")" = "$(pixels "$work/cli.pbm")" ] || fail "the example's page differs from the installed CLI's"
[ "$(pixels "$work/api_rpath.pbm")" = "$(pixels "$work/cli.pbm")" ] ||
  fail "the rpath example's page differs from the installed CLI's"

# The default PREFIX is /usr/local; the tree is built already.
make --no-print-directory install JOBS="$jobs" DESTDIR="$work/default"
check_tree "$work/default/usr/local" "$lib"

echo "make install: every file in place under PREFIX and DESTDIR; the installed CLI, its PDF library," \
     "its manual page and the shared library work"
