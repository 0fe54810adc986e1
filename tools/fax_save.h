// Encoding through the module: a kernel bitmap made from the image, saved by
// the filter entry fltSave (most significant bit first) or by Qo_SaveRawFax
// on a file opened through the kernel (least significant bit first).
#ifndef FAXCODEC_TOOLS_FAX_SAVE_H
#define FAXCODEC_TOOLS_FAX_SAVE_H

#include <cstdint>
#include <string>

#include "bilevel_image.h"
#include "outcome.h"

namespace fax::cli {

// Writes `image` to `path` as a raw stream in `format` (FAX_G3_1D, FAX_G3_2D,
// FAX_G4). The message of a failure names the problem only.
Outcome SaveRawStream(const BilevelImage& image, int format, bool lsb_first, const std::string& path);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_FAX_SAVE_H
