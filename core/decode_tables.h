// SPDX-License-Identifier: MIT
// Decode tables, generated at compile time from the T.4 code lists.
//
// Run lengths. One look-up turns a run-length code word into its run: the
// next 12 stream bits index the white table, the next 13 the black table
// (the longest white code has 12 bits, the longest black code 13). Every
// index whose top L bits are a code word c of length L holds
//
//     (L << 12) | run length
//
// (terminating codes 0..63, make-up codes 64..1728 per colour, and the
// extended make-up codes 1792..2560 shared by both colours). Indices that
// begin with nine zero bits hold kEolStart (length 0, value 4095): an EOL
// has begun, possibly behind fill, and is consumed by FinishEol. Indices that
// begin with exactly eight zeros and then a one hold kNoCode: no code word
// starts that way. Nothing else is empty; the static_asserts below hold the
// lists and the tables to that.
//
// Modes. The two-dimensional mode codes are at most 7 bits long, so the next
// 7 bits index kModeCodes, whose entry names the mode, its code length and,
// for vertical modes, a1 - b1 in left-to-right pixels. Two 7-bit patterns are
// prefixes rather than codes: 0000001 begins an extension code (the decoder
// looks at 10 bits to find uncompressed mode), 0000000 can only begin an
// EOFB (two EOLs); the decoder checks the rest itself.
#ifndef FAXCODEC_CORE_DECODE_TABLES_H
#define FAXCODEC_CORE_DECODE_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/code_lists.h"

namespace fax {

inline constexpr unsigned kWhiteIndexBits = 12;
inline constexpr unsigned kBlackIndexBits = 13;
inline constexpr unsigned kModeIndexBits = 7;

inline constexpr uint16_t kEolStart = 0x0FFF;  // length 0, value 4095
inline constexpr uint16_t kNoCode = 0;         // length 0, value 0

// Zero bits that make an index the start of an EOL, and the shorter run of
// zeros (followed by a one) that no code word begins with.
inline constexpr unsigned kEolStartZeros = 9;
inline constexpr unsigned kNoCodeZeros = 8;

constexpr unsigned EntryLength(uint32_t entry) { return entry >> 12; }  // entry: a uint16_t table word
constexpr unsigned EntryValue(uint32_t entry) { return entry & 0x0FFFu; }

// EOFB: two EOLs in a row, 24 bits.
inline constexpr unsigned kEofbLength = 2 * 12;
inline constexpr uint32_t kEofbBits = (CodeBits(kEol) << CodeLength(kEol)) | CodeBits(kEol);
static_assert(CodeLength(kEol) == 12 && kEofbBits == 0x001001u);

namespace tables_detail {

// True when code `a` is a prefix of code `b` (or equal to it).
constexpr bool IsPrefix(std::string_view a, std::string_view b) {
  return a.size() <= b.size() && b.substr(0, a.size()) == a;
}

template <std::size_t N>
constexpr bool AllWellFormed(const std::array<CodeWord, N>& list, unsigned max_bits) {
  for (const CodeWord& c : list) {
    if (c.bits.empty() || c.bits.size() > max_bits) return false;
    for (char ch : c.bits)
      if (ch != '0' && ch != '1') return false;
  }
  return true;
}

// A colour's code words: terminating, make-up and extended make-up codes.
template <std::size_t T, std::size_t M, std::size_t E>
struct RunCodes {
  const std::array<CodeWord, T>& terminating;
  const std::array<CodeWord, M>& make_up;
  const std::array<CodeWord, E>& extended;

  static constexpr std::size_t size() { return T + M + E; }
  constexpr const CodeWord& operator[](std::size_t i) const {
    return i < T ? terminating[i] : i < T + M ? make_up[i - T] : extended[i - T - M];
  }
};

template <std::size_t T, std::size_t M, std::size_t E>
RunCodes(const std::array<CodeWord, T>&, const std::array<CodeWord, M>&, const std::array<CodeWord, E>&)
    -> RunCodes<T, M, E>;

// No code word of the colour is a prefix of another, and none begins with
// the nine zeros reserved for the start of an EOL.
template <typename Codes>
constexpr bool PrefixFree(const Codes& codes) {
  const std::string_view eol_start = std::string_view(kEol.bits).substr(0, kEolStartZeros);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (IsPrefix(eol_start, codes[i].bits) || IsPrefix(codes[i].bits, eol_start)) return false;
    for (std::size_t j = 0; j < codes.size(); ++j)
      if (i != j && IsPrefix(codes[i].bits, codes[j].bits)) return false;
  }
  return true;
}

// Terminating codes are the runs 0..63 in order; make-up codes are multiples
// of 64, so "value >= 64" tells a make-up code; every value fits 12 bits.
template <typename Codes>
constexpr bool ValuesInRange(const Codes& codes, std::size_t terminating) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const unsigned v = codes[i].value;
    if (i < terminating ? v != i : (v < 64 || v % 64 != 0 || v > 0x0FFF)) return false;
  }
  return true;
}

