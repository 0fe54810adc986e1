// SPDX-License-Identifier: MIT
// DecodeRows2D and DecodeRows1D on bit-level fixtures: each case is a short
// stream written as bits (padded with zeros to a whole byte), the rows it
// must decode to, and the fault that must end the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_test_support.h"

namespace {

using faxtest::AllRows;
using faxtest::Bits;
using faxtest::DecodeDirect;
using faxtest::Runs;
using fax::DecodeFault;

// The codes, spelled out here independently of the library's lists.
const std::string kEol = "000000000001";
const std::string kEofb = kEol + kEol;
const std::string kUncompressed = "0000001111";

struct RowCase {
  const char* name;
  int format;
  uint16_t width;
  std::string bits;
  std::vector<Runs> rows;
  DecodeFault fault;  // what ends the page once the rows above are decoded
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void RunCases(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    faxtest::LedgerCheck ledger;
    // Ask for more rows than any case holds, in calls of at most 3 rows, so
    // that rows and calls both cross EOFBs and refills.
    const auto r = DecodeDirect(Bits(c.bits), c.format, c.width, std::vector<uint16_t>(12, 3));
    const auto rows = AllRows(r);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i], c.rows[i]) << "row " << i << ": " << faxtest::RunsText(rows[i]);
    EXPECT_EQ(r.error, 1) << "every fixture ends before 36 rows";
    EXPECT_EQ(r.fault, c.fault);
  }
}

// A reference row [7, 5] (white 3, black 2, white 5) on a 10-pixel row.
const std::string kRow_3_2_5 = "001 1000 11" + std::string("1");

TEST(DecodeRows2D, EveryModeOnSmallRows) {
  RunCases({
      {"all white: V0 on the all-white reference", 68, 10, "1", {{10}}, DecodeFault::kDataEnd},
      {"horizontal then V0 to the edge", 68, 10, kRow_3_2_5, {{3, 2, 5}}, DecodeFault::kDataEnd},
      {"a row repeating its reference is V0 codes only", 68, 10, kRow_3_2_5 + "111", {{3, 2, 5}, {3, 2, 5}},
       DecodeFault::kDataEnd},
      {"VR1", 68, 10, kRow_3_2_5 + "011 1 1", {{3, 2, 5}, {4, 1, 5}}, DecodeFault::kDataEnd},
      {"VR2 lands on b2: the cursor advances past it", 68, 10, kRow_3_2_5 + "000011 1", {{3, 2, 5}, {5, 5}},
       DecodeFault::kDataEnd},
      {"VR3", 68, 10, kRow_3_2_5 + "0000011 1", {{3, 2, 5}, {6, 4}}, DecodeFault::kDataEnd},
      {"VL1 at the row start", 68, 10, kRow_3_2_5 + "010 1 1", {{3, 2, 5}, {2, 3, 5}}, DecodeFault::kDataEnd},
      {"VL2", 68, 10, kRow_3_2_5 + "000010 1 1", {{3, 2, 5}, {1, 4, 5}}, DecodeFault::kDataEnd},
      {"VL3 to the left edge: the row starts black", 68, 10, kRow_3_2_5 + "0000010 1 1", {{3, 2, 5}, {0, 5, 5}},
       DecodeFault::kDataEnd},
      // Reference W2 B3 W1 B4 = [8, 5, 4]. H(2, 0) leaves a0 white at 8 with
      // the cursor at 4; VL2 puts a1 at 6, right of the element before b1 (5),
      // which becomes the new b1.
      {"VL with the element before b1 as the next b1", 68, 10,
       "001 0111 10 001 000111 011" + std::string("001 0111 0000110111 000010 1 1 1"),
       {{2, 3, 1, 4}, {2, 0, 2, 1, 1, 4}}, DecodeFault::kDataEnd},
      // Reference [7, 5]; after V0 (a1 = 7, black) VL1 puts a1 at 6, and the
      // element before b1 (7) is not right of it: the cursor moves on.
      {"VL with the element before b1 left of a1", 68, 10, kRow_3_2_5 + "1 010 1", {{3, 2, 5}, {3, 1, 6}},
       DecodeFault::kDataEnd},
      // Reference W1 B3 W2 B6 = [11, 8, 6]. VL1 makes the first pixel black;
      // VL3 then puts a1 at 11, exactly on the element before b1 (8): that
      // element is not right of a1, so b1 becomes 6 and V0 lands there.
      {"VL onto the element before b1", 68, 12, "001 000111 10 001 0111 0010" + std::string("010 0000010 1 1"),
       {{1, 3, 2, 6}, {0, 1, 5, 6}}, DecodeFault::kDataEnd},
      // Reference W9 B1 = [1, 0]: VR1 puts a1 on the right edge, which ends
      // the row with nothing stored; the V0 read in the same look-up is the
      // next row's.
      {"VR to the right edge inside a run of vertical codes", 68, 10, "001 10100 010" + std::string("011 1"),
       {{9, 1}, {10}, {10}}, DecodeFault::kDataEnd},
      // Reference W5 B5 = [5, 0] and its terminator words: each VR1 moves
      // the cursor on by one, and the sixth finds it past the reference row.
      {"a run of vertical codes that runs the cursor off the reference row", 68, 10,
       "001 1100 0011" + std::string("011 011 011 011 011 011"), {{5, 5}}, DecodeFault::kReferenceOverrun},
      // A pass code read with the codes around it: after V0 (a1 = 7) it
      // moves a0 under b2, the right edge, which ends the row black; the next
      // row's two V0 codes come in the next look-up.
      {"pass to the right edge inside a run of codes", 68, 10, kRow_3_2_5 + "1 0001" + "1 1",
       {{3, 2, 5}, {3, 7}, {3, 7}}, DecodeFault::kDataEnd},
      // As the run of VR1 codes above, but the last code a pass, whose b2 is
      // past the reference row: left to the code-by-code path and its fault.
      {"a pass in a run of codes with its b2 past the reference row", 68, 10,
       "001 1100 0011" + std::string("011 011 011 011 0001"), {{5, 5}}, DecodeFault::kReferenceOverrun},
      {"pass moves a0 under b2 and stores nothing", 68, 10, kRow_3_2_5 + "0001 1", {{3, 2, 5}, {10}},
       DecodeFault::kDataEnd},
      {"horizontal with the shared make-up 1792 and black make-up 192", 68, 2000,
       "001 00000001000 10011 000011001001 000101", {{1800, 200}}, DecodeFault::kDataEnd},
      {"a first run to the right edge is followed by a run of 0", 68, 10, "001 00111 0000110111", {{10}},
       DecodeFault::kDataEnd},
      {"a row starting black has a first run of 0", 68, 10, "001 00110101 011 1", {{0, 4, 6}},
       DecodeFault::kDataEnd},
      {"an invalid run code in horizontal mode", 68, 10, "1 001 000000001111", {{10}},
       DecodeFault::kInvalidCode},
  });
}

