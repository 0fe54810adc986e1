// SPDX-License-Identifier: MIT
// The decode tables against the code lists, derived a second way: every
// index is matched against the code words as bit strings, not filled by
// ranges as the builder does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_lists.h"
#include "core/decode_tables.h"
#include "core/run_pair_table.h"

namespace {

// Rebuilds the expected contents of the run, mode, vertical-run and run-pair tables from bit
// strings and compares them with the built tables, index by index. IndexBits is the common ground:
// it spells an index most significant bit first with leading zeros kept (5 in 4 bits is 0101), so
// a code word owns an index exactly when it is a prefix of that string. ColourCodes gathers the
// words that may start an index, and CheckEveryEntry matches them against a whole run table. A
// separate round trip encodes runs with EncodeRun and reads them back through the tables, the way
// a decoder steps through a stream.
std::string IndexBits(uint32_t index, unsigned bits) {
  std::string s;
  for (unsigned i = 0; i < bits; ++i) s += ((index >> (bits - 1 - i)) & 1u) ? '1' : '0';
  return s;
}

// The extended make-up codes are appended for either colour because both colours share them. Order
// in the result does not matter, since the caller counts the matches over the whole list.
std::vector<fax::CodeWord> ColourCodes(bool black) {
  std::vector<fax::CodeWord> codes;
  if (black) {
    codes.assign(fax::kBlackTerminating.begin(), fax::kBlackTerminating.end());
    codes.insert(codes.end(), fax::kBlackMakeUp.begin(), fax::kBlackMakeUp.end());
  } else {
    codes.assign(fax::kWhiteTerminating.begin(), fax::kWhiteTerminating.end());
    codes.insert(codes.end(), fax::kWhiteMakeUp.begin(), fax::kWhiteMakeUp.end());
  }
  codes.insert(codes.end(), fax::kExtendedMakeUp.begin(), fax::kExtendedMakeUp.end());
  return codes;
}

enum class EntryClass { kCode, kEolStart, kNoCode };

// Checks every entry of one table and counts the entries of each class.
void CheckEveryEntry(bool black, const uint16_t* table, unsigned bits, uint32_t expect_eol, uint32_t expect_none) {
  const auto codes = ColourCodes(black);
  uint32_t eol = 0, none = 0, coded = 0;
  for (uint32_t index = 0; index < (1u << bits); ++index) {
    const std::string s = IndexBits(index, bits);
    const fax::CodeWord* match = nullptr;
    int matches = 0;
    for (const fax::CodeWord& c : codes)
      if (s.compare(0, c.bits.size(), c.bits) == 0) {
        match = &c;
        ++matches;
      }
    // At most one match means no code is a prefix of another within the index width, so the entry
    // has a single right answer. A failure here returns from this helper only, not from the
    // calling test.
    ASSERT_LE(matches, 1) << "two codes start index " << s;
    const uint16_t e = table[index];
    if (match) {
      ++coded;
      EXPECT_EQ(fax::EntryLength(e), match->bits.size()) << s;
      EXPECT_EQ(fax::EntryValue(e), match->value) << s;
    } else if (s.compare(0, 9, "000000000") == 0) {
      ++eol;
      EXPECT_EQ(e, 0x0FFF) << s;
    } else {
      // What is left must be 8 zeros and a one, again 8 or 16 entries. Any other unmatched pattern
      // would mean a gap in the code lists.
      ++none;
      EXPECT_EQ(s.compare(0, 9, "000000001"), 0) << "index " << s << " has no code and is not 8 zeros and a one";
      EXPECT_EQ(e, 0) << s;
    }
  }
  EXPECT_EQ(eol, expect_eol);
  EXPECT_EQ(none, expect_none);
  EXPECT_EQ(coded + eol + none, 1u << bits);
}

TEST(DecodeTables, EveryWhiteEntryMatchesTheCodeListOrAnEmptyClass) {
  CheckEveryEntry(false, fax::kWhiteRunTable.data(), 12, 8, 8);
  // Indices 0..7 start an EOL, 8..15 have no code.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(fax::kWhiteRunTable[i], 0x0FFF);
  for (uint32_t i = 8; i < 16; ++i) EXPECT_EQ(fax::kWhiteRunTable[i], 0);
}

TEST(DecodeTables, EveryBlackEntryMatchesTheCodeListOrAnEmptyClass) {
  CheckEveryEntry(true, fax::kBlackRunTable.data(), 13, 16, 16);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fax::kBlackRunTable[i], 0x0FFF);
  for (uint32_t i = 16; i < 32; ++i) EXPECT_EQ(fax::kBlackRunTable[i], 0);
}

