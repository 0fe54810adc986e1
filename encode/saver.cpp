#include "encode/saver.h"

#include <cstdint>

#include "core/format.h"
#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "faxcodec/faxcodec.h"

namespace fax {

SaveOutcome SavePage(const SaveRequest& request, const RowSupplier& rows) {
  SaveOutcome out;
  FaxEncoder encoder;
  if (FaxEncoderInit(encoder, request.format, request.width, request.reverse, request.file) != 0) {
    FaxEncoderFinish(encoder);  // releases what was obtained, writes nothing
    out.result = FAX_ERR_NO_MEMORY;
    return out;
  }
  const bool group3 = IsGroup3(request.format);
  int32_t result = FAX_OK;
  for (int32_t k = 0; k < request.rows; ++k) {
    const uint8_t* row = nullptr;
    result = rows.row(rows.context, k, &row);
    if (result != FAX_OK) break;
    if (group3)
      EncodeRowG3(encoder, row);
    else
      EncodeRow2D(encoder, row);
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
