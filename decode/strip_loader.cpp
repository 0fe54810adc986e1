// Qo_LoadRawFax: decodes one continuous coded stream from an open file and
// hands its rows to the caller's row callback in batches of RunRows.
#include <cstdint>

#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode/load_status.h"
#include "faxcodec/faxcodec.h"
#include "core/kernel_buffer.h"
#include "faxcodec/kernel_services.h"

namespace fax {
namespace {

// KernelPollEvents after each batch: until it finds no more work, at most
// kPollLimit + 1 calls.
inline constexpr int32_t kPollLimit = 2300;

void PollEvents() {
  int32_t left = kPollLimit;
  while (KernelPollEvents(0) != 0 && left-- > 0) {
  }
}

int32_t ViewPerspective(uint32_t flags) {
  if (flags & FAX_LOAD_VIEW_0) return 0;
  if (flags & FAX_LOAD_VIEW_4) return 4;
  if (flags & FAX_LOAD_VIEW_8) return 8;
  return KERNEL_VIEW_BOTTOM_UP;
}

// A two-entry colour table (blue, green, red, 0): index 0 white and 1 black,
// swapped for black-on-zero rows. The bitmap owns its palette, so the one it
// holds is released before the new one takes its place.
void AttachPalette(KernelBitmap* bitmap, bool black_is_zero) {
  uint8_t colours[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  if (black_is_zero) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t t = colours[i];
      colours[i] = colours[4 + i];
      colours[4 + i] = t;
    }
  }
  if (bitmap->palette) DeleteObject(bitmap->palette);
  bitmap->palette = nullptr;
  bitmap->palette = KernelCreatePalette(colours, &bitmap->palette_colours);
}

int32_t Finish(DecodeFault fault, int32_t rows_delivered, int32_t result) {
  RecordLoadStatus(fault, rows_delivered, result);
  return result;
}

}  // namespace
}  // namespace fax

extern "C" int32_t Qo_LoadRawFax(void* /*load_block*/, int32_t file, const FaxLoadInfo* info,
                                 FaxLoadProgress* progress, KernelBitmap* bitmap, FaxRowCallback row_callback,
                                 int32_t bits_per_pixel, void* user_data) {
  using namespace fax;
  if (bits_per_pixel != 1) return Finish(DecodeFault::kNone, 0, FAX_ERR_BITS_PER_PIXEL);
  if (info->width < 1 || info->width > FAX_MAX_LOAD_WIDTH) return Finish(DecodeFault::kBadWidth, 0, FAX_ERR_WIDTH);
  const uint16_t width = static_cast<uint16_t>(info->width);

  bitmap->x_resolution = info->x_resolution;
  bitmap->y_resolution = info->y_resolution;
  bitmap->view_perspective = ViewPerspective(info->flags);
  AttachPalette(bitmap, (info->flags & FAX_LOAD_BLACK_IS_ZERO) != 0);

  KernelBuffer<uint16_t> row_buffer;
  if (!row_buffer.Allocate(kRowBufferBytes)) return Finish(DecodeFault::kNone, 0, FAX_ERR_NO_MEMORY);
  // Decoding from wherever the file happens to stand would deliver rows of
  // other data as the page, so a seek that fails ends the load before it.
  if (info->data_offset < 0 || KernelFileSeek(file, info->data_offset, 0) < 0)
    return Finish(DecodeFault::kNone, 0, FAX_ERR_SEEK);
  // Every code other than the two Group 3 ones is Group 4. The decoder keeps
  // a 16-bit copy of the code, so it gets FAX_G4 itself: a code such as
  // 65536 + 67 must not read T.4 tags inside a Group 4 stream.
  const int format = (info->format == FAX_G3_1D || info->format == FAX_G3_2D) ? info->format : FAX_G4;
  FaxDecoder d;
  if (FaxDecoderInit(d, format, width, (info->flags & FAX_LOAD_LSB_FIRST) != 0, file) != 0)
    return Finish(DecodeFault::kNone, 0, FAX_ERR_NO_MEMORY);
  ApplyStreamOptions(d, LoadOptionsFromFlags(format, info->flags));
  d.strict = (info->flags & FAX_LOAD_STRICT) != 0;
  const RowDecoder decode = ChooseRowDecoder(format);

  int32_t result = FAX_OK;
  int32_t rows_done = 0;
  int32_t rows_delivered = 0;
  while (rows_done < info->rows) {
    // The request is the number of rows missing modulo 65536; 0 makes the
    // decoder fill the RowBuffer (which never holds more than 10922 rows).
    const uint16_t wanted = static_cast<uint16_t>(info->rows - rows_done);
    const uint16_t n = decode(d, row_buffer.span(), wanted);
    PollEvents();
    uint32_t row_flags = FAX_ROWS_ALWAYS;
    if (rows_done == 0) row_flags |= FAX_ROWS_FIRST;
    if (progress && rows_done + n == progress->total_rows) row_flags |= FAX_ROWS_LAST;
    result = row_callback(progress, bitmap, row_buffer.data(), row_flags, rows_done, n, user_data);
    rows_delivered = rows_done + n;
    if (result != FAX_OK || d.ended) break;
    rows_done += n;
    // A decoder returns at least one row unless it ends the page; should that
    // ever not hold, stop rather than call it again for nothing.
    if (n == 0) break;
  }
  const int32_t finished = Finish(d.ended ? d.fault : DecodeFault::kNone, rows_delivered, result);
  RecordLoadReport(FinishReport(d, static_cast<uint32_t>(rows_delivered > 0 ? rows_delivered : 0)));
  return finished;
}
