// SPDX-License-Identifier: MIT
// The format codes of the module records: FAX_G3_1D (66) and FAX_G3_2D (67)
// are the two Group 3 codings, and every other value means Group 4. Records
// carry a 32-bit code while the codec keeps a 16-bit one, so a code is
// normalised once, where a request is made: a value such as 65536 + 67 must
// not read T.4 tags inside a Group 4 stream.
#ifndef FAXCODEC_CORE_FORMAT_H
#define FAXCODEC_CORE_FORMAT_H

#include <cstdint>

#include "faxcodec/faxcodec.h"

namespace fax {

constexpr bool IsGroup3(int32_t format) { return format == FAX_G3_1D || format == FAX_G3_2D; }

// FAX_G3_1D, FAX_G3_2D, or FAX_G4 for every other code.
constexpr int16_t NormalFormat(int32_t format) {
  return static_cast<int16_t>(IsGroup3(format) ? format : FAX_G4);
}

static_assert(NormalFormat(FAX_G3_2D) == FAX_G3_2D && NormalFormat(65536 + FAX_G3_2D) == FAX_G4);
static_assert(NormalFormat(0) == FAX_G4 && NormalFormat(-1) == FAX_G4);

}  // namespace fax

#endif  // FAXCODEC_CORE_FORMAT_H
