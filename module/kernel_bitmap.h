// Owner (neither copied nor moved) of a bitmap the module obtains from the kernel for its own
// use (the tile loader's band). Once KernelAllocBitmap has succeeded the
// bitmap is prepared, and on destruction it is released in the kernel's
// order: KernelUnprepareBitmap, then KernelFreeBitmap. A bitmap whose memory
// was never allocated is left alone.
#ifndef FAXCODEC_MODULE_KERNEL_BITMAP_H
#define FAXCODEC_MODULE_KERNEL_BITMAP_H

#include <cstdint>

#include "faxcodec/kernel_services.h"

namespace fax {

class KernelOwnedBitmap {
 public:
  KernelOwnedBitmap(int32_t width, int32_t height) { KernelInitBitmap(&bitmap_, width, height, 1); }
  KernelOwnedBitmap(const KernelOwnedBitmap&) = delete;
  KernelOwnedBitmap& operator=(const KernelOwnedBitmap&) = delete;
  ~KernelOwnedBitmap() {
    if (bitmap_.flags & KERNEL_BITMAP_ALLOCATED) {
      KernelUnprepareBitmap(&bitmap_);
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

  KernelBitmap* get() { return &bitmap_; }

 private:
  KernelBitmap bitmap_{};
};

}  // namespace fax

#endif  // FAXCODEC_MODULE_KERNEL_BITMAP_H
