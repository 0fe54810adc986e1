// SPDX-License-Identifier: MIT
// The standard row callbacks: decoded RunRows into a kernel bitmap, and a
// kernel bitmap's rows out to the saver.
#include <cstring>

#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxkernel/kernel.h"

// Paints each row as KernelPutRunRow(bitmap, -, row, memory row, 0, width)
// would, with one painter for the whole batch.
extern "C" int32_t KernelRowsToBitmap(FaxLoadProgress* /*progress*/, KernelBitmap* bitmap, const uint16_t* rows,
                                      uint32_t /*row_flags*/, int32_t first_row, int32_t count, void* /*user*/) {
  if (!rows || !(bitmap->flags & KERNEL_BITMAP_ALLOCATED) || bitmap->width <= 0) return 1;
  const auto width = static_cast<uint32_t>(bitmap->width);
  fax::RunPainter painter(width);
  const uint16_t* row = rows;
  for (int32_t k = 0; k < count; ++k) {
    if (uint8_t* bits = KernelBitmapRow(bitmap, KernelPageRow(bitmap, first_row + k))) painter.Paint(bits, 0, width, row);
    row = fax::NextRunRow(row);
  }
  return 1;
}

namespace {

// What Begin hands out; one block from KernelAlloc, released by End.
struct RowAccessState {
  FaxRowInfo info;
  FaxRowAccess access;
  uint8_t row[1];  // (width + 7) / 8 bytes, rounded up to whole words
};

// True when the bitmap's palette shows index 0 as the darker colour, so that
// its 1 bits are white on screen and must be inverted to code black as black.
bool PaletteIsInverted(const KernelBitmap* bitmap) {
  uint8_t c[8];
  if (!bitmap->palette || !KernelPaletteColours(bitmap->palette, c)) return false;
  const int light0 = c[0] + c[1] + c[2];
  const int light1 = c[4] + c[5] + c[6];
  return light0 < light1;
}

}  // namespace

extern "C" int32_t KernelRowAccessBegin(KernelBitmap* bitmap, FaxRowInfo** row_info, int32_t, uintptr_t*,
                                        uint8_t** row_buffer, int32_t, uintptr_t, uintptr_t,
                                        FaxRowAccess** access) {
  *row_info = nullptr;
  *row_buffer = nullptr;
  *access = nullptr;
  if (!(bitmap->flags & KERNEL_BITMAP_ALLOCATED) || bitmap->width < 0) return -1;
  const uint32_t row_bytes = (static_cast<uint32_t>(bitmap->width) + 7) / 8;
  auto* s = static_cast<RowAccessState*>(KernelAlloc(static_cast<uint32_t>(sizeof(RowAccessState) + row_bytes + 8)));
  if (!s) return -1;
  std::memset(s, 0, sizeof(RowAccessState) + row_bytes + 8);
  s->info.width = bitmap->width;
  s->access.as_stored = PaletteIsInverted(bitmap) ? 0 : 1;
  *row_info = &s->info;
  *row_buffer = s->row;
  *access = &s->access;
  return 1;
}

extern "C" int32_t KernelRowAccessGetRow(KernelBitmap* bitmap, FaxRowInfo* row_info, uint8_t* row_buffer, int32_t row,
                                         int32_t, uintptr_t, uintptr_t, uintptr_t, FaxRowAccess*) {
  const uint8_t* bits = KernelBitmapRow(bitmap, row);
  if (!bits || !row_info || !row_buffer) return -1;
  std::memcpy(row_buffer, bits, (static_cast<uint32_t>(row_info->width) + 7) / 8);
  return 1;
}

extern "C" int32_t KernelRowAccessEnd(KernelBitmap*, FaxRowInfo** row_info, uintptr_t*, uint8_t** row_buffer,
                                      FaxRowAccess** access) {
  if (row_info && *row_info) KernelFree(*row_info);  // the state block starts with the row info
  if (row_info) *row_info = nullptr;
  if (row_buffer) *row_buffer = nullptr;
  if (access) *access = nullptr;
  return 1;
}

extern "C" void KernelUseStandardRowAccess(FltSaveParams* params) {
  params->begin = KernelRowAccessBegin;
  params->end = KernelRowAccessEnd;
  params->get_row = KernelRowAccessGetRow;
}
