// SPDX-License-Identifier: MIT
// kRunPairCodes: the white and black terminating codes of a run pair (both
// runs 0..63) as one entry, so that a row of short runs appends one code per
// pair.
//
// Entry layout: the pair's length in bits in the top 8 bits; the white code
// followed by the black code left-aligned in the low 24 bits (the first
// transmitted bit in bit 23). A white terminating code has at most 8 bits and
// a black one at most 12, so a pair fits.
#ifndef FAXCODEC_CORE_ENCODE_RUN_PAIRS_H
#define FAXCODEC_CORE_ENCODE_RUN_PAIRS_H

#include <array>
#include <cstdint>

#include "core/encode_tables.h"

namespace fax {

using PairEntry = uint32_t;

constexpr uint32_t PairEntryLength(PairEntry e) { return e >> 24; }
constexpr uint32_t PairEntryBits(PairEntry e) { return e & 0xFFFFFFu; }

namespace detail {

constexpr std::array<PairEntry, kTerminatingEntries * kTerminatingEntries> BuildRunPairCodes() {
  std::array<PairEntry, kTerminatingEntries * kTerminatingEntries> t{};
  for (std::size_t white = 0; white < kTerminatingEntries; ++white) {
    const CodeEntry w = kWhiteTerminatingCodes[white];
    for (std::size_t black = 0; black < kTerminatingEntries; ++black) {
      const CodeEntry b = kBlackTerminatingCodes[black];
      const uint32_t length = CodeEntryLength(w) + CodeEntryLength(b);
      // Both codes' bits sit left-aligned in 16; shifted to 24 and joined.
      const uint32_t bits = (CodeEntryBits(w) << 8) | ((CodeEntryBits(b) << 8) >> CodeEntryLength(w));
      t[white * kTerminatingEntries + black] = (length << 24) | bits;
    }
  }
  return t;
}

constexpr bool PairsFit() {
  uint32_t longest_white = 0, longest_black = 0;
  for (CodeEntry c : kWhiteTerminatingCodes)
    longest_white = CodeEntryLength(c) > longest_white ? CodeEntryLength(c) : longest_white;
  for (CodeEntry c : kBlackTerminatingCodes)
    longest_black = CodeEntryLength(c) > longest_black ? CodeEntryLength(c) : longest_black;
  return longest_white + longest_black <= 24;
}
static_assert(PairsFit(), "a white and a black terminating code must fit 24 bits");

}  // namespace detail

inline constexpr std::array<PairEntry, kTerminatingEntries * kTerminatingEntries> kRunPairCodes =
    detail::BuildRunPairCodes();

}  // namespace fax

#endif  // FAXCODEC_CORE_ENCODE_RUN_PAIRS_H
