// SPDX-License-Identifier: MIT
#include "api/eol_census.h"

#include <bit>

#include "faxcodec/rows.h"

namespace fax::api {
namespace {

constexpr uint32_t kEolZeros = 11;

// The rows tagged one-dimensional, as the row EOLs' tags come in.
struct TagPeriod {
  uint32_t rows = 0;         // tags taken
  int64_t last_one = -1;     // the row of the last tag 1
  uint32_t period = 0;       // rows between tags 1 (0: not seen yet)
  bool irregular = false;

  void Take(bool one_dimensional) {
    if (one_dimensional) {
      if (last_one >= 0) {
        const auto d = static_cast<uint32_t>(rows - last_one);
        if (period == 0)
          period = d;
        else if (d != period)
          irregular = true;
      }
      last_one = rows;
    }
    ++rows;
  }

  // K, or 0 when the tags did not keep to one period (or none was seen).
  int32_t K() const {
    if (irregular || period == 0 || rows - last_one > period) return 0;
    return static_cast<int32_t>(period);
  }
};

}  // namespace

EolCensus TakeEolCensus(std::span<const uint8_t> data, bool lsb_first) {
  EolCensus c;
  TagPeriod tags;
  uint32_t zeros = 0;        // 0 bits in a row so far
  bool codes_seen = true;    // a code bit since the last EOL (the stream's first EOL counts as a row's)
  bool tag_pending = false;  // a row EOL whose tag is still to be taken once a code follows it
  bool tag = false;
  bool tag_in_next_byte = false;  // the EOL's 1 was a byte's last bit: the tag leads the next byte
  for (std::size_t i = 0; i < data.size(); ++i) {
    const uint8_t b = lsb_first ? kBitReverse[data[i]] : data[i];
    uint8_t code_bits = b;  // the 1 bits that are neither an EOL's nor a tag
    if (tag_in_next_byte) {
      tag_in_next_byte = false;
      tag = (b & 0x80u) != 0;
      code_bits &= 0x7Fu;
    }
    if (b == 0) {
      zeros += 8;
      continue;
    }
    const auto p = static_cast<uint32_t>(std::countl_zero(b));  // the first 1: bit p from the top
    if (zeros + p >= kEolZeros) {
      ++c.eols;
      if (codes_seen) {
        ++c.row_eols;
        if (p != 7) c.byte_aligned = false;
        tag_pending = true;
      }
      codes_seen = false;
      code_bits &= static_cast<uint8_t>(~(0x80u >> p));
      if (p == 7) {
        tag_in_next_byte = true;
      } else {
        const auto tag_bit = static_cast<uint8_t>(0x80u >> (p + 1));
        tag = (b & tag_bit) != 0;
        code_bits &= static_cast<uint8_t>(~tag_bit);
      }
    }
    if (code_bits != 0) {
      // Codes behind a row EOL: a row stands there, and its tag counts.
      if (tag_pending) tags.Take(tag);
      tag_pending = false;
      codes_seen = true;
    }
    zeros = static_cast<uint32_t>(std::countr_zero(b));
  }
  if (c.row_eols == 0) c.byte_aligned = false;
  c.k = tags.K();
  return c;
}

}  // namespace fax::api
