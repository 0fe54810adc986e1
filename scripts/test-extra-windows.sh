#!/usr/bin/env bash
# The real platform: the module as a 32-bit Windows DLL. Builds faxcodec.dll
# (importing the kernel services from our faxkernel.dll) with the mingw-w64
# cross compiler, checks that it exports its entries by their plain names and
# imports nothing beyond the system DLLs and our kernel, then runs the Windows
# host program under wine. Any failure fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh windows

build=build/mingw
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFAXCODEC_BUILD_TESTS=OFF -DFAXCODEC_WITH_LIBTIFF=OFF -DFAXCODEC_BUILD_TOOLS=OFF
cmake --build "$build" -j "$jobs"

dll="$build/bin/faxcodec.dll"
dump=$(i686-w64-mingw32-objdump -p "$dll")

# The export table's names: exactly the module's entries, undecorated.
expected="Qo_GetLoadStatus Qo_LoadRawFax Qo_LoadTiledFax Qo_SaveRawFax fltInfo fltLoad fltSave"
exported=$(printf '%s\n' "$dump" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {table = 1; next} table && /^\s*\[ *[0-9]+\]/ {print $NF; next} table {table = 0}' |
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

prefix=$(mktemp -d)
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# The first start creates the prefix, which can take a while.
(cd "$build/bin" && WINEPREFIX="$prefix" WINEDEBUG=-all timeout 600 wine module_dll_test.exe faxcodec.dll)
