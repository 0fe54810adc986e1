// SPDX-License-Identifier: MIT
// Files over the operating system. The open flags and modes are those of the
// C runtime the module was written against (0x8000 binary, 0x0100 create,
// 0x0200 truncate, 0x0002 read and write, ...); they are mapped onto the
// operating system's own here.
#include <atomic>
#include <cerrno>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "faxkernel/kernel.h"
#include "ledger.h"

namespace {

std::atomic<int32_t> read_fail_countdown{0};
std::atomic<int32_t> seek_fail_countdown{0};
std::atomic<int64_t> write_budget{-1};
std::atomic<int32_t> write_result{KERNEL_WRITE_RESULT_OWN};

bool TakeCountdown(std::atomic<int32_t>& countdown) {
  int32_t c = countdown.load();
  while (c > 0 && !countdown.compare_exchange_weak(c, c - 1)) {
  }
  return c == 1;
}

#ifndef _WIN32
int OsFlags(int32_t flags) {
  int os = 0;
  if (flags & KERNEL_O_RDWR)
    os |= O_RDWR;
  else if (flags & KERNEL_O_WRONLY)
    os |= O_WRONLY;
  else
    os |= O_RDONLY;
  if (flags & KERNEL_O_APPEND) os |= O_APPEND;
  if (flags & KERNEL_O_CREAT) os |= O_CREAT;
  if (flags & KERNEL_O_TRUNC) os |= O_TRUNC;
  if (flags & KERNEL_O_EXCL) os |= O_EXCL;
  // KERNEL_O_BINARY has no meaning here: files are always binary.
  return os | O_CLOEXEC;
}

mode_t OsMode(int32_t mode) {
  // The runtime's write permission makes a file readable and writable; read
  // permission alone makes it read-only. The umask applies as usual.
  mode_t m = 0;
  if (mode & KERNEL_S_IREAD) m |= 0444;
  if (mode & KERNEL_S_IWRITE) m |= 0666;
  return m;
}
#endif

}  // namespace

using namespace fax::kernel;

extern "C" int32_t KernelFileOpen(const char* name, int32_t flags, int32_t mode) {
  if (!name) return -1;
#ifdef _WIN32
  const int fd = _open(name, flags, mode);
#else
  int fd;
  do {
    fd = ::open(name, OsFlags(flags), OsMode(mode));
  } while (fd < 0 && errno == EINTR);
#endif
  if (fd < 0) return -1;
  open_files.fetch_add(1);
  return fd;
}

extern "C" void KernelFileClose(int32_t file) {
  if (file < 0) return;
#ifdef _WIN32
  if (_close(file) == 0) open_files.fetch_sub(1);
#else
  if (::close(file) == 0) open_files.fetch_sub(1);
#endif
}

// Reads until `count` bytes are stored or the file ends, so a result below
// `count` always means the end of the file (or an error, reported negative).
extern "C" int32_t KernelFileRead(int32_t file, void* buffer, int32_t count) {
  if (TakeCountdown(read_fail_countdown)) return -1;
  if (count <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < count) {
#ifdef _WIN32
    const int n = _read(file, out + done, static_cast<unsigned>(count - done));
#else
    const ssize_t n = ::read(file, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

extern "C" int32_t KernelFileSeek(int32_t file, int32_t offset, int32_t origin) {
  if (TakeCountdown(seek_fail_countdown)) return -1;
#ifdef _WIN32
  const long r = _lseek(file, offset, origin);
#else
  const off_t r = ::lseek(file, offset, origin);
#endif
  return r < 0 ? -1 : static_cast<int32_t>(r);
}

namespace {

// Stores `count` bytes (at most the write budget's): the count, or -1 when
// not every byte could be stored (some may have been). A caller can rely on
// nothing but the sign, so a write that stores part is a failure.
int32_t StoreBytes(int32_t file, const unsigned char* in, int32_t count) {
  int32_t allowed = count;
  int64_t budget = write_budget.load();
  while (budget >= 0) {
    const int64_t take = budget < count ? budget : count;
    if (write_budget.compare_exchange_weak(budget, budget - take)) {
      allowed = static_cast<int32_t>(take);
      break;
    }
  }
  int32_t done = 0;
  while (done < allowed) {
#ifdef _WIN32
    const int n = _write(file, in + done, static_cast<unsigned>(allowed - done));
#else
    const ssize_t n = ::write(file, in + done, static_cast<size_t>(allowed - done));
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return done == count ? count : -1;
}

}  // namespace

// Returns `count` when every byte was stored, -1 otherwise (or the result
// KernelSetWriteResult chose).
extern "C" int32_t KernelFileWrite(int32_t file, const void* buffer, int32_t count) {
  const int32_t chosen = write_result.load();
  if (chosen != KERNEL_WRITE_RESULT_OWN && chosen < 0) return chosen;
  const int32_t own = count <= 0 ? 0 : StoreBytes(file, static_cast<const unsigned char*>(buffer), count);
  return chosen == KERNEL_WRITE_RESULT_OWN ? own : chosen;
}

extern "C" void KernelFailRead(int32_t nth) { read_fail_countdown.store(nth > 0 ? nth : 0); }

extern "C" void KernelFailSeek(int32_t nth) { seek_fail_countdown.store(nth > 0 ? nth : 0); }

extern "C" void KernelSetWriteResult(int32_t result) { write_result.store(result); }

extern "C" void KernelLimitWrites(int64_t bytes) { write_budget.store(bytes < 0 ? -1 : bytes); }
