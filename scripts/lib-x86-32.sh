# SPDX-License-Identifier: MIT
# Sourced by the 32-bit stages (test-m32.sh, test-extra-windows.sh): finds out
# how this machine runs 32-bit x86 programs and, where its kernel cannot,
# makes them run under Debian's qemu-user.
#
#   x86_32_route      sets X86_32_ROUTE to one of
#                       native    the kernel runs them itself
#                       binfmt    through qemu-i386, registered with the
#                                 kernel's binfmt_misc (already, or by us as
#                                 root: X86_32_REGISTERED names our entry)
#                       emulator  through qemu-i386 named on each command
#                                 (CMake's CMAKE_CROSSCOMPILING_EMULATOR)
#                     and prints one line saying which and why.
#   x86_32_unregister removes the binfmt entry x86_32_route made, if any.
#
# FAX_X86_32_ROUTE=emulator takes the emulator route even where the kernel
# runs 32-bit code, FAX_X86_32_ROUTE=binfmt registers the handler even then:
# both show those routes on a machine that does not need them.

X86_32_ROUTE=""
X86_32_REGISTERED=""
x86_32_binfmt=/proc/sys/fs/binfmt_misc
x86_32_entry=faxcodec-i386

# A tiny 32-bit program that prints the machine the kernel reports to it:
# x86_64 when the kernel runs it natively, i686 under qemu-i386.
x86_32_probe_build() {
  local dir=build/x86-32-probe
  mkdir -p "$dir"
  if [ ! -x "$dir/probe" ]; then
    printf '%s\n' '#include <stdio.h>' '#include <sys/utsname.h>' \
      'int main(void) { struct utsname u; if (uname(&u) != 0) return 1; puts(u.machine); return 0; }' >"$dir/probe.c"
    gcc -m32 "$dir/probe.c" -o "$dir/probe" || {
      echo "x86-32: cannot build a 32-bit program (is g++-multilib installed?)" >&2
      return 1
    }
  fi
  X86_32_PROBE=$PWD/$dir/probe
}

# The probe's output, or nothing when it cannot start (bounded: a broken
# handler must not hang the stage).
x86_32_probe_run() { timeout 60 "$X86_32_PROBE" 2>/dev/null || true; }

x86_32_have_qemu() {
  command -v qemu-i386 >/dev/null 2>&1 || bash scripts/install-deps.sh x86-32-emulation
  command -v qemu-i386 >/dev/null 2>&1
}

# Registers qemu-i386 for i386 ELF programs (the F flag: the interpreter is
# opened now, so it need not be visible later). Root only.
x86_32_register() {
  [ "$(id -u)" -eq 0 ] || return 1
  if [ ! -e "$x86_32_binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$x86_32_binfmt" 2>/dev/null || return 1
  fi
  [ -e "$x86_32_binfmt/$x86_32_entry" ] && echo -1 >"$x86_32_binfmt/$x86_32_entry"
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':%s:M::%s:%s:%s:F\n' "$x86_32_entry" "$magic" "$mask" "$(command -v qemu-i386)" \
    >"$x86_32_binfmt/register" 2>/dev/null || return 1
  X86_32_REGISTERED=$x86_32_entry
}

x86_32_unregister() {
  if [ -n "$X86_32_REGISTERED" ] && [ -e "$x86_32_binfmt/$X86_32_REGISTERED" ]; then
    echo -1 >"$x86_32_binfmt/$X86_32_REGISTERED" || true
    echo "x86-32: removed the binfmt_misc entry $X86_32_REGISTERED"
  fi
  X86_32_REGISTERED=""
}

x86_32_route() {
  x86_32_probe_build || return 1
  local forced=${FAX_X86_32_ROUTE:-} seen
  seen=$(x86_32_probe_run)
  if [ -z "$forced" ] && [ "$seen" = x86_64 ]; then
    X86_32_ROUTE=native
    echo "x86-32 route: native (this kernel runs 32-bit x86 programs itself)"
    return 0
  fi
  if [ -z "$forced" ] && [ -n "$seen" ]; then
    X86_32_ROUTE=binfmt
    echo "x86-32 route: binfmt (32-bit programs run through an emulator already registered with binfmt_misc; they see '$seen')"
    return 0
  fi
  local why="this kernel cannot execute 32-bit code natively"
  [ -n "$forced" ] && why="asked for by FAX_X86_32_ROUTE=$forced"
  x86_32_have_qemu || { echo "x86-32: $why, and qemu-user cannot be installed" >&2; return 1; }
  if [ "$forced" != emulator ] && x86_32_register && [ "$(x86_32_probe_run)" = i686 ]; then
    X86_32_ROUTE=binfmt
    echo "x86-32 route: binfmt ($why; registered $(command -v qemu-i386) with binfmt_misc as $x86_32_entry)"
    return 0
  fi
  x86_32_unregister >/dev/null
  [ "$forced" = binfmt ] && { echo "x86-32: cannot register a binfmt_misc handler (needs root)" >&2; return 1; }
  if [ "$(qemu-i386 "$X86_32_PROBE" 2>/dev/null)" != i686 ]; then
    echo "x86-32: $why, and qemu-i386 cannot run the probe either" >&2
    return 1
  fi
  X86_32_ROUTE=emulator
  echo "x86-32 route: emulator ($why; each 32-bit test runs under $(command -v qemu-i386))"
}
