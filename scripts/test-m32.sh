#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The 32-bit x86 build (the records' byte offsets are checked at compile
# time) and its whole test suite. Where the kernel cannot start 32-bit
# programs, they run under qemu-i386 (scripts/lib-x86-32.sh says how and
# prints the route taken); the suite must pass either way.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
. scripts/lib-x86-32.sh

x86_32_route
trap x86_32_unregister EXIT

# The emulator route has a preset of its own (qemu-i386 named on every test
# command, in its own build folder, so a native run never inherits it).
preset=m32
[ "$X86_32_ROUTE" = emulator ] && preset=m32-emulated
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset"
echo "32-bit x86 suite passed (route: $X86_32_ROUTE)"
