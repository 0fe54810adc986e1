// SPDX-License-Identifier: MIT
// Qo_SaveRawFax: a 1-bit bitmap into an open file as a raw CCITT stream. The
// bitmap's memory is never read here; the caller's row-access callbacks (in
// the save parameter block) begin access, deliver each row as packed bits,
// and end access. The coding itself is SavePage's (encode/saver.h).
//
// Result, in order of precedence:
//   -13 (FAX_ERR_BITS_PER_PIXEL)  bits per pixel is not 1; nothing is called.
//   Begin's result                when it is below 1.
//   -31 (FAX_ERR_WIDTH)           the row width is outside 1..32765 (or Begin
//                                 handed out no row record); nothing written.
//   -1 (FAX_ERR_NO_MEMORY)        the encoder could not be set up (also for a
//                                 parameter block without its callbacks).
//   the first stop                of Get row or the user row callback (any
//                                 result other than 1), or -30
//                                 (FAX_ERR_WRITE) when KernelFileWrite
//                                 returned a negative result, whichever
//                                 happened first. Any other write result
//                                 (the count, or a kernel's 0 or 1 for
//                                 success) is success.
//   1                             every row was coded and written.
// End is called exactly once after Begin on every path (a scope guard). A
// stop still closes the page (the trailer follows the rows coded so far).
// After a failed write nothing more is written and no more rows are fetched.
// The total-bytes pointer, when given, receives the bytes handed to writes
// that did not fail (0 when nothing was written) on every path past a
// successful Begin.
#include <cstdint>

#include "core/format.h"
#include "encode/saver.h"
#include "faxcodec/faxcodec.h"

namespace fax {
namespace {

// Calls `end` when the scope is left, however it is left.
template <typename End>
class ScopeGuard {
 public:
  explicit ScopeGuard(End end) : end_(end) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { end_(); }

 private:
  End end_;
};

// The stream form our extension flag bits (8 and up) ask for; the coding and
// the fill order are the request's own. None set: the classic framing.
StreamOptions SaveOptions(uint32_t flags) {
  StreamOptions o;
  if (flags & FAX_SAVE_MH_RLEW)
    o.coding = Coding::kMhRleW;
  else if (flags & FAX_SAVE_MH_RLE)
    o.coding = Coding::kMhRle;
  o.eol = (flags & FAX_SAVE_NO_EOL) == 0;
  o.byte_aligned = (flags & FAX_SAVE_BYTE_ALIGN) != 0;
  o.rtc = (flags & FAX_SAVE_RTC) != 0;
  const uint32_t k = (flags & FAX_SAVE_K_MASK) >> FAX_SAVE_K_SHIFT;
  o.k = k == 0 ? 4 : k;
  return o;
}

void InvertRow(uint8_t* row, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

// The row access Begin handed out, and what a row goes through before it is
// coded: the palette's inversion, then the user's row callback.
struct BitmapRows {
  FltSaveParams* params;
  KernelBitmap* bitmap;
  FaxRowInfo* row_info;
  uint8_t* row;
  FaxRowAccess* access;
  uintptr_t value_a, value_b, value_c;
  uint32_t row_bytes;
  bool invert;
  bool bottom_up;
  int32_t height;
  FaxUserRowCallback user_row_callback;
  void* user_data;

  int32_t Row(int32_t k, const uint8_t** out) {
    BitmapRows* const b = this;
    const int32_t index = b->bottom_up ? b->height - 1 - k : k;
    int32_t result =
        b->params->get_row(b->bitmap, b->row_info, b->row, index, 1, b->value_a, b->value_b, b->value_c, b->access);
    if (result != 1) return result;
    if (b->invert) InvertRow(b->row, b->row_bytes);
    if (b->user_row_callback) {
      result = b->user_row_callback(b->row_info, b->row, b->user_data);
      if (result != 1) return result;
    }
    *out = b->row;
    return FAX_OK;
  }
};

}  // namespace
}  // namespace fax

extern "C" int32_t Qo_SaveRawFax(FltSaveParams* params, int32_t file, KernelBitmap* bitmap, int32_t bits_per_pixel,
                                 int32_t format, uintptr_t value_a, uintptr_t value_b, uintptr_t value_c,
                                 uint32_t* total_bytes, uint32_t flags, FaxUserRowCallback user_row_callback,
                                 void* user_data) noexcept {
  using namespace fax;
  if (bits_per_pixel != 1) return FAX_ERR_BITS_PER_PIXEL;
  if (!params || !params->begin || !params->get_row || !params->end || !bitmap) return FAX_ERR_NO_MEMORY;

  FaxRowInfo* row_info = nullptr;
  uint8_t* row = nullptr;
  FaxRowAccess* access = nullptr;
  const int32_t begun = params->begin(bitmap, &row_info, 1, &value_a, &row, 1, value_b, value_c, &access);
  const ScopeGuard end_access([&] { params->end(bitmap, &row_info, &value_a, &row, &access); });
  if (begun < 1) return begun;

  if (!row_info || !row || row_info->width < 1 || row_info->width > FAX_MAX_SAVE_WIDTH) {
    if (total_bytes) *total_bytes = 0;
    return FAX_ERR_WIDTH;
  }

  SaveRequest request;
  request.file = file;
  // The coding is decided here, once, from the full 32-bit code: the encoder
  // keeps a 16-bit code, and a value such as 0x10042 must not turn into 66
  // there (Group 3 framing around Group 4 rows).
  request.format = NormalFormat(format);
  request.width = static_cast<uint16_t>(row_info->width);
  request.reverse = (flags & FAX_SAVE_LSB_FIRST) != 0;
  request.options = SaveOptions(flags);
  request.rows = bitmap->height > 0 ? bitmap->height : 0;

  BitmapRows rows{params,
                  bitmap,
                  row_info,
                  row,
                  access,
                  value_a,
                  value_b,
                  value_c,
                  (static_cast<uint32_t>(request.width) + 7) / 8,
                  // No access record: rows are taken as stored.
                  access && access->as_stored == 0,
                  bitmap->view_perspective == KERNEL_VIEW_BOTTOM_UP,
                  request.rows,
                  user_row_callback,
                  user_data};
  const SaveOutcome out = SavePage(request, [&rows](int32_t k, const uint8_t** row) { return rows.Row(k, row); });
  if (total_bytes) *total_bytes = out.total_bytes;
  return out.result;
}
