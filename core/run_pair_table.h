// SPDX-License-Identifier: MIT
// kRunPairTable: a white terminating code and the black terminating code
// behind it in one look-up (and kBlackWhitePairTable the other way round).
//
// Most runs of a text page are short, and their codes are short too, so the
// next 12 stream bits often hold a whole white/black pair. The entry for an
// index is built from the two run tables: when the white code at the top of
// the index is a terminating code (run 0..63) and the black code after it is
// a terminating code that still lies wholly inside the index, the entry is
//
//     (white length + black length) << 12 | black run << 6 | white run
//
// (PairFirstRun, PairSecondRun). kBlackWhitePairTable is built the same way
// for a black code followed by a white one.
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

constexpr unsigned PairFirstRun(uint32_t pair) { return pair & 0x3Fu; }
constexpr unsigned PairSecondRun(uint32_t pair) { return (pair >> 6) & 0x3Fu; }
constexpr unsigned PairLength(uint32_t pair) { return pair >> 12; }

namespace tables_detail {

// kBlackFirst: the black code first and the white one behind it; the entry
// keeps the first run in the low bits, the second above it.
template <bool kBlackFirst>
constexpr std::array<uint16_t, (1u << kRunPairIndexBits)> BuildRunPairTable() {
  static_assert(kRunPairIndexBits <= kWhiteIndexBits && kRunPairIndexBits < kBlackIndexBits);
  constexpr uint32_t kIndexMask = (1u << kRunPairIndexBits) - 1;
  // The entry of the code at the top of `index`; the index's bits past the
  // pair index are unknown (0 here), so a code is only taken where it is no
  // longer than the bits the index holds, `known`.
  const auto code_at = [](bool black, uint32_t index) -> uint16_t {
    return black ? kBlackRunTable[index << (kBlackIndexBits - kRunPairIndexBits)]
                 : kWhiteRunTable[index << (kWhiteIndexBits - kRunPairIndexBits)];
  };
  std::array<uint16_t, (1u << kRunPairIndexBits)> table{};
  for (uint32_t index = 0; index <= kIndexMask; ++index) {
    const uint16_t first = code_at(kBlackFirst, index);
    const unsigned first_length = EntryLength(first);
    if (first_length == 0 || EntryValue(first) >= 64 || first_length >= kRunPairIndexBits) continue;
    const uint16_t second = code_at(!kBlackFirst, (index << first_length) & kIndexMask);
    const unsigned second_length = EntryLength(second);
    if (second_length == 0 || EntryValue(second) >= 64 || first_length + second_length > kRunPairIndexBits) continue;
    table[index] =
        static_cast<uint16_t>(((first_length + second_length) << 12) | (EntryValue(second) << 6) | EntryValue(first));
  }
  return table;
}

}  // namespace tables_detail

inline constexpr std::array<uint16_t, (1u << kRunPairIndexBits)> kRunPairTable =
    tables_detail::BuildRunPairTable<false>();
// A black terminating code and the white one behind it, for horizontal mode
// from a black a0.
inline constexpr std::array<uint16_t, (1u << kRunPairIndexBits)> kBlackWhitePairTable =
    tables_detail::BuildRunPairTable<true>();

}  // namespace fax

#endif  // FAXCODEC_CORE_RUN_PAIR_TABLE_H