// One spot check. The index is written at the full width of its table, 12 digits for white and 13
// for black: the code comes first and the digits after it are arbitrary filler. White run 0 is
// 00110101 followed by four filler zeros, so length is 8.
struct EntryCase {
  const char* name;
  bool black;
  uint32_t index;
  unsigned length;
  unsigned value;
};

TEST(DecodeTables, TheDocumentedEdgeEntries) {
  const std::vector<EntryCase> cases = {
      {"white extended make-up 1792", false, 0b000000010000, 11, 1792},
      {"black extended make-up 1792 (shared code)", true, 0b0000000100000, 11, 1792},
      {"white run 0", false, 0b001101010000, 8, 0},
      {"black run 0", true, 0b0000110111000, 10, 0},
      {"black make-up 64", true, 0b0000001111000, 10, 64},
      {"white 2560, the longest extended code", false, 0b000000011111, 12, 2560},
      {"black 1728, a 13-bit code", true, 0b0000001100101, 13, 1728},
      {"white run 2, a 4-bit code filling 256 entries", false, 0b011111111111, 4, 2},
      {"black run 2, the shortest black code", true, 0b1111111111111, 2, 2},
      {"white make-up 64", false, 0b110110000000, 5, 64},
  };
  for (const EntryCase& c : cases) {
    const uint16_t e = c.black ? fax::kBlackRunTable[c.index] : fax::kWhiteRunTable[c.index];
    EXPECT_EQ(fax::EntryLength(e), c.length) << c.name;
    EXPECT_EQ(fax::EntryValue(e), c.value) << c.name;
  }
  // Nine zeros and a one are already the start of an EOL in both tables.
  EXPECT_EQ(fax::kWhiteRunTable[0b000000000111], 0x0FFF);
  // These are the last indices of the EOL class, 7 for white and 15 for black; 8 and 16 already
  // belong to the class without a code.
  EXPECT_EQ(fax::kBlackRunTable[0b0000000001111], 0x0FFF);
}

// The T.4 coding of a run: 2560 codes, a make-up code, a terminating code.
std::string EncodeRun(unsigned run, bool black) {
  std::string s;
  const auto& term = black ? fax::kBlackTerminating : fax::kWhiteTerminating;
  const auto& make_up = black ? fax::kBlackMakeUp : fax::kWhiteMakeUp;
  // Relies on 2560 being the last extended code. A run of 5200 emits it twice, leaving 80, which
  // then becomes make-up 64 and terminating 16.
  while (run >= 2560) {
    s += fax::kExtendedMakeUp.back().bits;
    run -= 2560;
  }
  if (run >= 64) {
    const unsigned m = run / 64 * 64;
    bool found = false;
    // Both lists are searched, so a value must occur in just one of them; a value in both would
    // append two codes and lengthen the stream.
    for (const auto& c : make_up)
      if (c.value == m) s += c.bits, found = true;
    for (const auto& c : fax::kExtendedMakeUp)
      if (c.value == m) s += c.bits, found = true;
    EXPECT_TRUE(found) << m;
    run -= m;
  }
  // A terminating code is written even when nothing remains, so run 64 is make-up 64 followed by
  // the code for 0. Indexing by run needs the terminating list to be ordered by value from 0 to
  // 63.
  s += term[run].bits;
  return s;
}