template <unsigned kBits, typename Codes>
constexpr std::array<uint16_t, (1u << kBits)> BuildRunTable(const Codes& codes) {
  std::array<uint16_t, (1u << kBits)> table{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const CodeWord& c = codes[i];
    const unsigned length = static_cast<unsigned>(CodeLength(c));
    const uint32_t first = CodeBits(c) << (kBits - length);
    const uint32_t count = 1u << (kBits - length);
    for (uint32_t k = 0; k < count; ++k)
      table[first + k] = static_cast<uint16_t>((length << 12) | c.value);
  }
  for (uint32_t k = 0; k < (1u << (kBits - kEolStartZeros)); ++k) table[k] = kEolStart;
  return table;
}

// Every entry is either a code word whose bits are the top bits of its index,
// kEolStart where the index begins with nine zeros, or kNoCode exactly where
// the index begins with eight zeros and a one.
template <unsigned kBits, std::size_t N>
constexpr bool OnlyDocumentedGaps(const std::array<uint16_t, N>& table) {
  const uint32_t no_code_first = 1u << (kBits - kEolStartZeros);
  const uint32_t no_code_end = 1u << (kBits - kNoCodeZeros);
  for (uint32_t index = 0; index < N; ++index) {
    const uint16_t e = table[index];
    if (index < no_code_first) {
      if (e != kEolStart) return false;
    } else if (index < no_code_end) {
      if (e != kNoCode) return false;
    } else {
      const unsigned length = EntryLength(e);
      if (length == 0 || length > kBits) return false;
    }
  }
  return true;
}

template <typename Codes>
constexpr unsigned LongestCode(const Codes& codes) {
  unsigned longest = 0;
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (static_cast<unsigned>(CodeLength(codes[i])) > longest) longest = static_cast<unsigned>(CodeLength(codes[i]));
  return longest;
}

inline constexpr RunCodes kWhiteCodes{kWhiteTerminating, kWhiteMakeUp, kExtendedMakeUp};
inline constexpr RunCodes kBlackCodes{kBlackTerminating, kBlackMakeUp, kExtendedMakeUp};

static_assert(AllWellFormed(kWhiteTerminating, kWhiteIndexBits) && AllWellFormed(kWhiteMakeUp, kWhiteIndexBits));
static_assert(AllWellFormed(kBlackTerminating, kBlackIndexBits) && AllWellFormed(kBlackMakeUp, kBlackIndexBits));
static_assert(AllWellFormed(kExtendedMakeUp, kWhiteIndexBits));
static_assert(LongestCode(kWhiteCodes) == kWhiteIndexBits, "the white index covers the longest white code");
static_assert(LongestCode(kBlackCodes) == kBlackIndexBits, "the black index covers the longest black code");
static_assert(PrefixFree(kWhiteCodes), "white run codes must be prefix-free");
static_assert(PrefixFree(kBlackCodes), "black run codes must be prefix-free");
static_assert(ValuesInRange(kWhiteCodes, kWhiteTerminating.size()));
static_assert(ValuesInRange(kBlackCodes, kBlackTerminating.size()));

}  // namespace tables_detail

inline constexpr std::array<uint16_t, (1u << kWhiteIndexBits)> kWhiteRunTable =
    tables_detail::BuildRunTable<kWhiteIndexBits>(tables_detail::kWhiteCodes);
inline constexpr std::array<uint16_t, (1u << kBlackIndexBits)> kBlackRunTable =
    tables_detail::BuildRunTable<kBlackIndexBits>(tables_detail::kBlackCodes);

static_assert(tables_detail::OnlyDocumentedGaps<kWhiteIndexBits>(kWhiteRunTable),
              "white table: only the EOL start (0..7) and no-code (8..15) entries lack a code");
static_assert(tables_detail::OnlyDocumentedGaps<kBlackIndexBits>(kBlackRunTable),
              "black table: only the EOL start (0..15) and no-code (16..31) entries lack a code");

// ---------------------------------------------------------------------------
// Two-dimensional modes.

