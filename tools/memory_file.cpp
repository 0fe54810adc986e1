/*
 * Copies a byte span into a memfd that is created on first use and then reused, and opens it by
 * its /proc path to get a kernel handle. Each load closes the former handle, empties the file and
 * writes from offset 0. A step that fails returns false with the error text set and no handle
 * open.
 */
#include "memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "faxkernel/kernel.h"

namespace fax::cli {

MemoryFile::~MemoryFile() {
  CloseHandle();
  if (fd_ >= 0) ::close(fd_);
}

void MemoryFile::CloseHandle() {
  if (handle_ >= 0) KernelFileClose(handle_);
  handle_ = -1;
}

bool MemoryFile::Load(std::span<const uint8_t> bytes) {
  CloseHandle();
  if (fd_ < 0) {
    fd_ = memfd_create("faxcodec-stream", MFD_CLOEXEC);
    if (fd_ < 0) {
      error_ = std::string("cannot make an in-memory file: ") + std::strerror(errno);
      return false;
    }
  }
  // Without this a shorter load would keep the tail of the one before: 10 bytes over 100 would
  // leave 90 old ones.
  if (::ftruncate(fd_, 0) != 0) {
    error_ = std::string("cannot reset an in-memory file: ") + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("cannot fill an in-memory file: ") + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A handle of its own through the kernel's open, so the loader's reads and
  // seeks go through the kernel's file services as for any other input.
  const std::string name = "/proc/self/fd/" + std::to_string(fd_);
  handle_ = KernelFileOpen(name.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  if (handle_ < 0) {
    error_ = std::string("cannot open an in-memory file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace fax::cli