TEST(DecodeTables, RunsRoundTripThroughTheCodesAndTheTables) {
  for (bool black : {false, true}) {
    const unsigned bits = black ? 13 : 12;
    const uint16_t* table = black ? fax::kBlackRunTable.data() : fax::kWhiteRunTable.data();
    for (unsigned run = 0; run <= 6000; ++run) {
      // The padding lets the last code be looked up with a full-width index. Without it substr
      // would return fewer digits and stoul a wrongly scaled number.
      const std::string code = EncodeRun(run, black) + std::string(13, '1');
      size_t at = 0;
      unsigned total = 0;
      // The longest case needs four codes: 6000 is 2560, 2560, 832 and 48. The bound keeps a wrong
      // table from looping on.
      for (int guard = 0; guard < 8; ++guard) {
        const uint32_t index = static_cast<uint32_t>(std::stoul(code.substr(at, bits), nullptr, 2));
        const uint16_t e = table[index];
        ASSERT_GT(fax::EntryLength(e), 0u) << "run " << run << " black " << black;
        at += fax::EntryLength(e);
        total += fax::EntryValue(e);
        // A value below 64 is a terminating code and ends the run; make-up codes carry on to the
        // next lookup.
        if (fax::EntryValue(e) < 64) break;
      }
      EXPECT_EQ(total, run) << "black " << black;
      EXPECT_EQ(at, code.size() - 13) << "run " << run << " black " << black << ": code length";
    }
  }
}

TEST(ModeTable, EverySevenBitPatternNamesTheModeWhoseCodeStartsIt) {
  struct Known {
    const char* bits;
    fax::Mode mode;
    int offset;
  };
  // The T.4/T.6 mode codes, written out here independently of the lists.
  const std::vector<Known> known = {
      {"1", fax::Mode::kVertical, 0},        {"011", fax::Mode::kVertical, 1},
      {"000011", fax::Mode::kVertical, 2},   {"0000011", fax::Mode::kVertical, 3},
      {"010", fax::Mode::kVertical, -1},     {"000010", fax::Mode::kVertical, -2},
      {"0000010", fax::Mode::kVertical, -3}, {"0001", fax::Mode::kPass, 0},
      {"001", fax::Mode::kHorizontal, 0},    {"0000001", fax::Mode::kExtension, 0},
      {"0000000", fax::Mode::kZeros, 0},
  };
  for (uint32_t index = 0; index < 128; ++index) {
    const std::string s = IndexBits(index, 7);
    int matches = 0;
    for (const Known& k : known) {
      if (s.compare(0, std::string(k.bits).size(), k.bits) != 0) continue;
      ++matches;
      const fax::ModeCode m = fax::kModeCodes[index];
      EXPECT_EQ(m.mode, k.mode) << s;
      EXPECT_EQ(m.length, std::string(k.bits).size()) << s;
      // Only vertical modes have a meaningful offset, so the 0 listed for the other modes is not
      // compared.
      if (k.mode == fax::Mode::kVertical) {
        EXPECT_EQ(m.offset, k.offset) << s;
      }
    }
    // Exactly one match shows that the eleven patterns, all-zeros included, cover the 128 indices
    // without overlap.
    EXPECT_EQ(matches, 1) << s;
  }
}

