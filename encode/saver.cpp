// Qo_SaveRawFax: a 1-bit bitmap into an open file as a raw CCITT stream. The
// bitmap's memory is never read here; the caller's row-access callbacks (in
// the save parameter block) begin access, deliver each row as packed bits,
// and end access.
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
//                                 (FAX_ERR_WRITE) when a file write failed or
//                                 stored fewer bytes than given, whichever
//                                 happened first.
//   1                             every row was coded and written.
// End is called exactly once after Begin on every path. A stop still closes
// the page (the trailer follows the rows coded so far). After a failed write
// nothing more is written and no more rows are fetched. The total-bytes
// pointer, when given, receives the bytes the file actually stored (0 when
// nothing was written) on every path past a successful Begin.
#include <cstdint>

#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "faxcodec/faxcodec.h"

namespace {

void InvertRow(uint8_t* row, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
}

// The stream form the flags ask for. With none of the extension bits set
// this is the classic framing of the format.
fax::StreamOptions SaveOptions(int coding, uint32_t flags) {
  fax::StreamOptions o;
  o.coding = coding == FAX_G3_1D ? fax::Coding::kG3_1D : coding == FAX_G3_2D ? fax::Coding::kG3_2D : fax::Coding::kG4;
  if (coding == FAX_G3_1D && (flags & FAX_SAVE_MH_RLEW))
    o.coding = fax::Coding::kMhRleW;
  else if (coding == FAX_G3_1D && (flags & FAX_SAVE_MH_RLE))
    o.coding = fax::Coding::kMhRle;
  o.lsb_first = (flags & FAX_SAVE_LSB_FIRST) != 0;
  o.eol = (flags & FAX_SAVE_NO_EOL) == 0;
  o.byte_aligned = (flags & FAX_SAVE_BYTE_ALIGN) != 0;
  o.rtc = (flags & FAX_SAVE_RTC) != 0;
  const uint32_t k = (flags & FAX_SAVE_K_MASK) >> FAX_SAVE_K_SHIFT;
  o.k = k == 0 ? 4 : k;
  return o;
}

}  // namespace

extern "C" int32_t Qo_SaveRawFax(FltSaveParams* params, int32_t file, KernelBitmap* bitmap, int32_t bits_per_pixel,
                                 int32_t format, uintptr_t value_a, uintptr_t value_b, uintptr_t value_c,
                                 uint32_t* total_bytes, uint32_t flags, FaxUserRowCallback user_row_callback,
                                 void* user_data) {
  if (bits_per_pixel != 1) return FAX_ERR_BITS_PER_PIXEL;
  if (!params || !params->begin || !params->get_row || !params->end || !bitmap) return FAX_ERR_NO_MEMORY;

  FaxRowInfo* row_info = nullptr;
  uint8_t* row = nullptr;
  FaxRowAccess* access = nullptr;
  const int32_t begun = params->begin(bitmap, &row_info, 1, &value_a, &row, 1, value_b, value_c, &access);
  auto end_access = [&] { params->end(bitmap, &row_info, &value_a, &row, &access); };
  if (begun < 1) {
    end_access();
    return begun;
  }

  if (!row_info || !row || row_info->width < 1 || row_info->width > FAX_MAX_SAVE_WIDTH) {
    if (total_bytes) *total_bytes = 0;
    end_access();
    return FAX_ERR_WIDTH;
  }
  const auto width = static_cast<uint16_t>(row_info->width);
  const uint32_t row_bytes = (static_cast<uint32_t>(width) + 7) / 8;
  // No access record: rows are taken as stored.
  const bool invert = access && access->as_stored == 0;

  // The coding is decided here, once, from the full 32-bit code: the
  // encoder keeps a 16-bit code, and a value such as 0x10042 must not turn
  // into 66 there (Group 3 framing around Group 4 rows).
  const bool group3 = format == FAX_G3_1D || format == FAX_G3_2D;
  const int coding = group3 ? format : FAX_G4;

  fax::FaxEncoder encoder;
  if (fax::FaxEncoderInit(encoder, SaveOptions(coding, flags), width, file) != 0) {
    fax::FaxEncoderFinish(encoder);  // releases what was obtained, writes nothing
    if (total_bytes) *total_bytes = 0;
    end_access();
    return FAX_ERR_NO_MEMORY;
  }

  const int32_t height = bitmap->height > 0 ? bitmap->height : 0;
  const bool bottom_up = bitmap->view_perspective == KERNEL_VIEW_BOTTOM_UP;
  int32_t result = FAX_OK;
  for (int32_t k = 0; k < height; ++k) {
    const int32_t index = bottom_up ? height - 1 - k : k;
    result = params->get_row(bitmap, row_info, row, index, 1, value_a, value_b, value_c, access);
    if (result != 1) break;
    if (invert) InvertRow(row, row_bytes);
    if (user_row_callback) {
      result = user_row_callback(row_info, row, user_data);
      if (result != 1) break;
    }
    if (group3)
      fax::EncodeRowG3(encoder, row);
    else
      fax::EncodeRowG4(encoder, row);
    if (encoder.write_failed) {
      result = FAX_ERR_WRITE;
      break;
    }
  }

  fax::FaxEncoderFinish(encoder);
  if (result == FAX_OK && encoder.write_failed) result = FAX_ERR_WRITE;
  if (total_bytes) *total_bytes = encoder.total;
  end_access();
  return result;
}
