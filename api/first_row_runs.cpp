// SPDX-License-Identifier: MIT
#include "api/first_row_runs.h"

#include "core/decode_tables.h"
#include "faxcodec/fax.h"
#include "faxcodec/rows.h"

namespace fax::api {
namespace {

// The next 16 stream bits from bit `at` (zeros past the data's end).
uint32_t PeekBits(std::span<const uint8_t> data, bool lsb_first, uint64_t at) {
  uint32_t bits = 0;
  const uint64_t byte = at / 8;
  for (uint64_t i = 0; i < 3; ++i) {
    uint8_t b = byte + i < data.size() ? data[byte + i] : 0;
    if (lsb_first) b = kBitReverse[b];
    bits = bits << 8 | b;
  }
  return (bits << (at % 8)) >> 8 & 0xFFFFu;
}

}  // namespace

std::size_t FirstRowRunEnds(std::span<const uint8_t> data, bool lsb_first, uint32_t from_bit,
                            std::span<int32_t> widths) {
  std::size_t n = 0;
  uint64_t at = from_bit;
  const uint64_t end = static_cast<uint64_t>(data.size()) * 8;
  int32_t x = 0;
  bool black = false;
  while (at < end && n < widths.size()) {
    const uint32_t peek = PeekBits(data, lsb_first, at);
    const uint16_t entry = black ? kBlackRunTable[peek >> (16 - kBlackIndexBits)]
                                 : kWhiteRunTable[peek >> (16 - kWhiteIndexBits)];
    const unsigned length = EntryLength(entry);
    if (length == 0) break;  // no code, or an EOL: no row of this layout goes on here
    at += length;
    x += static_cast<int32_t>(EntryValue(entry));
    if (x > FAXCODEC_MAX_WIDTH || at > end) break;
    if (EntryValue(entry) >= 64) continue;  // a make-up code: the run goes on
    black = !black;
    if (x == 0) continue;
    bool seen = false;
    for (std::size_t i = 0; i < n && !seen; ++i) seen = widths[i] == x;
    if (!seen) widths[n++] = x;
  }
  return n;
}

}  // namespace fax::api
