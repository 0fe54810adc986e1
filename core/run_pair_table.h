// kRunPairTable: a white terminating code and the black terminating code
// behind it in one look-up.
//
// Most runs of a text page are short, and their codes are short too, so the
// next 12 stream bits often hold a whole white/black pair. The entry for an
// index is built from the two run tables: when the white code at the top of
// the index is a terminating code (run 0..63) and the black code after it is
// a terminating code that still lies wholly inside the index, the entry is
//
//     (white length + black length) << 12 | black run << 6 | white run
//
// and otherwise 0 (a make-up code, an EOL, no code, or a pair longer than
// the index): the decoder then takes the two codes one at a time. No pair
// has length 0, so 0 is never a pair; a pair is at most 12 bits long, so its
// length fits the top four bits of a 16-bit entry.
#ifndef FAXCODEC_CORE_RUN_PAIR_TABLE_H
#define FAXCODEC_CORE_RUN_PAIR_TABLE_H

#include <array>
#include <cstdint>

#include "core/decode_tables.h"

namespace fax {

inline constexpr unsigned kRunPairIndexBits = 12;

constexpr unsigned PairWhiteRun(uint32_t pair) { return pair & 0x3Fu; }
constexpr unsigned PairBlackRun(uint32_t pair) { return (pair >> 6) & 0x3Fu; }
constexpr unsigned PairLength(uint32_t pair) { return pair >> 12; }

namespace tables_detail {

constexpr std::array<uint16_t, (1u << kRunPairIndexBits)> BuildRunPairTable() {
  static_assert(kRunPairIndexBits <= kWhiteIndexBits && kRunPairIndexBits < kBlackIndexBits);
  constexpr uint32_t kIndexMask = (1u << kRunPairIndexBits) - 1;
  std::array<uint16_t, (1u << kRunPairIndexBits)> table{};
  for (uint32_t index = 0; index <= kIndexMask; ++index) {
    const uint16_t white = kWhiteRunTable[index << (kWhiteIndexBits - kRunPairIndexBits)];
    const unsigned white_length = EntryLength(white);
    if (white_length == 0 || EntryValue(white) >= 64 || white_length >= kRunPairIndexBits) continue;
    // The bits behind the white code, at the top of a black index; the
    // black index's bits past the pair index are unknown (0 here), so only
    // a black code no longer than the bits left is taken.
    const uint32_t rest = (index << white_length) & kIndexMask;
    const uint16_t black = kBlackRunTable[rest << (kBlackIndexBits - kRunPairIndexBits)];
    const unsigned black_length = EntryLength(black);
    if (black_length == 0 || EntryValue(black) >= 64 || white_length + black_length > kRunPairIndexBits) continue;
    table[index] =
        static_cast<uint16_t>(((white_length + black_length) << 12) | (EntryValue(black) << 6) | EntryValue(white));
  }
  return table;
}

}  // namespace tables_detail

inline constexpr std::array<uint16_t, (1u << kRunPairIndexBits)> kRunPairTable = tables_detail::BuildRunPairTable();

}  // namespace fax

#endif  // FAXCODEC_CORE_RUN_PAIR_TABLE_H