TEST(DecodeRows2D, EndOfFacsimileBlock) {
  RunCases({
      // 10 + 24 bits, then the 6 bits up to the byte boundary are skipped (ones,
      // which would decode as six more rows), then a row against all white: a
      // single V0 is the whole row only if the reference was reset.
      {"EOFB resets the reference and skips to the byte boundary", 68, 10, kRow_3_2_5 + kEofb + "111111" + "1",
       {{3, 2, 5}, {10}}, DecodeFault::kDataEnd},
      {"two EOFBs in a row give no empty row", 68, 10, kRow_3_2_5 + kEofb + "000000" + kEofb + "1",
       {{3, 2, 5}, {10}}, DecodeFault::kDataEnd},
      {"EOFB ends the row in progress", 68, 10, "001 1000 11" + kEofb, {{3, 2, 5}}, DecodeFault::kDataEnd},
      {"an empty block in front of the first row", 68, 10, kEofb + "1", {{10}}, DecodeFault::kDataEnd},
      {"EOFB followed by zero bytes ends cleanly", 68, 10, "1" + kEofb + std::string(64, '0'), {{10}},
       DecodeFault::kDataEnd},
      {"a lone EOL where a mode is expected", 68, 10, kRow_3_2_5 + kEol + "1" + std::string(16, '1'),
       {{3, 2, 5}}, DecodeFault::kInvalidCode},
      {"an EOL behind fill where a mode is expected", 68, 10, kRow_3_2_5 + "0000" + kEol + std::string(16, '1'),
       {{3, 2, 5}}, DecodeFault::kInvalidCode},
      // Too close to the end to tell a damaged EOFB from a cut one.
      {"a lone EOL at the end of the data", 68, 10, kRow_3_2_5 + kEol + "1", {{3, 2, 5}},
       DecodeFault::kDataTruncated},
      {"an EOFB with a damaged second EOL", 68, 10, "1" + kEol + "000000000011", {{10}},
       DecodeFault::kInvalidCode},
  });
}

