#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command as on a machine whose kernel cannot start 32-bit x86
# programs, to try the 32-bit stages' other routes on one that can:
#   bash scripts/simulate-no-x86-32.sh bash scripts/test-m32.sh
#   bash scripts/simulate-no-x86-32.sh env CI=true bash scripts/test-all.sh
# (.ci/run itself cannot run there: apt-get needs the real root; run its
# install step first, outside).
# The command runs in a user and mount namespace of its own with a private
# binfmt_misc instance (Linux 6.7 and later), where an i386 ELF handler whose
# interpreter is /bin/false makes every 32-bit program fail to start; the
# rest of the machine is untouched. A handler the stages register afterwards
# is tried first, as the kernel tries the latest registered first.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: simulate-no-x86-32.sh COMMAND [ARG...]" >&2; exit 1; }
if [ "${FAX_SIMULATE_NO_X86_32:-}" != inside ]; then
  FAX_SIMULATE_NO_X86_32=inside exec unshare --user --map-root-user --mount bash "$0" "$@"
fi
dir=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$dir" || {
  echo "simulate-no-x86-32: no private binfmt_misc here (needs Linux 6.7 or later)" >&2
  exit 1
}
printf ':faxcodec-no-i386:M::%s:%s:/bin/false:\n' \
  '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00' \
  '\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' >"$dir/register"
echo "simulate-no-x86-32: 32-bit x86 programs fail to start in this command's namespace"
exec "$@"
