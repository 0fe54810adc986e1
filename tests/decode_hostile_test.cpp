// SPDX-License-Identifier: MIT
// Malformed streams through Qo_LoadRawFax in all three codings. Every case
// must end, deliver exactly the rows before the fault (each one covering the
// row width, so a host can paint it without checks), report the fault, and
// give back every block it took. Run under AddressSanitizer and
// UndefinedBehaviorSanitizer this also shows that no buffer is overrun.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decode_test_support.h"

namespace {

using faxtest::Bits;
using faxtest::LedgerCheck;
using faxtest::LoadOptions;
using faxtest::LoadStream;
using faxtest::Runs;

const std::string kEol = "000000000001";
const std::string kEofb = kEol + kEol;
const std::string kUncompressed = "0000001111";
// Horizontal mode with two runs of 0 (white, then black): stores two equal
// elements and leaves a0 where it was.
const std::string kH00 = "001 00110101 0000110111";
// A white run of 1728 (make-up 1728, terminating 0) and a black run of 0:
// on a narrow row every such pair carries a0 round modulo 65536.
const std::string kWhite1728 = "010011011 00110101";
const std::string kBlack0 = "0000110111";

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HostileCase {
  const char* name;
  int32_t format;
  int32_t width;
  int32_t rows;  // asked for
  std::vector<uint8_t> stream;
  std::vector<Runs> expect_rows;
  int32_t fault;
  int32_t result = FAX_OK;
};

void RunHostile(const std::vector<HostileCase>& cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerCheck ledger;
    const auto r = LoadStream(c.stream, {.format = c.format, .width = c.width, .rows = c.rows});
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status.fault, c.fault);
    ASSERT_EQ(r.rows.size(), c.expect_rows.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
      EXPECT_EQ(r.rows[i], c.expect_rows[i]) << "row " << i << ": " << faxtest::RunsText(r.rows[i]);
    }
    EXPECT_EQ(r.status.rows, static_cast<int32_t>(r.rows.size()));
  }
}

const Runs kW10{10};