TEST(DecodeRows2D, EolInsideHorizontalMode) {
  RunCases({
      {"in front of the row it is skipped and the row decodes", 68, 10, "001" + kEol + kRow_3_2_5,
       {{3, 2, 5}}, DecodeFault::kDataEnd},
      {"inside a later horizontal code it ends the row", 68, 10, "001 1000 011 001" + kEol + "111",
       {{3, 4, 3}, {3, 4, 3}}, DecodeFault::kDataEnd},
      {"inside the second run: the rest of the row is black", 68, 10, "001 1000" + kEol + "1 1",
       {{3, 7}, {3, 7}}, DecodeFault::kDataEnd},
  });
}

TEST(DecodeRows2D, UncompressedMode) {
  RunCases({
      // a0 black after V0: one black pixel, five white pixels, exit into black.
      {"entered at a black a0: two changing elements", 68, 10,
       kRow_3_2_5 + "1" + kUncompressed + "1 000001 00000011" + "1", {{3, 2, 5}, {3, 1, 5, 1}},
       DecodeFault::kDataEnd},
      {"an EOL is five white pixels and an exit", 68, 10, kUncompressed + kEol + "1" + "1", {{5, 5}},
       DecodeFault::kDataEnd},
      {"the first pixel black at a white a0 changes colour at a0", 68, 10,
       kUncompressed + "1 1 0 00000010" + "1", {{0, 2, 8}}, DecodeFault::kDataEnd},
      // V0 stored a change to black at 7; the uncompressed pixels stay white,
      // so that change is taken back and the white run goes on to 4.
      {"the first pixel white at a black a0 takes the change back", 68, 10,
       kRow_3_2_5 + "1" + kUncompressed + "0 0 0 00000011" + "1", {{3, 2, 5}, {6, 4}}, DecodeFault::kDataEnd},
      // The exit's T equals the colour of the last pixels: no change at a0,
      // a0 stays white, so the horizontal runs that follow are white, black.
      {"an exit into the colour already running stores nothing", 68, 10,
       kUncompressed + "0 0 00000010" + "001 1000 11" + "1", {{5, 2, 3}}, DecodeFault::kDataEnd},
      {"longer exit codes are white pixels in front of the exit", 68, 10,
       kUncompressed + "000000011" + "1", {{1, 9}}, DecodeFault::kDataEnd},
      {"pixels reaching the right edge complete the row", 68, 10, kUncompressed + "000001 000001" + "1",
       {{10}, {10}}, DecodeFault::kDataEnd},
      {"single pixels to the right edge", 68, 4, kUncompressed + "0 1 1 0" + "111", {{1, 2, 1}, {1, 2, 1}},
       DecodeFault::kDataEnd},
      {"five white pixels past the right edge", 68, 8, "1" + kUncompressed + "000001 000001", {{8}},
       DecodeFault::kInvalidCode},
      {"an extension other than uncompressed mode", 68, 10, "1" + std::string("0000001000") + "1", {{10}},
       DecodeFault::kExtension},
  });
}

TEST(DecodeRows2D, MalformedRowsEndThePageSafely) {
  RunCases({
      // VR1 on the terminating 0 wraps to 65535 and walks the cursor over the
      // three zero words of the all-white reference.
      {"VR codes walking past the reference row", 68, 10, "1 011 011 011 011 011", {{10}},
       DecodeFault::kReferenceOverrun},
      {"a pass code walking past the reference row", 68, 10, "1 011 011 011 0001", {{10}},
       DecodeFault::kReferenceOverrun},
      {"data ending inside a row", 68, 10, "1 001 1000", {{10}}, DecodeFault::kDataTruncated},
      // H, white 5 ("1100"), then black "1" and one bit past the data: the
      // row would complete only with that bit, so it is not emitted.
      {"a row completed with bits past the data", 68, 8, "001 1100 1", {}, DecodeFault::kDataTruncated},
      {"an empty stream", 68, 10, "", {}, DecodeFault::kDataEnd},
      {"zero padding without EOFB after the last row", 68, 10, "1 1" + std::string(40, '0'), {{10}, {10}},
       DecodeFault::kDataEnd},
      {"nonzero garbage after the last row", 68, 10, "1 0000000 1 11111111 11111111 1111111", {{10}},
       DecodeFault::kInvalidCode},
  });
}

