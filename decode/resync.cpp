// SPDX-License-Identifier: MIT
#include "decode/resync.h"

namespace fax {

bool EndedByLongZeros(const FaxDecoder& d, const BitReader& r) {
  if (d.row_align != 0) return false;  // the fill behind the EOL's 1 hides where it ended
  const uint64_t held_from = d.base * 8;
  const uint64_t tail = d.format == FAX_G3_2D ? 2 : 1;  // the 1, and the tag
  uint64_t bit = StreamBit(d, r);
  if (bit < held_from + tail) return false;
  bit -= tail;  // the EOL's 1
  uint64_t zeros = 0;
  while (bit > held_from && zeros < kFalseEolZeros) {
    --bit;
    if ((d.data[bit / 8 - d.base] >> (7 - bit % 8)) & 1u) break;
    ++zeros;
  }
  return zeros >= kFalseEolZeros;
}

}  // namespace fax
