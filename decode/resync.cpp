// SPDX-License-Identifier: MIT
#include "decode/resync.h"

namespace fax {

std::optional<uint64_t> FindEolBetween(const FaxDecoder& d, uint64_t from, uint64_t to) {
  const uint64_t held_from = d.base * 8;
  const uint64_t held_to = (d.base + d.fill) * 8;
  if (from < held_from) from = held_from;
  if (to > held_to) to = held_to;
  uint64_t zeros = 0;
  for (uint64_t bit = from; bit < to; ++bit) {
    const uint8_t byte = d.data[bit / 8 - d.base];
    if ((byte >> (7 - bit % 8)) & 1u) {
      if (zeros >= kEolLeadingZeros) return bit - zeros;
      zeros = 0;
    } else {
      ++zeros;
    }
  }
  return std::nullopt;
}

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

BitReader ReaderAtBit(FaxDecoder& d, uint64_t bit) {
  BitReader r;
  r.pos = static_cast<uint32_t>(bit / 8 - d.base);
  Refill(d, r);
  Consume(r, static_cast<unsigned>(bit % 8));
  return r;
}

}  // namespace fax