TEST(DecodeRows2D, ZeroLengthRunsWithoutEndFillTheListAndStop) {
  // H(0, 0) stores two equal elements each time and never moves a0.
  const std::string h00 = "001 00110101 0000110111";
  RunCases({
      {"endless zero-length runs", 68, 10, "1" + Repeat(h00, 16400), {{10}}, DecodeFault::kListFull},
      // H(0, 1) is short enough for the white/black pair look-up; the last
      // pair has room for its white element only.
      {"H(0, 1) until the list is full", 68, 20000, Repeat("001 00110101 010", 16400), {}, DecodeFault::kListFull},
  });
}

TEST(DecodeRows2D, ARowThatDoesNotFitTheRoomLeftIsNotEmitted) {
  // W2 B2 W2 B2 W2: five runs, seven words.
  const std::string row = "001 0111 11 001 0111 11 001 0111 0000110111";
  for (size_t room : {6u, 7u}) {
    SCOPED_TRACE(room);
    const auto r = DecodeDirect(Bits(row), 68, 10, {1}, false, room);
    if (room == 7) {
      ASSERT_EQ(r.calls[0].returned, 1);
      EXPECT_EQ(r.calls[0].rows[0], (Runs{2, 2, 2, 2, 2}));
      EXPECT_EQ(r.error, 0);
    } else {
      EXPECT_EQ(r.calls[0].returned, 0);
      EXPECT_EQ(r.fault, DecodeFault::kRowBufferFull);
    }
  }
}

TEST(DecodeRows2D, StopsWhenTheFreeWordsCannotHoldAnotherRow) {
  // An all-white row takes 3 words, leaving 32763 of 32766 free: a decoder
  // goes on only while the width is less than that.
  for (uint16_t width : {32759, 32760, 32762, 32763, 32764}) {
    SCOPED_TRACE(width);
    const auto r = DecodeDirect(Bits("111"), 68, width, {3, 3, 3});
    const uint16_t first = width < 32760 ? 3 : width < 32763 ? 2 : 1;
    EXPECT_EQ(r.calls[0].returned, first);
    EXPECT_EQ(AllRows(r).size(), 3u);
    for (const Runs& row : AllRows(r)) EXPECT_EQ(row, (Runs{width}));
  }
}

// A long run of V0 codes under a white reference is that many white rows,
// taken at once; the batch still ends where row by row it would: once no
// more free words than the width are left, 3 words a row from 32766.
TEST(DecodeRows2D, ARunOfWhiteRowsFillsTheRowBufferAsRowByRowWould) {
  const std::string ones(50000, '1');
  for (uint16_t width : {1728, 1729, 1730}) {
    SCOPED_TRACE(width);
    const uint16_t per_batch = static_cast<uint16_t>((32766 - width + 2) / 3);  // rows until 32766 - 3n <= width
    const auto r = DecodeDirect(Bits(ones), 68, width, {0, 0, 0, 0, 5});
    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[0].returned, per_batch);
    EXPECT_EQ(r.calls[1].returned, per_batch);
    EXPECT_EQ(r.calls[4].returned, 5);
    for (const Runs& row : AllRows(r)) ASSERT_EQ(row, (Runs{width}));
    EXPECT_EQ(r.codes, 4u * per_batch + 5u);
  }
}

TEST(DecodeRows2D, AnErrorFlagSetBeforeTheCallReturnsNothing) {
  faxtest::TempFile f(Bits("1111"));
  faxtest::KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 10, false, file.get()), 0);
  fax::SetFault(d, DecodeFault::kInvalidCode);
  std::vector<uint16_t> buffer(fax::kRowBufferWords);
  const fax::BitReader before = d.reader;
  EXPECT_EQ(fax::DecodeRows2D(d, buffer, 4), 0);
  EXPECT_EQ(fax::DecodeRows1D(d, buffer, 4), 0);
  EXPECT_EQ(d.reader.acc, before.acc);
  EXPECT_EQ(d.reader.pos, before.pos);
}