enum class Mode : uint8_t {
  kUnassigned = 0,  // never left in the table (static_assert below)
  kVertical,        // V0, VR1..3, VL1..3: offset = a1 - b1 in left-to-right pixels
  kPass,
  kHorizontal,
  kExtension,  // 0000001: an extension code follows (uncompressed mode or another)
  kZeros,      // 0000000: the start of an EOFB, or invalid
};

// Four bytes to an entry, so that a look-up is one scaled load.
struct alignas(4) ModeCode {
  Mode mode = Mode::kUnassigned;
  uint8_t length = 0;  // bits to consume (for kExtension and kZeros: the prefix length)
  int8_t offset = 0;   // kVertical only
};

namespace tables_detail {

constexpr void AddMode(std::array<ModeCode, (1u << kModeIndexBits)>& table, const CodeWord& c, Mode mode,
                       int offset) {
  const unsigned length = static_cast<unsigned>(CodeLength(c));
  const uint32_t first = CodeBits(c) << (kModeIndexBits - length);
  for (uint32_t k = 0; k < (1u << (kModeIndexBits - length)); ++k)
    table[first + k] = ModeCode{mode, static_cast<uint8_t>(length), static_cast<int8_t>(offset)};
}

constexpr std::array<ModeCode, (1u << kModeIndexBits)> BuildModeTable() {
  std::array<ModeCode, (1u << kModeIndexBits)> table{};
  for (const CodeWord& v : kVertical) AddMode(table, v, Mode::kVertical, static_cast<int>(v.value) - 3);
  AddMode(table, kPass, Mode::kPass, 0);
  AddMode(table, kHorizontal, Mode::kHorizontal, 0);
  AddMode(table, kExtensionPrefix, Mode::kExtension, 0);
  table[0] = ModeCode{Mode::kZeros, static_cast<uint8_t>(kModeIndexBits), 0};
  return table;
}

// The mode codes and the two prefixes are prefix-free among themselves, fit
// the index, and cover every 7-bit pattern.
constexpr bool ModeCodesPrefixFree() {
  std::array<std::string_view, 10> codes{};
  std::size_t n = 0;
  for (const CodeWord& v : kVertical) codes[n++] = v.bits;
  codes[n++] = kPass.bits;
  codes[n++] = kHorizontal.bits;
  codes[n++] = kExtensionPrefix.bits;
  for (std::size_t i = 0; i < n; ++i) {
    if (codes[i].size() > kModeIndexBits) return false;
    for (std::size_t j = 0; j < n; ++j)
      if (i != j && IsPrefix(codes[i], codes[j])) return false;
  }
  return IsPrefix(kExtensionPrefix.bits, kUncompressedEntry.bits) &&
         kUncompressedEntry.bits.size() == kExtensionPrefix.bits.size() + 3;
}

constexpr bool EveryModeIndexAssigned(const std::array<ModeCode, (1u << kModeIndexBits)>& table) {
  for (const ModeCode& m : table)
    if (m.mode == Mode::kUnassigned || m.length == 0 || m.length > kModeIndexBits) return false;
  return true;
}

static_assert(ModeCodesPrefixFree(), "two-dimensional mode codes must be prefix-free");

}  // namespace tables_detail

inline constexpr std::array<ModeCode, (1u << kModeIndexBits)> kModeCodes = tables_detail::BuildModeTable();
static_assert(tables_detail::EveryModeIndexAssigned(kModeCodes), "every 7-bit pattern starts a mode or a prefix");

// Runs of vertical codes. Most of a two-dimensional row is vertical codes,
// and V0, VR1 and VL1 are 1 and 3 bits long, so the next 10 bits often hold
// two or three of them: kVerticalRuns, indexed by those bits, holds the
// vertical codes (and pass codes, 0001, common on dithered pages) that lie
// whole at the top of the index, in stream order, up to three, with the bits
// each one ends at, so that one look-up and one shift take them all. An
// entry of count 0 is no such code, or one the decoder takes otherwise: an
// index that begins with three V0 codes is left to the V0 run, which copies
// any number of them at once (leaving it two as well was 3-5% slower on
// noise and text).
//
//   bits 0-1    count (0..3)
//   bits 2-13   for code i (0..2), 4 bits at 2 + 4i: the bits up to its end
//   bits 16-24  for code i, 3 bits at 16 + 3i: its offset a1 - b1 + 3, or
//               kPassInRun (7) for a pass code
inline constexpr unsigned kVerticalRunIndexBits = 10;
inline constexpr unsigned kMaxVerticalRun = 3;
inline constexpr uint32_t kPassInRun = 7;
static_assert(kVertical.size() == kPassInRun, "the fields 0..6 are the vertical codes");

