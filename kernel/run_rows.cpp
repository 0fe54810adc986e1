// SPDX-License-Identifier: MIT
// KernelPutRunRow and KernelGetRunRows: the conversions between RunRows and
// bitmap rows on every load and save path.
//
// Painting is RunPainter's (faxcodec/rows.h). Scanning finds the changes
// of a bitmap row 64 pixels at a time (ForEachChange); the runs are their
// differences.
#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxkernel/kernel.h"

namespace {
// Counted per thread, as the polls are: a host sees how a load used the
// band bitmap without paying for a shared count.
thread_local int64_t put_calls = 0;
thread_local int64_t get_calls = 0;
}  // namespace

extern "C" void KernelRunRowCalls(int64_t* put, int64_t* get) {
  if (put) *put = put_calls;
  if (get) *get = get_calls;
}

extern "C" void KernelPutRunRow(KernelBitmap* bitmap, uint8_t* /*line*/, const uint16_t* run_row, int32_t row,
                                int32_t first_column, int32_t width) {
  ++put_calls;
  uint8_t* bits = KernelBitmapRow(bitmap, row);
  if (!bits || !run_row || first_column < 0 || first_column >= bitmap->width || width <= 0) return;
  // Painted directly into the row; the segment is cut to the bitmap.
  const uint32_t span = static_cast<uint32_t>(width < bitmap->width - first_column ? width : bitmap->width - first_column);
  fax::RunPainter painter(span);
  painter.Paint(bits, static_cast<uint32_t>(first_column), span, run_row);
}

// Stops at a row whose RunRow would not fit in the RowBuffer's 32768 words
// (the caller sizes its chunks so that this does not happen).
extern "C" void KernelGetRunRows(KernelBitmap* bitmap, uint8_t* /*line*/, uint16_t* row_buffer, int32_t first_row,
                                 int32_t count) {
  ++get_calls;
  if (!row_buffer || count <= 0) return;
  const uint32_t width = bitmap->width > 0 ? static_cast<uint32_t>(bitmap->width) : 0;
  std::size_t used = 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* bits = KernelBitmapRow(bitmap, first_row + k);
    if (!bits) return;
    uint16_t* out = row_buffer + used;
    const std::size_t room = fax::kRowBufferWords - used;
    // The runs go from out + 2; the last run (from the last change to the
    // width) needs one word more than the changes before it.
    if (room < fax::kRunRowHeaderWords + 1) return;
    const std::size_t max_runs = room - fax::kRunRowHeaderWords;
    uint16_t* runs = out + fax::kRunRowHeaderWords;
    uint32_t n = 0;
    uint32_t x = 0;
    // A row has at most width + 1 runs; only a row that might not fit is
    // counted as it goes.
    bool fits = true;
    if (width + 1 <= max_runs) {
      fax::ForEachChange(bits, width, [&](uint32_t c) {
        runs[n++] = static_cast<uint16_t>(c - x);
        x = c;
        return true;
      });
    } else {
      fits = fax::ForEachChange(bits, width, [&](uint32_t c) {
        if (n + 1 >= max_runs) return false;
        runs[n++] = static_cast<uint16_t>(c - x);
        x = c;
        return true;
      });
    }
    if (!fits) return;
    runs[n++] = static_cast<uint16_t>(width - x);
    fax::SetRunCount(out, n);
    used += fax::kRunRowHeaderWords + n;
  }
}