TEST(DecodeRows1D, ModifiedHuffmanRows) {
  RunCases({
      {"a first EOL is consumed in front of the first row", 66, 10, kEol + "00111", {{10}},
       DecodeFault::kDataEnd},
      {"a 1728 row as make-up 1728 and terminating 0", 66, 1728, kEol + "010011011 00110101", {{1728}},
       DecodeFault::kDataEnd},
      {"an EOL after a white 10 ends the row: the rest black", 66, 20, "00111" + kEol, {{10, 10}},
       DecodeFault::kDataEnd},
      {"any number of fill zeros before the EOL's one", 66, 10, std::string(40, '0') + "1 00111", {{10}},
       DecodeFault::kDataEnd},
      {"white 0 then black: first run 0", 66, 10, "00110101 011 1110", {{0, 4, 6}}, DecodeFault::kDataEnd},
      {"rows follow each other with and without EOLs", 66, 10, "1000 11 1100" + kEol + "00111" + "00111",
       {{3, 2, 5}, {10}, {10}}, DecodeFault::kDataEnd},
      // White and black codes that fit 12 bits together are decoded as a
      // pair; a white run that ends the row must not take the next row's
      // first code as its black run.
      {"a white run ending the row, then a row of white 2 black 3 white 5", 66, 10,
       "00111" + std::string("0111 10 1100"), {{10}, {2, 3, 5}}, DecodeFault::kDataEnd},
      {"white 2 black 8 ending the row, then white 10", 66, 10, "0111 000101 00111", {{2, 8}, {10}},
       DecodeFault::kDataEnd},
      {"a pair after a make-up code", 66, 73, "11011 0111 11 1100" + kEol, {{66, 2, 5}}, DecodeFault::kDataEnd},
      // White 8, black 5 wraps a0; the EOL ends the row and the RunRow is cut
      // where the elements go out of order.
      {"a run overshooting the row is cut at the row end", 66, 10, "10011 0011" + kEol + "00111", {{8, 2}, {10}},
       DecodeFault::kDataEnd},
      {"RTC then the end of the data", 66, 10, kEol + "00111" + Repeat(kEol, 6), {{10}}, DecodeFault::kDataEnd},
      {"RTC then zero fill", 66, 10, kEol + "00111" + Repeat(kEol, 6) + std::string(200, '0'), {{10}},
       DecodeFault::kDataEnd},
      {"endless EOLs", 66, 10, kEol + "00111" + Repeat(kEol, 3000), {{10}}, DecodeFault::kDataEnd},
      {"data ending inside a row", 66, 10, kEol + "00111" + kEol + "1000", {{10}}, DecodeFault::kDataTruncated},
      {"an invalid white code", 66, 10, "00111 000000001111", {{10}}, DecodeFault::kInvalidCode},
      {"an invalid black code", 66, 10, "00111 1000 0000000010000", {{10}}, DecodeFault::kInvalidCode},
      {"endless zero-length runs", 66, 10, "00111" + Repeat("00110101 0000110111", 16400), {{10}},
       DecodeFault::kListFull},
      {"white 0 black 1 pairs until the list is full", 66, 20000, Repeat("00110101 010", 16400), {},
       DecodeFault::kListFull},
  });
}

TEST(DecodeRows1D, TwoDimensionalTagsAndTheHandOver) {
  RunCases({
      {"without a first EOL the first row is one-dimensional", 67, 10, "1000 11 1100", {{3, 2, 5}},
       DecodeFault::kDataEnd},
      {"a first EOL with tag 0 makes the first row two-dimensional", 67, 10, kEol + "0" + "1", {{10}},
       DecodeFault::kDataEnd},
      {"tags 1, 0, 0, 0", 67, 10,
       kEol + "1" + "1000 11 1100" + kEol + "0" + "011 1 1" + kEol + "0" + "111" + kEol + "0" + "010 1 1",
       {{3, 2, 5}, {4, 1, 5}, {4, 1, 5}, {3, 2, 5}}, DecodeFault::kDataEnd},
      // The two-dimensional row ends early at an EOL in horizontal mode; the
      // tag that EOL carries (0) makes the next row two-dimensional too.
      {"an EOL inside a two-dimensional run leaves its tag for the next row", 67, 10,
       kEol + "1" + "1000 11 1100" + kEol + "0" + "001 1000" + kEol + "0" + "1 1",
       {{3, 2, 5}, {3, 7}, {3, 7}}, DecodeFault::kDataEnd},
      {"RTC of a two-dimensional stream", 67, 10, kEol + "1" + "00111" + Repeat(kEol + "1", 6), {{10}},
       DecodeFault::kDataEnd},
      // The first zero of an EOL without its tag is read as a 2-D tag; the
      // rest of that EOL stands in front of the row.
      {"EOLs without tags after a two-dimensional row end the page", 67, 10, kEol + "0" + "1" + Repeat(kEol, 3),
       {{10}}, DecodeFault::kDataEnd},
      {"byte-aligned EOLs without tags and a zero byte, as our saver ends a page", 67, 10,
       kEol + "0" + "1" + "000000" + "0000000" + "1" + Repeat("0000" + kEol, 2) + "00000000", {{10}},
       DecodeFault::kDataEnd},
      {"an EOL without its tag in front of a one-dimensional row", 67, 10,
       kEol + "0" + "1" + kEol + kEol + "1" + "1000 11 1100", {{10}, {3, 2, 5}}, DecodeFault::kDataEnd},
      {"ten zeros after a tag are no code but an EOL cut short by the data's end", 67, 10,
       kEol + "0" + "1" + kEol + "0000000000", {{10}}, DecodeFault::kDataEnd},
  });
}