TEST(HostileInput, OneDimensionalGroup3) {
  RunHostile({
      {"empty", FAX_G3_1D, 10, 5, {}, {}, FAX_FAULT_DATA_END},
      {"truncated in mid-row", FAX_G3_1D, 10, 5, Bits(kEol + "00111" + kEol + "1000 11"), {kW10},
       FAX_FAULT_TRUNCATED},
      {"truncated inside a make-up code's row", FAX_G3_1D, 1728, 5, Bits(kEol + "010011011"), {},
       FAX_FAULT_TRUNCATED},
      {"truncated inside the EOL after the last row", FAX_G3_1D, 10, 5, Bits(kEol + "00111" + "0000000"), {kW10},
       FAX_FAULT_DATA_END},
      {"endless EOLs", FAX_G3_1D, 10, 5, Bits(kEol + "00111" + Repeat(kEol, 60000)), {kW10}, FAX_FAULT_DATA_END},
      {"endless zero fill", FAX_G3_1D, 10, 5, Concat(Bits(kEol + "00111"), Zeros(300000)), {kW10},
       FAX_FAULT_DATA_END},
      {"endless zero-length runs", FAX_G3_1D, 10, 5, Bits("00111" + Repeat("00110101 0000110111", 16400)), {kW10},
       FAX_FAULT_LIST_FULL},
      {"a run overshooting the row, then an EOL", FAX_G3_1D, 10, 5, Bits(kWhite1728 + "11" + kEol + "00111"),
       {kW10, kW10}, FAX_FAULT_DATA_END},
      {"runs overshooting the row without end", FAX_G3_1D, 10, 5, Bits(Repeat(kWhite1728 + kBlack0, 16400)), {},
       FAX_FAULT_LIST_FULL},
      {"an invalid white code", FAX_G3_1D, 10, 5, Bits("00111 000000001111 1111"), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"an invalid black code", FAX_G3_1D, 10, 5, Bits("00111 1000 0000000010000 1111"), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"an EOFB where a row is expected is two EOLs", FAX_G3_1D, 10, 5, Bits("00111" + kEofb + "00111"),
       {kW10, kW10}, FAX_FAULT_DATA_END},
      {"width 0", FAX_G3_1D, 0, 5, Bits("00111"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
      {"width 32766", FAX_G3_1D, 32766, 5, Bits("00111"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
      // The widest row the loaders take: a white run of 10, then the data
      // ends inside the row.
      {"width 32765", FAX_G3_1D, 32765, 5, Bits("00111"), {}, FAX_FAULT_TRUNCATED},
  });
}

TEST(HostileInput, TwoDimensionalGroup3) {
  RunHostile({
      {"empty", FAX_G3_2D, 10, 5, {}, {}, FAX_FAULT_DATA_END},
      {"truncated in a two-dimensional row", FAX_G3_2D, 10, 5, Bits(kEol + "1" + "00111" + kEol + "0" + "001 1000"),
       {kW10}, FAX_FAULT_TRUNCATED},
      {"truncated right after a tag", FAX_G3_2D, 10, 5, Bits(kEol + "1" + "00111" + kEol + "0"), {kW10},
       FAX_FAULT_DATA_END},
      {"endless EOLs tagged one-dimensional", FAX_G3_2D, 10, 5, Bits(Repeat(kEol + "1", 50000)), {},
       FAX_FAULT_DATA_END},
      // An EOL where a two-dimensional row expects its first mode code
      // stands in front of the row (as bare EOLs at the end of a page do).
      {"EOLs tagged two-dimensional", FAX_G3_2D, 10, 5, Bits(Repeat(kEol + "0", 50)), {}, FAX_FAULT_DATA_END},
      // Inside a row it is no code.
      {"an EOL after a two-dimensional row's first code", FAX_G3_2D, 10, 5, Bits(kEol + "0" + "010" + kEol + "1" + "00111" + "00111"),
       {}, FAX_FAULT_INVALID_CODE},
      {"endless zero fill", FAX_G3_2D, 10, 5, Concat(Bits(kEol + "1" + "00111"), Zeros(300000)), {kW10},
       FAX_FAULT_DATA_END},
      {"endless zero-length runs in a two-dimensional row", FAX_G3_2D, 10, 5,
       Bits(kEol + "0" + Repeat(kH00, 16400)), {}, FAX_FAULT_LIST_FULL},
      {"endless zero-length runs in a one-dimensional row", FAX_G3_2D, 10, 5,
       Bits(kEol + "1" + Repeat("00110101 0000110111", 16400)), {}, FAX_FAULT_LIST_FULL},
      {"vertical codes walking past the reference row", FAX_G3_2D, 10, 5, Bits(kEol + "0" + Repeat("011", 10)), {},
       FAX_FAULT_REFERENCE_OVERRUN},
      {"a pass code walking past the reference row", FAX_G3_2D, 10, 5, Bits(kEol + "0" + "011 011 0001 1111"), {},
       FAX_FAULT_REFERENCE_OVERRUN},
      {"uncompressed mode running past the row", FAX_G3_2D, 12, 5,
       Bits(kEol + "0" + kUncompressed + Repeat("000001", 3)), {}, FAX_FAULT_INVALID_CODE},
      // The EOFB ends the row after VL3; the stream then has only fill.
      {"an EOFB inside a two-dimensional row", FAX_G3_2D, 10, 5, Bits(kEol + "0" + "0000010" + kEofb), {{7, 3}},
       FAX_FAULT_DATA_END},
      {"an extension code other than uncompressed mode", FAX_G3_2D, 10, 5,
       Bits(kEol + "1" + "00111" + kEol + "0" + "0000001010" + "1111"), {kW10}, FAX_FAULT_EXTENSION},
      {"width 0", FAX_G3_2D, 0, 5, Bits("00111"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
      {"width 65535", FAX_G3_2D, 65535, 5, Bits("00111"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
  });
}

TEST(HostileInput, Group4) {
  RunHostile({
      {"empty", FAX_G4, 10, 5, {}, {}, FAX_FAULT_DATA_END},
      {"truncated in mid-row", FAX_G4, 10, 5, Bits("1 1 001 1000"), {kW10, kW10}, FAX_FAULT_TRUNCATED},
      {"truncated inside an EOFB", FAX_G4, 10, 5, Bits("1" + kEol + "000000"), {kW10}, FAX_FAULT_TRUNCATED},
      {"endless zero fill", FAX_G4, 10, 5, Concat(Bits("1"), Zeros(300000)), {kW10}, FAX_FAULT_DATA_END},
      // Pairs of EOLs are EOFBs; whole bytes of them leave nothing behind.
      {"endless EOFBs", FAX_G4, 10, 5, Bits(Repeat(kEofb, 40000)), {}, FAX_FAULT_DATA_END},
      {"a lone EOL where a mode is expected", FAX_G4, 10, 5, Bits("1" + kEol + "1111 1111 1111"), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"endless zero-length runs", FAX_G4, 10, 5, Bits("1" + Repeat(kH00, 16400)), {kW10}, FAX_FAULT_LIST_FULL},
      {"runs overshooting the row without end", FAX_G4, 10, 5, Bits(Repeat("001" + kWhite1728 + kBlack0, 16400)),
       {}, FAX_FAULT_LIST_FULL},
      {"VR3 walking past the row end and the reference row", FAX_G4, 10, 5, Bits(Repeat("0000011", 10)), {},
       FAX_FAULT_REFERENCE_OVERRUN},
      {"a pass code walking past the reference row", FAX_G4, 10, 5, Bits("1 011 011 011 0001"), {kW10},
       FAX_FAULT_REFERENCE_OVERRUN},
      // Against a reference that starts black, VL3 puts a1 three pixels left
      // of the left edge; the row is cut where its elements go out of order,
      // so it is delivered as one white run.
      {"VL3 past the left edge", FAX_G4, 10, 5, Bits("001 00110101 0000100" + std::string("0000010 1")),
       {{0, 10}, kW10}, FAX_FAULT_DATA_END},
      {"zero fill after the last row", FAX_G4, 10, 5, Concat(Bits("1"), Zeros(1000)), {kW10}, FAX_FAULT_DATA_END},
      {"zero fill ended by a one", FAX_G4, 10, 5, Concat(Concat(Bits("1"), Zeros(100000)), {0x01, 0xFF, 0xFF, 0xFF, 0xFF}), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"uncompressed mode running past the row", FAX_G4, 8, 5, Bits("1" + kUncompressed + "000001 000001"),
       {{8}}, FAX_FAULT_INVALID_CODE},
      {"an EOFB right after the uncompressed-mode code", FAX_G4, 100, 5, Bits("1" + kUncompressed + kEofb), {{100}},
       FAX_FAULT_TRUNCATED},
      // Inside horizontal mode the first EOL of an EOFB is an EOL in a run
      // (skipped in front of the row, ending the row after a run); the
      // second is then a lone EOL where a mode is expected.
      {"an EOFB right after horizontal mode", FAX_G4, 10, 5, Bits("1 001" + kEofb + Repeat("1111", 5)), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"an EOFB between the two runs of horizontal mode", FAX_G4, 10, 5,
       Bits("001 1000" + kEofb + Repeat("1111", 5)), {{3, 7}}, FAX_FAULT_INVALID_CODE},
      {"an extension code other than uncompressed mode", FAX_G4, 10, 5, Bits("1 0000001000 1111"), {kW10},
       FAX_FAULT_EXTENSION},
      {"seven zeros that begin no EOFB", FAX_G4, 10, 5, Bits("1 0000000 1 1111 1111 1111 1111 1111"), {kW10},
       FAX_FAULT_INVALID_CODE},
      {"width 0", FAX_G4, 0, 5, Bits("1"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
      {"width 32766", FAX_G4, 32766, 5, Bits("1"), {}, FAX_FAULT_WIDTH, FAX_ERR_WIDTH},
      {"width 32765", FAX_G4, 32765, 5, Bits("1"), {{32765}}, FAX_FAULT_DATA_END},
  });
}

// Random bytes of several kinds in every coding, width and fill order. Each
// load must end with result 1, hand out only whole rows that cover the width,
// in contiguous batches, count them in the load status, and release
// everything; the same bytes bit-reversed and loaded least-significant-bit
// first must give the same rows.
TEST(HostileInput, RandomStreamsEndCleanlyInEveryCoding) {
  std::mt19937 rng(20240611);
  const int32_t widths[] = {1, 2, 7, 8, 9, 63, 64, 1728, 2561, 32764};
  int faults_seen[16] = {};
  for (int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (int i = 0; i < 120; ++i) {
      const int kind = i % 4;
      const size_t length = std::uniform_int_distribution<size_t>(0, 3000)(rng);
      std::vector<uint8_t> bytes(length);
      for (uint8_t& b : bytes) {
        const uint32_t v = rng();
        switch (kind) {
          case 0: b = static_cast<uint8_t>(v); break;                                    // uniform
          case 1: b = static_cast<uint8_t>(v & (v >> 8) & (v >> 16)); break;             // mostly zeros
          case 2: b = static_cast<uint8_t>(v | (v >> 8) | (v >> 16)); break;             // mostly ones
          default: b = (v % 5 == 0) ? static_cast<uint8_t>(v >> 8) : uint8_t{0}; break;  // sparse
        }
      }
      const int32_t width = widths[rng() % std::size(widths)];
      const int32_t rows = static_cast<int32_t>(1 + rng() % 3000);
      SCOPED_TRACE("format " + std::to_string(format) + " case " + std::to_string(i) + " width " +
                   std::to_string(width));
      LedgerCheck ledger;
      const auto r = LoadStream(bytes, {.format = format, .width = width, .rows = rows});
      ASSERT_EQ(r.result, FAX_OK);
      int32_t next = 0;
      for (const auto& b : r.batches) {
        ASSERT_EQ(b.first_row, next);
        next += b.count;
      }
      ASSERT_EQ(static_cast<int32_t>(r.rows.size()), next);
      EXPECT_EQ(r.status.rows, next);
      for (const Runs& row : r.rows) ASSERT_TRUE(faxtest::CoversWidth(row, static_cast<uint32_t>(width)));
      // A fault is reported exactly when fewer rows came than were asked for.
      EXPECT_EQ(r.status.fault != FAX_FAULT_NONE, next < rows);
      ++faults_seen[r.status.fault & 15];

      std::vector<uint8_t> reversed(bytes);
      for (uint8_t& b : reversed) {
        uint8_t v = 0;
        for (int k = 0; k < 8; ++k)
          if (b & (1u << k)) v |= static_cast<uint8_t>(0x80u >> k);
        b = v;
      }
      const auto lsb = LoadStream(reversed, {.format = format, .width = width, .rows = rows,
                                             .flags = FAX_LOAD_LSB_FIRST});
      EXPECT_EQ(lsb.rows, r.rows);
      EXPECT_EQ(lsb.status.fault, r.status.fault);
    }
  }
  // The streams reach more than one kind of fault (a sweep that only ever met
  // the end of the data would show little).
  int kinds = 0;
  for (int k = 1; k < 16; ++k) kinds += faults_seen[k] > 0;
  EXPECT_GE(kinds, 3);
}

}  // namespace
