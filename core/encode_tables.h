// SPDX-License-Identifier: MIT
// Encode tables: every code word the encoders write, as a 32-bit entry that
// carries the code and its length together.
//
// Entry layout: the code length in bits in the high 16 bits; the code bits
// left-aligned in the low 16 bits (the first transmitted bit in bit 15, the
// unused low bits 0). The EOL 000000000001 is thus 0x000C0010. Appending an
// entry to a left-aligned accumulator is one shift and one OR of its low half.
//
// All tables are generated at compile time from core/code_lists.h, the one
// place a code is spelled; the decode tables come from the same lists.
#ifndef FAXCODEC_CORE_ENCODE_TABLES_H
#define FAXCODEC_CORE_ENCODE_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/code_lists.h"

namespace fax {

using CodeEntry = uint32_t;

// Longest code word in any table (black make-up codes 512 and up).
inline constexpr int kMaxCodeLength = 13;

constexpr CodeEntry MakeCodeEntry(const CodeWord& c) {
  const int length = CodeLength(c);
  return (static_cast<uint32_t>(length) << 16) | ((CodeBits(c) << (16 - length)) & 0xFFFFu);
}

constexpr uint32_t CodeEntryLength(CodeEntry e) { return e >> 16; }
constexpr uint32_t CodeEntryBits(CodeEntry e) { return e & 0xFFFFu; }

// Largest run a single make-up entry codes (the last extended make-up code
// below 2560); longer runs go through the 2560 code first.
inline constexpr uint32_t kMaxMakeUpRun = 2496;
// The extended make-up code for 2560, written as often as a run holds 2560.
inline constexpr uint32_t kLongRunStep = 2560;

inline constexpr std::size_t kTerminatingEntries = 64;
inline constexpr std::size_t kMakeUpEntries = kMaxMakeUpRun / 64 + 1;  // 40: index run / 64
inline constexpr std::size_t kVerticalEntries = 7;                     // a1 - b1 from -3 to +3

using TerminatingTable = std::array<CodeEntry, kTerminatingEntries>;
using MakeUpTable = std::array<CodeEntry, kMakeUpEntries>;

namespace detail {

constexpr TerminatingTable BuildTerminating(const std::array<CodeWord, 64>& list) {
  TerminatingTable t{};
  for (const CodeWord& c : list) t[c.value] = MakeCodeEntry(c);
  return t;
}

// Entries 1 to 27 from the colour's own make-up codes (64 to 1728), 28 to 39
// from the shared extended codes (1792 to 2496); entry 0 stays 0. The 2560
// code has no entry: it is kCode2560.
constexpr MakeUpTable BuildMakeUp(const std::array<CodeWord, 27>& own) {
  MakeUpTable t{};
  for (const CodeWord& c : own) t[c.value / 64] = MakeCodeEntry(c);
  for (const CodeWord& c : kExtendedMakeUp)
    if (c.value <= kMaxMakeUpRun) t[c.value / 64] = MakeCodeEntry(c);
  return t;
}

constexpr std::array<CodeEntry, kVerticalEntries> BuildVertical() {
  std::array<CodeEntry, kVerticalEntries> t{};
  for (const CodeWord& c : kVertical) t[c.value] = MakeCodeEntry(c);
  return t;
}

constexpr CodeEntry FindExtended(uint16_t run) {
  for (const CodeWord& c : kExtendedMakeUp)
    if (c.value == run) return MakeCodeEntry(c);
  return 0;
}

// True when every index of `t` holds an entry (entry 0 of a make-up table
// excepted when skip_zero is set).
template <std::size_t N>
constexpr bool AllFilled(const std::array<CodeEntry, N>& t, bool skip_zero) {
  for (std::size_t i = skip_zero ? 1 : 0; i < N; ++i)
    if (CodeEntryLength(t[i]) == 0) return false;
  return true;
}

}  // namespace detail

inline constexpr TerminatingTable kWhiteTerminatingCodes = detail::BuildTerminating(kWhiteTerminating);
inline constexpr TerminatingTable kBlackTerminatingCodes = detail::BuildTerminating(kBlackTerminating);
inline constexpr MakeUpTable kWhiteMakeUpCodes = detail::BuildMakeUp(kWhiteMakeUp);
inline constexpr MakeUpTable kBlackMakeUpCodes = detail::BuildMakeUp(kBlackMakeUp);
// Indexed by (a1 - b1) + 3, in left-to-right pixels: VL3, VL2, VL1, V0, VR1, VR2, VR3.
inline constexpr std::array<CodeEntry, kVerticalEntries> kVerticalCodes = detail::BuildVertical();

inline constexpr CodeEntry kPassCode = MakeCodeEntry(kPass);              // 0001
inline constexpr CodeEntry kHorizontalCode = MakeCodeEntry(kHorizontal);  // 001
inline constexpr CodeEntry kCode2560 = detail::FindExtended(kLongRunStep);
inline constexpr CodeEntry kEolCode = MakeCodeEntry(kEol);
// The one-bit tags of a T.4 two-dimensional row: 1 = one-dimensional row follows.
inline constexpr CodeEntry kTag1D = (1u << 16) | 0x8000u;
inline constexpr CodeEntry kTag2D = (1u << 16);

// The run tables of one colour.
struct RunCodes {
  const TerminatingTable& terminating;
  const MakeUpTable& make_up;
};
inline constexpr RunCodes kWhiteRunCodes{kWhiteTerminatingCodes, kWhiteMakeUpCodes};
inline constexpr RunCodes kBlackRunCodes{kBlackTerminatingCodes, kBlackMakeUpCodes};

static_assert(detail::AllFilled(kWhiteTerminatingCodes, false) && detail::AllFilled(kBlackTerminatingCodes, false));
static_assert(detail::AllFilled(kWhiteMakeUpCodes, true) && detail::AllFilled(kBlackMakeUpCodes, true));
static_assert(kWhiteMakeUpCodes[0] == 0 && kBlackMakeUpCodes[0] == 0);
static_assert(detail::AllFilled(kVerticalCodes, false));
static_assert(CodeEntryLength(kCode2560) == 12, "the 2560 code must be in the extended list");
static_assert(kEolCode == 0x000C0010u && kPassCode == 0x00041000u && kHorizontalCode == 0x00032000u);
static_assert(kCode2560 == 0x000C01F0u);

namespace detail {
template <std::size_t N>
constexpr bool NoLongerThanMax(const std::array<CodeEntry, N>& t) {
  for (CodeEntry e : t)
    if (CodeEntryLength(e) > kMaxCodeLength) return false;
  return true;
}
}  // namespace detail
// The bit writer's room rules rely on this bound.
static_assert(detail::NoLongerThanMax(kWhiteTerminatingCodes) && detail::NoLongerThanMax(kBlackTerminatingCodes) &&
              detail::NoLongerThanMax(kWhiteMakeUpCodes) && detail::NoLongerThanMax(kBlackMakeUpCodes) &&
              detail::NoLongerThanMax(kVerticalCodes));

}  // namespace fax

#endif  // FAXCODEC_CORE_ENCODE_TABLES_H
