// SPDX-License-Identifier: MIT
// RAII holders for what the kernel services hand out, for C++ hosts and for
// the module itself: a bitmap (KernelOwnedBitmap) and an open file
// (KernelFileHandle). C++ only.
#ifndef FAXCODEC_KERNEL_HOLDERS_H
#define FAXCODEC_KERNEL_HOLDERS_H

#ifndef __cplusplus
#error "faxcodec/kernel_holders.h is C++"
#endif

#include <cstdint>
#include <utility>

#include "faxcodec/kernel_services.h"

namespace fax {

// Owner (neither copied nor moved) of a bitmap record obtained from the
// kernel: the tile loader's band, a host's page. Once KernelAllocBitmap has
// succeeded the bitmap is prepared, and on destruction it is released in the
// kernel's order: KernelUnprepareBitmap, then KernelFreeBitmap. A record whose
// memory was never allocated is released with KernelFreeBitmap only when a
// palette was attached to it (a loader attaches one to its target), and is
// otherwise left alone.
class KernelOwnedBitmap {
 public:
  KernelOwnedBitmap(int32_t width, int32_t height) { KernelInitBitmap(&bitmap_, width, height, 1); }
  KernelOwnedBitmap(const KernelOwnedBitmap&) = delete;
  KernelOwnedBitmap& operator=(const KernelOwnedBitmap&) = delete;
  ~KernelOwnedBitmap() {
    if (bitmap_.flags & KERNEL_BITMAP_ALLOCATED) {
      KernelUnprepareBitmap(&bitmap_);
      KernelFreeBitmap(&bitmap_);
    } else if (bitmap_.palette) {
      KernelFreeBitmap(&bitmap_);
    }
  }

  // KernelAllocBitmap's result: 1 (and the bitmap prepared), or the kernel's
  // error code.
  int32_t Allocate() {
    const int32_t result = KernelAllocBitmap(&bitmap_, KERNEL_ALLOC_BITMAP_FLAGS);
    if (result == 1) KernelPrepareBitmap(&bitmap_);
    return result;
  }

  bool allocated() const { return (bitmap_.flags & KERNEL_BITMAP_ALLOCATED) != 0; }
  KernelBitmap* get() { return &bitmap_; }
  const KernelBitmap* get() const { return &bitmap_; }

 private:
  KernelBitmap bitmap_{};
};

// Owner of a kernel file handle: closed on every way out. A negative handle
// (an open that failed) is held but never closed.
class KernelFileHandle {
 public:
  KernelFileHandle() = default;
  explicit KernelFileHandle(int32_t handle) : handle_(handle) {}
  // Opens `name` through the kernel.
  KernelFileHandle(const char* name, int32_t flags, int32_t mode) : handle_(KernelFileOpen(name, flags, mode)) {}
  KernelFileHandle(const KernelFileHandle&) = delete;
  KernelFileHandle& operator=(const KernelFileHandle&) = delete;
  KernelFileHandle(KernelFileHandle&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  KernelFileHandle& operator=(KernelFileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  ~KernelFileHandle() { Close(); }

  int32_t get() const { return handle_; }
  bool ok() const { return handle_ >= 0; }

  void Close() {
    if (handle_ >= 0) KernelFileClose(handle_);
    handle_ = -1;
  }

 private:
  int32_t handle_ = -1;
};

}  // namespace fax

#endif  // FAXCODEC_KERNEL_HOLDERS_H
