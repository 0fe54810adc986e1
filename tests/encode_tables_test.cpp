// SPDX-License-Identifier: MIT
// The encode tables against the T.4 code lists and the standard's codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/code_lists.h"
#include "core/decode_tables.h"
#include "core/encode_run_pairs.h"
#include "core/encode_tables.h"

namespace {

// An entry re-derived from a bit string by hand: length high, code bits
// from bit 15 down.
uint32_t EntryOf(const std::string& bits) {
  uint32_t low = 0;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') low |= 0x8000u >> i;
  return (static_cast<uint32_t>(bits.size()) << 16) | low;
}

TEST(EncodeTables, EveryEntryIsItsListCodeLeftAligned) {
  for (const auto& c : fax::kWhiteTerminating)
    EXPECT_EQ(fax::kWhiteTerminatingCodes[c.value], EntryOf(std::string(c.bits))) << "white " << c.value;
  for (const auto& c : fax::kBlackTerminating)
    EXPECT_EQ(fax::kBlackTerminatingCodes[c.value], EntryOf(std::string(c.bits))) << "black " << c.value;
  for (const auto& c : fax::kWhiteMakeUp)
    EXPECT_EQ(fax::kWhiteMakeUpCodes[c.value / 64], EntryOf(std::string(c.bits))) << "white " << c.value;
  for (const auto& c : fax::kBlackMakeUp)
    EXPECT_EQ(fax::kBlackMakeUpCodes[c.value / 64], EntryOf(std::string(c.bits))) << "black " << c.value;
  // 1792 to 2496 are shared by both colours; 2560 has no table entry.
  for (const auto& c : fax::kExtendedMakeUp) {
    if (c.value == 2560) continue;
    EXPECT_EQ(fax::kWhiteMakeUpCodes[c.value / 64], EntryOf(std::string(c.bits))) << c.value;
    EXPECT_EQ(fax::kBlackMakeUpCodes[c.value / 64], EntryOf(std::string(c.bits))) << c.value;
  }
  EXPECT_EQ(fax::kWhiteMakeUpCodes[0], 0u);
  EXPECT_EQ(fax::kBlackMakeUpCodes[0], 0u);
  EXPECT_EQ(fax::kWhiteMakeUpCodes.size(), 40u);
  EXPECT_EQ(fax::kBlackMakeUpCodes.size(), 40u);
}

// Codes typed here from the T.4 and T.6 tables (not from our lists): the
// corners of each table and the codes the encoder writes as constants.
TEST(EncodeTables, EntriesHoldTheStandardsCodes) {
  struct Case {
    const char* what;
    uint32_t entry;
    const char* bits;
  };
  const Case cases[] = {
      {"white 0", fax::kWhiteTerminatingCodes[0], "00110101"},
      {"white 1", fax::kWhiteTerminatingCodes[1], "000111"},
      {"white 2", fax::kWhiteTerminatingCodes[2], "0111"},
      {"white 16", fax::kWhiteTerminatingCodes[16], "101010"},
      {"white 29", fax::kWhiteTerminatingCodes[29], "00000010"},
      {"white 63", fax::kWhiteTerminatingCodes[63], "00110100"},
      {"black 0", fax::kBlackTerminatingCodes[0], "0000110111"},
      {"black 1", fax::kBlackTerminatingCodes[1], "010"},
      {"black 2", fax::kBlackTerminatingCodes[2], "11"},
      {"black 44", fax::kBlackTerminatingCodes[44], "000001010100"},
      {"black 63", fax::kBlackTerminatingCodes[63], "000001100111"},
      {"white 64", fax::kWhiteMakeUpCodes[1], "11011"},
      {"white 1664", fax::kWhiteMakeUpCodes[26], "011000"},
      {"white 1728", fax::kWhiteMakeUpCodes[27], "010011011"},
      {"black 64", fax::kBlackMakeUpCodes[1], "0000001111"},
      {"black 256", fax::kBlackMakeUpCodes[4], "000001011011"},
      {"black 1728", fax::kBlackMakeUpCodes[27], "0000001100101"},
      {"1792 white", fax::kWhiteMakeUpCodes[28], "00000001000"},
      {"1792 black", fax::kBlackMakeUpCodes[28], "00000001000"},
      {"2496", fax::kBlackMakeUpCodes[39], "000000011110"},
      {"2560", fax::kCode2560, "000000011111"},
      {"EOL", fax::kEolCode, "000000000001"},
      {"pass", fax::kPassCode, "0001"},
      {"horizontal", fax::kHorizontalCode, "001"},
      {"VL3", fax::kVerticalCodes[0], "0000010"},
      {"VL2", fax::kVerticalCodes[1], "000010"},
      {"VL1", fax::kVerticalCodes[2], "010"},
      {"V0", fax::kVerticalCodes[3], "1"},
      {"VR1", fax::kVerticalCodes[4], "011"},
      {"VR2", fax::kVerticalCodes[5], "000011"},
      {"VR3", fax::kVerticalCodes[6], "0000011"},
      {"tag 1", fax::kTag1D, "1"},
      {"tag 0", fax::kTag2D, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry, EntryOf(c.bits)) << c.what;
  // The layout the bit writer relies on, spelled out once.
  EXPECT_EQ(fax::kEolCode, 0x000C0010u);
  EXPECT_EQ(fax::kCode2560, 0x000C01F0u);
  EXPECT_EQ(fax::kPassCode, 0x00041000u);
  EXPECT_EQ(fax::kHorizontalCode, 0x00032000u);
}

// The run-length codes of each colour, with the EOL, must form T.4's code:
// no code is a prefix of another, and together they cover the whole code
// space except the patterns that begin with eight zeros (where only the EOL
// and fill live). A single wrong bit in a list breaks one of the two.
void ExpectCompletePrefixCode(const std::vector<std::string>& codes, const char* colour) {
  for (size_t i = 0; i < codes.size(); ++i)
    for (size_t j = 0; j < codes.size(); ++j)
      if (i != j && codes[j].size() >= codes[i].size()) {
        EXPECT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0)
            << colour << ": " << codes[i] << " is a prefix of " << codes[j];
      }
  // Kraft sum in units of 2^-13: every code of length L covers 2^(13-L).
  uint64_t covered = 0;
  for (const auto& c : codes) covered += uint64_t{1} << (13 - c.size());
  EXPECT_EQ(covered, 8192u - 32u) << colour << " (everything but 00000000x)";
}

TEST(EncodeTables, EachColoursCodesAreACompletePrefixCode) {
  std::vector<std::string> white, black;
  for (const auto& c : fax::kWhiteTerminating) white.emplace_back(c.bits);
  for (const auto& c : fax::kWhiteMakeUp) white.emplace_back(c.bits);
  for (const auto& c : fax::kBlackTerminating) black.emplace_back(c.bits);
  for (const auto& c : fax::kBlackMakeUp) black.emplace_back(c.bits);
  for (const auto& c : fax::kExtendedMakeUp) {
    white.emplace_back(c.bits);
    black.emplace_back(c.bits);
  }
  EXPECT_EQ(white.size(), 104u);
  EXPECT_EQ(black.size(), 104u);
  ExpectCompletePrefixCode(white, "white");
  ExpectCompletePrefixCode(black, "black");
  // The EOL lies inside the uncovered space and is a prefix of nothing.
  for (const auto& c : white) EXPECT_NE(c.substr(0, 8), "00000000");
  for (const auto& c : black) EXPECT_NE(c.substr(0, 8), "00000000");

  // The mode codes, with the extension prefix 0000001, form a prefix code too.
  std::vector<std::string> modes = {std::string(fax::kPass.bits), std::string(fax::kHorizontal.bits), "0000001"};
  for (const auto& c : fax::kVertical) modes.emplace_back(c.bits);
  for (size_t i = 0; i < modes.size(); ++i)
    for (size_t j = 0; j < modes.size(); ++j)
      if (i != j && modes[j].size() >= modes[i].size()) {
        EXPECT_NE(modes[j].compare(0, modes[i].size(), modes[i]), 0) << modes[i] << " / " << modes[j];
      }
}

// Every run from 0 to 8000 of each colour, coded from the encode tables the
// way the row coders code runs (2560 codes, one make-up code, the
// terminating code), reads back through the decode tables as exactly the
// same run and exactly as many bits: the two directions agree code by code.
TEST(EncodeTables, RunsCodedFromTheEncodeTablesDecodeThroughTheDecodeTables) {
  struct Colour {
    const char* name;
    const fax::RunCodes& codes;
    const uint16_t* decode;
    unsigned index_bits;
  };
  const Colour colours[] = {
      {"white", fax::kWhiteRunCodes, fax::kWhiteRunTable.data(), fax::kWhiteIndexBits},
      {"black", fax::kBlackRunCodes, fax::kBlackRunTable.data(), fax::kBlackIndexBits},
  };
  for (const Colour& c : colours) {
    for (uint32_t run = 0; run <= 8000; ++run) {
      std::vector<uint32_t> entries;
      uint32_t r = run;
      for (; r >= fax::kLongRunStep; r -= fax::kLongRunStep) entries.push_back(fax::kCode2560);
      if (r >= 64) entries.push_back(c.codes.make_up[r / 64]);
      entries.push_back(c.codes.terminating[r % 64]);
      std::string bits;
      for (uint32_t e : entries)
        for (uint32_t i = 0; i < fax::CodeEntryLength(e); ++i) bits += (fax::CodeEntryBits(e) & (0x8000u >> i)) ? '1' : '0';

      // Decode: look up index_bits at a time (zero bits past the end).
      size_t pos = 0;
      uint32_t decoded = 0;
      int codes = 0;
      for (;;) {
        uint32_t index = 0;
        for (unsigned i = 0; i < c.index_bits; ++i)
          index = (index << 1) | (pos + i < bits.size() && bits[pos + i] == '1' ? 1u : 0u);
        const uint16_t entry = c.decode[index];
        ASSERT_GT(fax::EntryLength(entry), 0u) << c.name << " run " << run << " at bit " << pos;
        pos += fax::EntryLength(entry);
        decoded += fax::EntryValue(entry);
        ++codes;
        if (fax::EntryValue(entry) < 64) break;
      }
      EXPECT_EQ(decoded, run) << c.name;
      EXPECT_EQ(pos, bits.size()) << c.name << " run " << run;
      EXPECT_EQ(codes, static_cast<int>(entries.size())) << c.name << " run " << run;
    }
  }
}

TEST(EncodeRunPairs, EveryPairIsTheWhiteCodeThenTheBlackCode) {
  // Spelled from the code lists as bit strings, not from the encode tables.
  for (const fax::CodeWord& w : fax::kWhiteTerminating) {
    for (const fax::CodeWord& b : fax::kBlackTerminating) {
      const std::string both = std::string(w.bits) + std::string(b.bits);
      const fax::PairEntry e = fax::kRunPairCodes[w.value * fax::kTerminatingEntries + b.value];
      ASSERT_EQ(fax::PairEntryLength(e), both.size()) << w.value << " " << b.value;
      std::string bits;
      for (uint32_t i = 0; i < 24; ++i) bits += ((fax::PairEntryBits(e) >> (23 - i)) & 1u) ? '1' : '0';
      EXPECT_EQ(bits, both + std::string(24 - both.size(), '0')) << w.value << " " << b.value;
    }
  }
}

}  // namespace
