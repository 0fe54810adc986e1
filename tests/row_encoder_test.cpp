// SPDX-License-Identifier: MIT
// The row encoders: EncodeRow2D and EncodeRowG3 on hand-made rows whose
// codes are written out here, and whole pages against the reference encoder
// in every coding, fill order and awkward width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "encode_support.h"
#include "test_support.h"

namespace {

using faxtest::BitString;
using faxtest::KernelFile;
using faxtest::Page;
using faxtest::PageFromText;
using faxtest::StreamBytes;
using faxtest::TempFile;

// Codes `page` row by row with the row encoder of `format`, straight through
// a FaxEncoder, and returns the file.
std::vector<uint8_t> CodePage(const Page& page, int format, bool reverse = false) {
  TempFile f;
  {
    KernelFile file(f.path(), true);
    fax::FaxEncoder e;
    EXPECT_EQ(fax::FaxEncoderInit(e, format, static_cast<uint16_t>(page.width), reverse, file.get()), 0);
    for (int32_t y = 0; y < page.height; ++y) {
      if (format == FAX_G3_1D || format == FAX_G3_2D)
        fax::EncodeRowG3(e, page.Row(y));
      else
        fax::EncodeRow2D(e, page.Row(y));
    }
    fax::FaxEncoderFinish(e);
    EXPECT_FALSE(e.write_failed);
    EXPECT_EQ(e.total, f.Read().size());
  }
  return f.Read();
}

constexpr const char* kEofb = "000000000001 000000000001";

// Group 4 rows: each case gives the rows and the codes they must produce,
// mode by mode; the stream is those codes, EOFB and zero padding.
TEST(EncodeRow2D, HandCodedRows) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::string codes;
  };
  const Case cases[] = {
      {"all white against the all-white reference is V0", {"........"}, "1"},
      {"two all-white rows", {"........", "........"}, "1 1"},
      // a1 at column 0, b1 at the right edge: horizontal, white 0, black 8.
      {"first row starting black", {"########"}, "001 00110101 000101"},
      {"first row starting black, width 4", {"####"}, "001 00110101 011"},
      // Width 3: a1 (column 0) is within three of b1 (the right edge, 3).
      {"first row starting black, width 3", {"###"}, "0000010 1"},
      // Row 0: horizontal white 2 / black 6. Row 1: a1 three right of b1,
      // b2 at the edge: VR3, then V0 at the edge.
      {"VR3", {"..######", ".....###"}, "001 0111 0010  0000011 1"},
      // a1 three left of b1 (the right edge of the reference), twice.
      {"VL3", {".....###", "..######"}, "0000010 1  0000010 1"},
      // Row 1 against changes at 3 and 5: VR1 (4 - 3), V0 (5 - 5), VL2
      // (6 against the right edge, 8), V0 at the edge.
      {"VR1, V0, VL2", {"...##...", "....#.##"}, "001 1000 11 1  011 1 000010 1"},
      // Reference: a one-pixel black run at column 1 (b1 = 1, b2 = 2).
      // a1 at column 3: b2 lies left of a1, so pass (not VR2), a0 = 2; then
      // horizontal white 1, black 5.
      {"pass rather than VR2", {".#......", "...#####"}, "001 000111 010 1  0001 001 000111 0011"},
      // a1 at column 2, right under b2: not a pass; VR1, then V0.
      {"b2 directly above a1 is no pass", {".#......", "..######"}, "001 000111 010 1  011 1"},
      // The only change lies 2600 pixels in: 2560 code, white 40, black 400
      // as black make-up 384 and terminating 16.
      {"long white run through the 2560 code", {std::string(2600, '.') + std::string(400, '#')},
       "001 000000011111 00101001 000000110100 0000010111"},
      // A white row 5200 wide: V0 only, no run is coded.
      {"wide white row", {std::string(5200, '.')}, "1"},
      // 1792 white, then 8 black: the shared 1792 make-up code, white 0,
      // black 8.
      {"white 1792 run", {std::string(1792, '.') + "########"}, "001 00000001000 00110101 000101"},
  };
  for (const Case& c : cases) {
    const Page page = PageFromText(c.rows);
    EXPECT_EQ(BitString(CodePage(page, FAX_G4)), BitString(StreamBytes(c.codes + kEofb))) << c.what;
  }
}

// A row 5 pixels wide reads only the top 5 bits of its byte, and a width
// that is not a multiple of 8 ignores the low bits of the last byte: junk
// there changes nothing.
TEST(EncodeRow2D, BitsPastTheWidthAreIgnored) {
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (int32_t width : {1, 5, 9, 1727}) {
      Page page = faxtest::RandomPage(width, 9, 0.4, 17u + static_cast<uint32_t>(width));
      const std::vector<uint8_t> clean = CodePage(page, format);
      for (uint8_t junk : {0xFF, 0x55, 0xAA}) {
        page.FillPadding(junk);
        EXPECT_EQ(CodePage(page, format), clean) << "format " << format << " width " << width;
      }
    }
  }
}

