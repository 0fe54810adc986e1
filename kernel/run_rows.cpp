// KernelPutRunRow and KernelGetRunRows: the conversions between RunRows and
// bitmap rows on every load and save path. Long runs are filled and skipped a
// byte (or eight) at a time, never bit by bit.
#include "core/packed_row.h"
#include "core/run_row.h"
#include "kernel/kernel.h"

extern "C" void KernelPutRunRow(KernelBitmap* bitmap, uint8_t* /*line*/, const uint16_t* run_row, int32_t row,
                                int32_t first_column, int32_t width) {
  uint8_t* bits = KernelBitmapRow(bitmap, row);
  if (!bits || !run_row || first_column < 0 || first_column >= bitmap->width || width <= 0) return;
  // Painted directly into the row; the segment is cut to the bitmap.
  const uint32_t span = static_cast<uint32_t>(width < bitmap->width - first_column ? width : bitmap->width - first_column);
  const uint32_t n = fax::RunCount(run_row);
  const uint16_t* runs = fax::Runs(run_row);
  uint32_t x = 0;
  bool black = false;
  for (uint32_t i = 0; i < n && x < span; ++i) {
    const uint32_t len = runs[i] < span - x ? runs[i] : span - x;
    fax::PaintSpan(bits, static_cast<uint32_t>(first_column) + x, len, black);
    x += len;
    black = !black;
  }
  // A RunRow shorter than the segment leaves the rest white.
  if (x < span) fax::PaintSpan(bits, static_cast<uint32_t>(first_column) + x, span - x, false);
}

// Stops at a row whose RunRow would not fit in the RowBuffer's 32768 words
// (the caller sizes its chunks so that this does not happen).
extern "C" void KernelGetRunRows(KernelBitmap* bitmap, uint8_t* /*line*/, uint16_t* row_buffer, int32_t first_row,
                                 int32_t count) {
  if (!row_buffer || count <= 0) return;
  const uint32_t width = bitmap->width > 0 ? static_cast<uint32_t>(bitmap->width) : 0;
  std::size_t used = 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* bits = KernelBitmapRow(bitmap, first_row + k);
    if (!bits) return;
    uint16_t* out = row_buffer + used;
    const std::size_t room = fax::kRowBufferWords - used;
    if (room < fax::kRunRowHeaderWords + 1) return;
    uint32_t n = 0;
    uint32_t x = 0;
    bool black = false;
    bool fits = true;
    do {
      const uint32_t next = fax::FindChange(bits, width, x, black);
      if (fax::kRunRowHeaderWords + n >= room) {
        fits = false;
        break;
      }
      out[fax::kRunRowHeaderWords + n++] = static_cast<uint16_t>(next - x);
      x = next;
      black = !black;
    } while (x < width);
    if (!fits) return;
    fax::SetRunCount(out, n);
    used += fax::kRunRowHeaderWords + n;
  }
}
