#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real platform: the module as a 32-bit Windows DLL. Builds faxcodec.dll
# (importing the kernel services from our faxkernel.dll) with the mingw-w64
# cross compiler, checks that it exports its entries by their plain names and
# imports nothing beyond the system DLLs and our kernel, then runs the Windows
# host program under wine. Any failure fails the script, except the wine run
# on a kernel that cannot execute 32-bit code (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

# The cross compiler and wine (with its 32-bit half) come from the "windows"
# group, installed here when missing (a no-op when present). A machine that
# cannot install packages (no apt-get, or neither root nor sudo) and lacks
# them skips this stage and says so; anywhere else a failed install fails it.
can_install=0
if command -v apt-get >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] || sudo -n true >/dev/null 2>&1; then can_install=1; fi
fi
if [ "$can_install" -eq 1 ]; then
  bash scripts/install-deps.sh windows
else
  for tool in i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine wineserver; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "test-extra-windows: SKIPPED: $tool is missing and this machine cannot install packages" \
        "(needs apt-get and root or sudo); run 'bash scripts/install-deps.sh windows' first" >&2
      exit 0
    fi
  done
fi

# The mingw preset: the toolchain file alone switches the tools and the
# libtiff/libpng tests off, and builds both DLLs and the Windows test program.
build=build/mingw
cmake --preset mingw
cmake --build --preset mingw -j "$jobs"

dll="$build/bin/faxcodec.dll"
dump=$(i686-w64-mingw32-objdump -p "$dll")

# The export table's names: exactly the module's entries, undecorated.
expected="Qo_GetLoadReport Qo_GetLoadStatus Qo_LoadRawFax Qo_LoadTiledFax Qo_SaveRawFax fltInfo fltLoad fltSave"
exported=$(printf '%s\n' "$dump" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {table = 1; next} table && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} table {table = 0}' |
  sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exported" != "$expected" ]; then
  echo "test-extra-windows: $dll exports [$exported], expected [$expected]" >&2
  exit 1
fi
echo "exports: $exported"

# Imports: the kernel services from faxkernel.dll, and system DLLs only (no
# libgcc, libstdc++ or winpthread DLLs: those are linked in).
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ' | sed 's/ $//')
echo "imports: $imports"
for name in $imports; do
  case "$name" in
    faxkernel.dll | KERNEL32.dll | msvcrt.dll | GDI32.dll | USER32.dll) ;;
    *) echo "test-extra-windows: $dll imports $name" >&2; exit 1 ;;
  esac
done
case " $imports " in
  *" faxkernel.dll "*) ;;
  *) echo "test-extra-windows: $dll does not import the kernel services from faxkernel.dll" >&2; exit 1 ;;
esac

# The Windows program runs under wine, whose loader is a 32-bit x86 program.
# Where the kernel runs those, a failure fails the stage. Where it does not,
# wine is tried once under qemu-i386 within a bound (FAX_WINE_EMULATED_SECONDS,
# default 180): wine under emulation is not dependable, so there a failure is
# reported in one line and the stage goes on; the checks above still ran.
. scripts/lib-x86-32.sh
x86_32_route || X86_32_ROUTE=none
trap x86_32_unregister EXIT
bound=600
[ "$X86_32_ROUTE" = native ] || bound=${FAX_WINE_EMULATED_SECONDS:-180}

# A fresh wine prefix under the build folder, removed afterwards. Console
# programs need no display; the first start creates the prefix, which can
# take a while.
prefix=$(mktemp -d "$PWD/$build/wineprefix.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  x86_32_unregister
}
trap cleanup EXIT
run_wine() {
  (cd "$build/bin" && env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout -k 10 "$bound" wine module_dll_test.exe faxcodec.dll)
}
if [ "$X86_32_ROUTE" = native ]; then
  run_wine
  echo "the Windows program passed under wine"
elif [ "$X86_32_ROUTE" = binfmt ] && run_wine >"$build/wine.log" 2>&1; then
  tail -n 5 "$build/wine.log"
  echo "the Windows program passed under wine, emulated by qemu-i386"
else
  [ -s "$build/wine.log" ] && tail -n 5 "$build/wine.log"
  echo "the Windows program was not run: this kernel cannot execute 32-bit code natively" \
    "(wine under qemu-i386 did not pass within ${bound}s; route: $X86_32_ROUTE; log: $build/wine.log)"
fi