constexpr unsigned VerticalRunCount(uint32_t entry) { return entry & 3u; }
constexpr unsigned VerticalRunEnd(uint32_t entry, unsigned i) { return (entry >> (2 + 4 * i)) & 15u; }
constexpr uint32_t VerticalRunField(uint32_t entry, unsigned i) { return (entry >> (16 + 3 * i)) & 7u; }
// For a vertical code: its offset a1 - b1.
constexpr int VerticalRunOffset(uint32_t entry, unsigned i) { return static_cast<int>(VerticalRunField(entry, i)) - 3; }

namespace tables_detail {

// True when code `c` lies whole in `index` (of kVerticalRunIndexBits) from
// bit `at` (counted from the top) on.
constexpr bool CodeAt(uint32_t index, unsigned at, const CodeWord& c) {
  const unsigned length = static_cast<unsigned>(CodeLength(c));
  return at + length <= kVerticalRunIndexBits &&
         ((index >> (kVerticalRunIndexBits - at - length)) & ((1u << length) - 1)) == CodeBits(c);
}

constexpr std::array<uint32_t, (1u << kVerticalRunIndexBits)> BuildVerticalRuns() {
  std::array<uint32_t, (1u << kVerticalRunIndexBits)> table{};
  const CodeWord& v0 = kVertical[3];
  for (uint32_t index = 0; index < table.size(); ++index) {
    if (CodeAt(index, 0, v0) && CodeAt(index, 1, v0) && CodeAt(index, 2, v0)) continue;  // the V0 run's
    uint32_t entry = 0;
    unsigned at = 0;
    unsigned n = 0;
    while (n < kMaxVerticalRun) {
      // The code found at `at` by its length (0: none) and field; no pointer
      // into the code lists, which GCC's null checks cannot fold in a
      // constant expression.
      unsigned length = 0;
      uint32_t field = 0;
      for (const CodeWord& v : kVertical) {
        if (CodeAt(index, at, v)) {
          length = static_cast<unsigned>(CodeLength(v));
          field = v.value;
        }
      }
      if (length == 0 && CodeAt(index, at, kPass)) {
        length = static_cast<unsigned>(CodeLength(kPass));
        field = kPassInRun;
      }
      if (length == 0) break;
      at += length;
      entry |= (at << (2 + 4 * n)) | (field << (16 + 3 * n));
      ++n;
    }
    table[index] = entry | n;
  }
  return table;
}

// Every entry's codes are vertical or pass codes, each read from where the
// one before it ended, and the bits they take fit the index.
constexpr bool VerticalRunsConsistent(const std::array<uint32_t, (1u << kVerticalRunIndexBits)>& table) {
  for (uint32_t index = 0; index < table.size(); ++index) {
    const uint32_t e = table[index];
    unsigned at = 0;
    for (unsigned i = 0; i < VerticalRunCount(e); ++i) {
      const unsigned end = VerticalRunEnd(e, i);
      const CodeWord& c = VerticalRunField(e, i) == kPassInRun ? kPass : kVertical[VerticalRunField(e, i)];
      if (!CodeAt(index, at, c) || end != at + static_cast<unsigned>(CodeLength(c))) return false;
      at = end;
    }
  }
  return true;
}

}  // namespace tables_detail

inline constexpr std::array<uint32_t, (1u << kVerticalRunIndexBits)> kVerticalRuns =
    tables_detail::BuildVerticalRuns();
static_assert(tables_detail::VerticalRunsConsistent(kVerticalRuns));

// Uncompressed mode, recognised from the next 8 bits.
inline constexpr unsigned kUncompressedEntryLength = static_cast<unsigned>(CodeLength(kUncompressedEntry));
inline constexpr uint32_t kUncompressedEntryBits = CodeBits(kUncompressedEntry);
inline constexpr unsigned kFiveWhiteLength = static_cast<unsigned>(CodeLength(kUncompressedFiveWhite));
inline constexpr uint32_t kFiveWhiteBits = CodeBits(kUncompressedFiveWhite);
inline constexpr unsigned kExitLength = static_cast<unsigned>(CodeLength(kUncompressedExit));  // T follows
inline constexpr uint32_t kExitBits = CodeBits(kUncompressedExit);
static_assert(kFiveWhiteLength < kExitLength && kExitLength + 1 <= 8);
static_assert(!tables_detail::IsPrefix(kUncompressedFiveWhite.bits, kUncompressedExit.bits) &&
              !tables_detail::IsPrefix(kUncompressedExit.bits, kUncompressedFiveWhite.bits));

}  // namespace fax

#endif  // FAXCODEC_CORE_DECODE_TABLES_H