TEST(DecodeRows1D, TagsOneZeroZeroZeroGiveBatchesOfTwoOneOne) {
  const std::string s =
      kEol + "1" + "1000 11 1100" + kEol + "0" + "011 1 1" + kEol + "0" + "111" + kEol + "0" + "010 1 1";
  const auto r = DecodeDirect(Bits(s), 67, 10, {10, 10, 10, 10});
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(r.calls[0].returned, 2);
  EXPECT_EQ(r.calls[1].returned, 1);
  EXPECT_EQ(r.calls[2].returned, 1);
  EXPECT_EQ(r.calls[3].returned, 0);
  EXPECT_EQ(r.fault, DecodeFault::kDataEnd);
}

TEST(DecodeRows1D, AnInvalidCodeInTheThirdRowReturnsTwoThenNothing) {
  const std::string s = kEol + "00111" + kEol + "00111" + kEol + "10011 0000000010000";
  const auto r = DecodeDirect(Bits(s), 66, 10, {5, 5});
  EXPECT_EQ(r.calls[0].returned, 2);
  EXPECT_EQ(r.calls[1].returned, 0);
  EXPECT_EQ(r.fault, DecodeFault::kInvalidCode);
}

TEST(RowDecoders, CountTheCodeWordsTheyRead) {
  struct CodesCase {
    const char* name;
    int format;
    std::string bits;
    uint64_t codes;
    uint16_t width = 100;
  };
  const std::vector<CodesCase> cases = {
      {"H, two runs, V0", 68, kRow_3_2_5, 4},
      {"H with a make-up code", 68, "001 11011 1000 11 1", 5},
      {"EOL, three runs, EOL", 66, kEol + "1000 11 1100" + kEol, 5},
      {"uncompressed: entry, pixel, five white, exit", 68, "1" + kUncompressed + "1 000001 00000011 1", 6},
      // T.4 one-dimensional rows count their terminating codes apart from
      // the make-up codes and EOLs; each way out of a row must add up.
      {"1-D: white 64+0 (make-up), black 2, white 34", 66, kEol + "11011 00110101 11 00010011" + kEol, 6},
      {"1-D: a row cut short by an EOL", 66, kEol + "1000 11" + kEol, 4},
      {"1-D: an invalid code after two runs", 66, kEol + "1000 11 000000001111", 3},
      {"1-D: zero-length runs until the list is full (the refused code is read)", 66,
       Repeat("00110101 0000110111", 16400), 32766},
      {"2-D: H(0, 1) until the list is full (the refused code is read)", 68, Repeat("001 00110101 010", 16400),
       49149, 20000},
      {"1-D: white 0 black 1 pairs (one look-up each) until the list is full", 66, Repeat("00110101 010", 16400),
       32766, 20000},
      // White rows behind their EOLs, taken whole: each EOL and each run code
      // counts all the same (64: make-up 64 and terminating 0; 5: one code).
      {"1-D: two white rows of 64", 66, kEol + "11011 00110101" + kEol + "11011 00110101" + kEol, 6, 64},
      {"1-D: two white rows of 5", 66, kEol + "1100" + kEol + "1100" + kEol, 4, 5},
      {"T.4 2-D, tag 1: two white rows of 64", 67, kEol + "1 11011 00110101" + kEol + "1 11011 00110101" + kEol + "1",
       6, 64},
  };
  for (const CodesCase& c : cases) {
    const auto r = DecodeDirect(Bits(c.bits), c.format, c.width, {1, 1});
    EXPECT_EQ(r.codes, c.codes) << c.name;
  }
}

}  // namespace
