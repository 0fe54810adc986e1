// SPDX-License-Identifier: MIT
// Encoding pages through the plain API (faxcodec_encode): a packed 1-bit
// page in, the coded bytes of one raw stream out.
#ifndef FAXCODEC_TOOLS_FAX_SAVE_H
#define FAXCODEC_TOOLS_FAX_SAVE_H

#include <cstdint>
#include <vector>

#include "bilevel_image.h"
#include "outcome.h"

namespace fax::cli {

// The stream form to code, beyond the coding.
struct EncodeForm {
  int32_t rle = 0;            // FAXCODEC_MH_RLE or FAXCODEC_MH_RLEW (format FAX_G3_1D); 0: neither
  bool byte_aligned = false;  // rows (G3 with EOLs: the EOLs) start on byte boundaries
  bool no_eol = false;        // Group 3 rows without EOLs
  int32_t k = 4;              // G3 2-D: a 1-D row every k rows
  bool rtc = true;            // Group 3: end the page with RTC (six EOLs)
};

// Codes `image` (1 = black) as one raw stream in `format` (FAX_G3_1D,
// FAX_G3_2D, FAX_G4) into `bytes`, in the form `form` says: by default Group 3
// rows each end in an EOL that ends on a byte boundary, a Group 3 page begins
// with an EOL and ends with RTC, a Group 4 page ends with EOFB. The message
// of a failure names the problem only.
Outcome CodeStream(const BilevelImage& image, int format, bool lsb_first, std::vector<uint8_t>& bytes,
                   const EncodeForm& form = {});

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_FAX_SAVE_H