// Group 3 pages written out byte by byte.
TEST(EncodeRowG3, HandCodedPages) {
  struct Case {
    const char* what;
    int format;
    std::vector<std::string> rows;
    std::vector<uint8_t> bytes;
  };
  const std::string white1728(1728, '.');
  const Case cases[] = {
      // EOL | white make-up 1728, white 0, 3 fill bits, EOL | two EOLs.
      {"all-white 1728 row", FAX_G3_1D, {white1728}, {0x00, 0x01, 0x4D, 0x9A, 0x80, 0x01, 0x00, 0x01, 0x00, 0x01}},
      // white 0, black 1, white 7, 5 fill bits, EOL.
      {"row starting black", FAX_G3_1D, {"#......."}, {0x00, 0x01, 0x35, 0x5E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      // white 6, black 2 and no white run after it; 6 fill bits, EOL. The
      // 9 bytes end inside a 16-bit unit, so one zero byte pads the stream.
      {"row ending black", FAX_G3_1D, {"......##"}, {0x00, 0x01, 0xEC, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
      // Rows 0 and 4 carry tag 1 and white 8 (10011); rows 1-3 and 5 carry
      // tag 0 and V0. Every tag is the first bit of a byte.
      {"K = 4 tags",
       FAX_G3_2D,
       {"........", "........", "........", "........", "........", "........"},
       {0x00, 0x01, 0xCC, 0x00, 0x01, 0x40, 0x01, 0x40, 0x01, 0x40, 0x01, 0xCC, 0x00, 0x01, 0x40, 0x01, 0x00, 0x01,
        0x00, 0x01}},
      // Tag 1, white 1 (000111), black 7 (00011): 12 bits, so the row ends
      // four bits past a byte and the EOL follows without fill.
      {"no fill when the row ends four bits past a byte", FAX_G3_2D, {".#######"},
       {0x00, 0x01, 0x8E, 0x30, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    const Page page = PageFromText(c.rows);
    EXPECT_EQ(CodePage(page, c.format), c.bytes) << c.what;
    std::vector<uint8_t> reversed = c.bytes;
    for (uint8_t& b : reversed) b = fax::kBitReverse[b];
    EXPECT_EQ(CodePage(page, c.format, true), reversed) << c.what << ", least significant bit first";
  }
}

// In FAX_G3_2D the fifth row (tag 1) is coded one-dimensionally although a
// reference row exists, and the sixth row refers to the fifth: with five
// equal rows and a sixth that differs from the fifth by one pixel, row 5 is
// the full Modified Huffman row again and row 6 a single VR1 away from it.
TEST(EncodeRowG3, TheFifthRowIsOneDimensionalAndTheSixthRefersToIt) {
  const std::vector<std::string> rows = {"..####..", "..####..", "..####..", "..####..", "..####..", "...###.."};
  const std::string mh = "0111 011 0111";  // white 2, black 4, white 2
  const std::string eol = "000000000001";
  // Each row: tag, codes, fill to 4 bits past a byte, EOL.
  auto row = [&](const std::string& tag_and_codes) {
    std::string s;
    for (char ch : tag_and_codes)
      if (ch == '0' || ch == '1') s += ch;
    while ((s.size() + 12) % 8) s += '0';
    return s + eol;
  };
  const std::string expect = "0000" + eol + row("1" + mh) + row("0 1 1 1") + row("0 1 1 1") + row("0 1 1 1") +
                             row("1" + mh) + row("0 011 1 1") + "0000" + eol + "0000" + eol;
  EXPECT_EQ(BitString(CodePage(PageFromText(rows), FAX_G3_2D)), BitString(StreamBytes(expect)));
}

// After every Group 3 row the stream stands on a byte boundary right after
// an EOL, and the page ends with three EOLs without tags.
TEST(EncodeRowG3, EveryRowEndsWithAByteAlignedEolAndThePageWithThree) {
  for (int format : {FAX_G3_1D, FAX_G3_2D}) {
    const Page page = faxtest::TextLikePage(301, 40, 3);
    const std::string bits = BitString(CodePage(page, format));
    // Byte-aligned EOLs: eleven zeros and a one ending at a byte boundary.
    int aligned_eols = 0;
    for (size_t end = 16; end <= bits.size(); end += 8)
      if (bits.compare(end - 12, 12, "000000000001") == 0) ++aligned_eols;
    EXPECT_EQ(aligned_eols, page.height + 3) << format;
    // The stream ends EOL, fill, EOL, fill, EOL, then only padding.
    const size_t end = bits.find_last_not_of('0') + 1;
    EXPECT_LT(bits.size() - end, 16u);
    const std::string eol = "000000000001";
    ASSERT_GE(end, 44u);
    EXPECT_EQ(bits.substr(end - 44, 44), eol + "0000" + eol + "0000" + eol) << format;
  }
}

// Whole pages against the reference encoder: every coding, both fill
// orders, widths around byte and code-table edges, all kinds of content.
TEST(RowEncoders, PagesMatchTheReferenceEncoder) {
  struct Content {
    const char* name;
    Page (*make)(int32_t w, int32_t h, uint32_t seed);
  };
  const Content contents[] = {
      {"white", [](int32_t w, int32_t h, uint32_t) { return faxtest::SolidPage(w, h, false); }},
      {"black", [](int32_t w, int32_t h, uint32_t) { return faxtest::SolidPage(w, h, true); }},
      {"sparse", [](int32_t w, int32_t h, uint32_t s) { return faxtest::RandomPage(w, h, 0.03, s); }},
      {"noise", [](int32_t w, int32_t h, uint32_t s) { return faxtest::RandomPage(w, h, 0.5, s); }},
      {"dense", [](int32_t w, int32_t h, uint32_t s) { return faxtest::RandomPage(w, h, 0.97, s); }},
      {"text", [](int32_t w, int32_t h, uint32_t s) { return faxtest::TextLikePage(w, h, s); }},
      {"stripes", [](int32_t w, int32_t h, uint32_t) { return faxtest::StripesPage(w, h); }},
  };
  uint32_t seed = 1;
  for (int32_t width : {1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1728, 2560, 2561, 5121, 10007}) {
    for (const Content& c : contents) {
      Page page = c.make(width, 12, seed++);
      page.FillPadding(0xA5);
      for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
        const std::vector<uint8_t> expect = StreamBytes(faxtest::ReferenceEncode(page.Clean(), format).bits);
        for (bool reverse : {false, true}) {
          const std::vector<uint8_t> got = CodePage(page, format, reverse);
          ASSERT_EQ(BitString(got, reverse), BitString(expect))
              << c.name << " width " << width << " format " << format << " reverse " << reverse;
        }
      }
    }
  }
}

// Rows wide and busy enough that one row's codes outgrow the room above the
// flush threshold. The encoder flushes inside such a row; the stream must
// be exactly what an unbounded buffer would hold.
//
// The page: rows alternating 1-pixel runs (1 change per pixel) against rows
// of 3-pixel runs cost about 6.3 bits per pixel in two-dimensional coding,
// 25938 bytes at width 32765. The rows before the last one are chosen so
// that it starts with 39592 bytes in the buffer, just under the threshold:
// no flush at its start, and it would end at 65528 bytes, past the buffer.
Page BufferOverrunPage() {
  const int32_t width = 32765;
  // 1 to 6: 3-pixel runs at phase kind - 1; 9: one-pixel runs starting black.
  const int kinds[] = {1, 9, 1, 1, 1, 2, 9, 1, 2, 3, 3, 3, 9};
  Page p(width, static_cast<int32_t>(std::size(kinds)));
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < width; ++x)
      p.Set(x, y, kinds[y] == 9 ? x % 2 == 0 : (x + kinds[y] - 1) % 6 >= 3);
  return p;
}

TEST(RowEncoders, ARowLargerThanTheRoomLeftIsFlushedInsideAndStaysExact) {
  faxtest::LedgerCheck check;
  const Page page = BufferOverrunPage();
  const faxtest::RefStream ref = faxtest::ReferenceEncode(page, FAX_G4);
  ASSERT_GT(ref.peak_buffer, fax::kOutputBufferBytes) << "the page no longer overruns an unflushed buffer";
  for (bool reverse : {false, true})
    EXPECT_EQ(BitString(CodePage(page, FAX_G4, reverse), reverse), BitString(StreamBytes(ref.bits))) << reverse;

  // The same rows as two-dimensional Group 3 rows (rows 0, 4, 8, 12 are
  // one-dimensional there, so the page tests the tagged path at full width).
  EXPECT_EQ(BitString(CodePage(page, FAX_G3_2D)), BitString(StreamBytes(faxtest::ReferenceEncode(page, FAX_G3_2D).bits)));

  // The widest row at the worst cost of one-dimensional coding (alternating
  // pixels: 9 bits per 2 pixels), many times over.
  Page mh(32765, 30);
  for (int32_t y = 0; y < mh.height; ++y)
    for (int32_t x = y % 2; x < mh.width; x += 2) mh.Set(x, y, true);
  EXPECT_EQ(BitString(CodePage(mh, FAX_G3_1D)), BitString(StreamBytes(faxtest::ReferenceEncode(mh, FAX_G3_1D).bits)));
}

}  // namespace
