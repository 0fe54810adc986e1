// SPDX-License-Identifier: MIT
// Bitmaps: rows of bytes_per_line bytes (a multiple of 4), 1 bit per pixel,
// most significant bit first, 1 = the code's black. The memory comes from
// KernelAlloc, so the ledger sees it.
#include <cstring>

#include "faxkernel/kernel.h"

#ifdef _WIN32
#include <windows.h>
#endif

extern "C" void KernelInitBitmap(KernelBitmap* bitmap, int32_t width, int32_t height, int32_t bits_per_pixel) {
  std::memset(bitmap, 0, sizeof *bitmap);
  bitmap->record_size = sizeof *bitmap;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bits_per_pixel = bits_per_pixel;
  if (width > 0 && bits_per_pixel > 0) {
    const int64_t bits = static_cast<int64_t>(width) * bits_per_pixel;
    const int64_t bpl = (bits + 31) / 32 * 4;
    bitmap->bytes_per_line = bpl <= INT32_MAX ? static_cast<int32_t>(bpl) : 0;
  }
  bitmap->view_perspective = KERNEL_VIEW_TOP_DOWN;
}

// Returns 1, or -1 when the size is not representable or memory is short.
extern "C" int32_t KernelAllocBitmap(KernelBitmap* bitmap, int32_t flags) {
  if (bitmap->flags & KERNEL_BITMAP_ALLOCATED) return 1;
  if (bitmap->width <= 0 || bitmap->height < 0 || bitmap->bytes_per_line <= 0) return -1;
  const uint64_t size = static_cast<uint64_t>(bitmap->bytes_per_line) * static_cast<uint64_t>(bitmap->height);
  if (size > 0xFFFFFFF0u) return -1;
  auto* bits = static_cast<uint8_t*>(KernelAlloc(static_cast<uint32_t>(size ? size : 1)));
  if (!bits) return -1;
  std::memset(bits, 0, size);  // white
  bitmap->bits = bits;
  bitmap->alloc_request = static_cast<uint32_t>(flags);
  bitmap->flags |= KERNEL_BITMAP_ALLOCATED;
  return 1;
}

extern "C" void KernelPrepareBitmap(KernelBitmap* bitmap) { bitmap->flags |= KERNEL_BITMAP_PREPARED; }

extern "C" void KernelUnprepareBitmap(KernelBitmap* bitmap) {
  bitmap->flags &= static_cast<uint8_t>(~KERNEL_BITMAP_PREPARED);
}

// Releases the bitmap's memory and the palette attached to it.
extern "C" void KernelFreeBitmap(KernelBitmap* bitmap) {
  if (bitmap->flags & KERNEL_BITMAP_ALLOCATED) KernelFree(bitmap->bits);
  bitmap->bits = nullptr;
  bitmap->flags = 0;
  if (bitmap->palette) DeleteObject(bitmap->palette);
  bitmap->palette = nullptr;
}

extern "C" uint8_t* KernelBitmapRow(KernelBitmap* bitmap, int32_t row) {
  if (!(bitmap->flags & KERNEL_BITMAP_ALLOCATED) || row < 0 || row >= bitmap->height) return nullptr;
  return bitmap->bits + static_cast<std::size_t>(row) * static_cast<std::size_t>(bitmap->bytes_per_line);
}

extern "C" int32_t KernelPageRow(const KernelBitmap* bitmap, int32_t page_row) {
  if (page_row < 0 || page_row >= bitmap->height) return -1;
  return bitmap->view_perspective == KERNEL_VIEW_BOTTOM_UP ? bitmap->height - 1 - page_row : page_row;
}