TEST(VerticalRunTable, EveryIndexHoldsTheVerticalAndPassCodesAtItsTopUpToThree) {
  // The vertical codes written out here independently of the lists, with
  // their offsets a1 - b1, and the pass code; an index is read code by code from its top bit
  // while a whole vertical code is there, at most three codes, and an index
  // that begins with three V0 codes is left empty (the V0 run takes those).
  constexpr int kPass = 99;
  const std::vector<std::pair<std::string, int>> vertical = {{"1", 0},      {"011", 1},     {"000011", 2},
                                                             {"0000011", 3}, {"010", -1},    {"000010", -2},
                                                             {"0000010", -3}, {"0001", kPass}};
  uint32_t with_three = 0;
  for (uint32_t index = 0; index < (1u << fax::kVerticalRunIndexBits); ++index) {
    const std::string s = IndexBits(index, fax::kVerticalRunIndexBits);
    std::vector<std::pair<unsigned, int>> expected;  // (end bit, offset)
    if (s.compare(0, 3, "111") != 0) {
      size_t at = 0;
      while (expected.size() < 3) {
        bool found = false;
        for (const auto& [bits, offset] : vertical) {
          if (at + bits.size() <= s.size() && s.compare(at, bits.size(), bits) == 0) {
            at += bits.size();
            // The stored position is the end counted from the top of the index, not the code's own
            // length: 1, 011, 0001 gives ends 1, 4 and 8.
            expected.emplace_back(static_cast<unsigned>(at), offset);
            found = true;
            break;
          }
        }
        // Reading stops at the first bits that are not a whole listed code, such as a horizontal
        // code or one cut off by the end of the index. The codes found before it still count.
        if (!found) break;
      }
    }
    const uint32_t e = fax::kVerticalRuns[index];
    ASSERT_EQ(fax::VerticalRunCount(e), expected.size()) << s;
    for (unsigned i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(fax::VerticalRunEnd(e, i), expected[i].first) << s << " code " << i;
      // A pass has no a1 - b1 offset, so its raw field is compared with the marker instead.
      if (expected[i].second == kPass) {
        EXPECT_EQ(fax::VerticalRunField(e, i), fax::kPassInRun) << s << " code " << i;
      } else {
        EXPECT_EQ(fax::VerticalRunOffset(e, i), expected[i].second) << s << " code " << i;
      }
    }
    with_three += expected.size() == 3;
  }
  // 010 011 1xxx, 011 0001 1xx, ...: the short codes do come three at a time.
  EXPECT_GT(with_three, 50u);
}

TEST(RunPairTable, EveryIndexHoldsExactlyTheTerminatingPairAtItsTop) {
  // Every pair of terminating codes (white then black, and black then white)
  // whose bits fit the index, matched against every index as bit strings;
  // all other indices must be 0.
  for (const bool black_first : {false, true}) {
    SCOPED_TRACE(black_first ? "black then white" : "white then black");
    const auto& firsts = black_first ? fax::kBlackTerminating : fax::kWhiteTerminating;
    const auto& seconds = black_first ? fax::kWhiteTerminating : fax::kBlackTerminating;
    const auto& table = black_first ? fax::kBlackWhitePairTable : fax::kRunPairTable;
    std::vector<uint16_t> expected(1u << fax::kRunPairIndexBits, 0);
    uint32_t pairs = 0;
    for (const fax::CodeWord& f : firsts) {
      for (const fax::CodeWord& g : seconds) {
        const std::string both = std::string(f.bits) + std::string(g.bits);
        if (both.size() > fax::kRunPairIndexBits) continue;
        ++pairs;
        for (uint32_t index = 0; index < expected.size(); ++index) {
          if (IndexBits(index, fax::kRunPairIndexBits).compare(0, both.size(), both) != 0) continue;
          // A filled entry is never 0 because its length bits are set, so a nonzero value here
          // means two pairs claim the same index.
          ASSERT_EQ(expected[index], 0) << "two pairs start index " << index;
          // Packs the total length from bit 12 up, the second run in bits 6 to 11 and the first in
          // bits 0 to 5. White 2 (0111) then black 2 (11) has length 6, giving 0x6082. Terminating
          // runs stop at 63, so each fits its 6 bits.
          expected[index] = static_cast<uint16_t>((both.size() << 12) | (g.value << 6) | f.value);
        }
      }
    }
    // Guards against an empty comparison: if no pair fitted the index, an all-zero table would
    // pass the loop below.
    EXPECT_GT(pairs, 0u);
    for (uint32_t index = 0; index < expected.size(); ++index) {
      const uint32_t e = table[index];
      EXPECT_EQ(e, expected[index]) << IndexBits(index, fax::kRunPairIndexBits);
      if (e == 0) continue;
      EXPECT_EQ(fax::PairLength(e), expected[index] >> 12);
      EXPECT_EQ(fax::PairFirstRun(e), expected[index] & 0x3Fu);
      EXPECT_EQ(fax::PairSecondRun(e), (expected[index] >> 6) & 0x3Fu);
    }
  }
}

}  // namespace
