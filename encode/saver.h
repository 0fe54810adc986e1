// SPDX-License-Identifier: MIT
// SavePage: the rows of a 1-bit page coded into an open file. A typed
// request in, a result out; the row-access callbacks, the inversion a
// palette asks for and the user's row callback are the caller's (module/),
// handed in as the row fetch.
#ifndef FAXCODEC_ENCODE_SAVER_H
#define FAXCODEC_ENCODE_SAVER_H

#include <cstdint>

#include "core/format.h"
#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "faxcodec/faxcodec.h"

namespace fax {

struct SaveRequest {
  int32_t file = -1;
  int16_t format = 0;   // normalised: FAX_G3_1D, FAX_G3_2D or FAX_G4
  uint16_t width = 0;   // 1..kMaxEncodeWidth
  bool reverse = false; // write least-significant-bit first
  int32_t rows = 0;     // page rows, coded in order 0, 1, ...
  StreamOptions options;  // stream form (EOLs, aligned rows, K, RTC, MH-RLE); coding and fill
                          // order are `format` and `reverse`
};

struct SaveOutcome {
  int32_t result = 0;
  uint32_t total_bytes = 0;  // bytes handed to writes that did not fail (0 when nothing was written)
};

// Codes every row: FAX_OK; FAX_ERR_NO_MEMORY when the encoder could not be
// set up (nothing written); the first stop of `next_row`, or FAX_ERR_WRITE
// when a write failed or stored fewer bytes than given, whichever came
// first. A stop still closes the page (the trailer follows the rows coded so
// far); after a failed write nothing more is written and no more rows are
// fetched.
//
// next_row(k, &row) sets row to page row k as packed bits (most significant
// bit first, 1 = black; (width + 7) / 8 bytes) and returns FAX_OK, or any
// other result to stop. A template, so that the caller's row fetch is
// inlined into the loop.
template <typename NextRow>
SaveOutcome SavePage(const SaveRequest& request, NextRow&& next_row) {
  SaveOutcome out;
  FaxEncoder encoder;
  StreamOptions options = request.options;
  options.lsb_first = request.reverse;
  if (request.format == FAX_G4) options.coding = Coding::kG4;
  if (request.format == FAX_G3_2D) options.coding = Coding::kG3_2D;
  if (request.format == FAX_G3_1D && options.coding != Coding::kMhRle && options.coding != Coding::kMhRleW)
    options.coding = Coding::kG3_1D;
  if (FaxEncoderInit(encoder, options, request.width, request.file) != 0) {
    FaxEncoderFinish(encoder);  // releases what was obtained, writes nothing
    out.result = FAX_ERR_NO_MEMORY;
    return out;
  }
  const bool group3 = IsGroup3(request.format);
  int32_t result = FAX_OK;
  for (int32_t k = 0; k < request.rows; ++k) {
    const uint8_t* row = nullptr;
    result = next_row(k, &row);
    if (result != FAX_OK) break;
    if (group3)
      EncodeRowG3(encoder, row);
    else
      EncodeRowG4(encoder, row);
    if (encoder.write_failed) {
      result = FAX_ERR_WRITE;
      break;
    }
  }
  FaxEncoderFinish(encoder);
  if (result == FAX_OK && encoder.write_failed) result = FAX_ERR_WRITE;
  out.result = result;
  out.total_bytes = encoder.total;
  return out;
}

}  // namespace fax

#endif  // FAXCODEC_ENCODE_SAVER_H
