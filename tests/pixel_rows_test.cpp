// SPDX-License-Identifier: MIT
// Rows straight into pixels (DecodePixelRows and RunPainter::PaintChanges)
// against the RunRow path painted by the kernel's painter: the same rows, the
// same fault, the same code count, on encoded pages and on hostile bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "encode_support.h"
#include "test_support.h"
#include "faxcodec/rows.h"

namespace {

struct Decoded {
  std::vector<uint8_t> pixels;  // rows of (width + 7) / 8 bytes
  uint32_t rows = 0;
  fax::DecodeFault fault = fax::DecodeFault::kNone;
  uint64_t codes = 0;
  uint64_t damaged_rows = 0;  // as the decode report counts them
};

std::size_t RowBytes(uint16_t width) { return (static_cast<std::size_t>(width) + 7) / 8; }

// The RunRow path: the format's row decoder a RowBuffer at a time, every
// RunRow painted by the kernel's painter.
// How the stream is to be read (the options a loader sets from its flags).
struct Options {
  const char* name;
  void (*apply)(fax::FaxDecoder& d);
};
const Options kOptions[] = {
    {"default", [](fax::FaxDecoder&) {}},
    {"strict", [](fax::FaxDecoder& d) { d.strict = true; }},
    {"resync", [](fax::FaxDecoder& d) { d.resync = true; }},
    {"resync, white replacements, at most 3",
     [](fax::FaxDecoder& d) {
       d.resync = true;
       d.bad_rows_white = true;
       d.max_bad_rows = 3;
     }},
    {"ends at its marker", [](fax::FaxDecoder& d) { d.end_at_marker = true; }},
};

Decoded ThroughRunRows(const std::vector<uint8_t>& bytes, int format, uint16_t width, uint32_t rows,
                       const Options& options) {
  Decoded out;
  fax::FaxDecoder d;
  EXPECT_EQ(fax::FaxDecoderInit(d, format, width, false, fax::ByteSource::Memory(bytes)), 0);
  options.apply(d);
  const fax::RowDecoder decode = fax::ChooseRowDecoder(format);
  std::vector<uint16_t> buffer(fax::kRowBufferWords);
  fax::RunPainter painter(width);
  out.pixels.assign(RowBytes(width) * rows, 0xA5);
  while (out.rows < rows && !d.ended) {
    const uint32_t left = rows - out.rows;
    const uint16_t got = decode(d, buffer, static_cast<uint16_t>(left < 0xFFFF ? left : 0xFFFF));
    const uint16_t* run_row = buffer.data();
    for (uint16_t k = 0; k < got; ++k, run_row = fax::NextRunRow(run_row))
      painter.Paint(out.pixels.data() + RowBytes(width) * (out.rows + k), 0, width, run_row);
    out.rows += got;
    if (got == 0) break;
  }
  out.pixels.resize(RowBytes(width) * out.rows);
  out.fault = d.fault;
  out.codes = d.codes;
  out.damaged_rows = d.report.damaged_rows;
  return out;
}

Decoded StraightToPixels(const std::vector<uint8_t>& bytes, int format, uint16_t width, uint32_t rows,
                         const Options& options) {
  Decoded out;
  fax::FaxDecoder d;
  EXPECT_EQ(fax::FaxDecoderInit(d, format, width, false, fax::ByteSource::Memory(bytes)), 0);
  options.apply(d);
  fax::RunPainter painter(width);
  out.pixels.assign(RowBytes(width) * rows, 0xA5);
  fax::PixelRows target{out.pixels.data(), RowBytes(width), painter};
  out.rows = fax::DecodePixelRows(d, target, rows);
  EXPECT_EQ(target.next, out.pixels.data() + RowBytes(width) * out.rows);
  out.pixels.resize(RowBytes(width) * out.rows);
  out.fault = d.fault;
  out.codes = d.codes;
  out.damaged_rows = d.report.damaged_rows;
  return out;
}

void ExpectSame(const std::vector<uint8_t>& bytes, int format, uint16_t width, uint32_t rows, const std::string& what,
                const Options& options = kOptions[0]) {
  const Decoded a = ThroughRunRows(bytes, format, width, rows, options);
  const Decoded b = StraightToPixels(bytes, format, width, rows, options);
  ASSERT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.fault, b.fault) << what;
  EXPECT_EQ(a.codes, b.codes) << what;
  EXPECT_EQ(a.damaged_rows, b.damaged_rows) << what;
  for (uint32_t y = 0; y < a.rows; ++y) {
    const auto at = a.pixels.begin() + static_cast<std::ptrdiff_t>(RowBytes(width) * y);
    const auto bt = b.pixels.begin() + static_cast<std::ptrdiff_t>(RowBytes(width) * y);
    if (!std::equal(at, at + static_cast<std::ptrdiff_t>(RowBytes(width)), bt)) {
      ADD_FAILURE() << what << ": row " << y << " differs";
      return;
    }
  }
}

// Changing elements into pixels, one row each: the table gives the coding
// list as a decoder leaves it, the pixels, and the list the next row then
// refers to (cut where EmitRunRow cuts it).
TEST(PaintChanges, FixturesPaintAsEmitRunRowWouldAndCutTheList) {
  struct Case {
    const char* what;
    uint16_t width;
    std::vector<uint16_t> list;  // the elements stored
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> after;  // the list and its terminator afterwards
  };
  const Case cases[] = {
      {"no elements: white", 16, {}, {0x00, 0x00}, {0, 0, 0}},
      {"the right edge only: white", 16, {0}, {0x00, 0x00}, {0, 0, 0, 0}},
      {"starts black", 8, {8, 7, 0}, {0x80}, {8, 7, 0, 0, 0, 0}},
      {"black to the edge (12 wide: 0x5A kept past it)", 12, {4, 0}, {0x00, 0xFA}, {4, 0, 0, 0, 0}},
      {"equal neighbours cancel", 16, {12, 9, 9, 4, 0}, {0x0F, 0xF0}, {12, 9, 9, 4, 0, 0, 0, 0}},
      {"across a 64-bit word", 80, {20, 14, 0}, {0, 0, 0, 0, 0, 0, 0, 0x0F, 0xC0, 0x00}, {20, 14, 0, 0, 0, 0}},
      {"out of order: the rest keeps its colour", 16, {12, 8, 10, 2, 1}, {0x0F, 0x00}, {12, 8, 0, 0, 0, 0, 0, 0}},
      {"out of order while black", 16, {12, 13, 4, 0}, {0x0F, 0xFF}, {12, 0, 0, 0, 0, 0, 0}},
      {"first element past the width", 16, {17, 3, 0}, {0x00, 0x00}, {0, 0, 0, 0, 0, 0}},
      {"wrapped position", 16, {65535, 3, 0}, {0x00, 0x00}, {0, 0, 0, 0, 0, 0}},
      // The row's last byte is merged: bits past the width keep their values
      // (0x5A here), as the kernel's RunRow painting keeps them.
      {"bits past the width are kept", 5, {5, 0}, {0xFA}, {5, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> list(c.list);
    list.resize(c.list.size() + 3, 0xBEEF);
    std::vector<uint8_t> row(c.pixels.size(), 0x5A);
    fax::RunPainter painter(c.width);
    painter.PaintChanges(row.data(), list.data(), static_cast<uint32_t>(c.list.size()), c.width);
    EXPECT_EQ(row, c.pixels) << c.what;
    EXPECT_EQ(list, c.after) << c.what;
  }
  // A painter made for narrower rows paints a wide one all the same.
  fax::RunPainter narrow(8);
  std::vector<uint16_t> list = {200, 70, 0, 0, 0, 0};  // black from column 800 to 929
  std::vector<uint8_t> row(125, 0xFF);
  narrow.PaintChanges(row.data(), list.data(), 3, 1000);
  for (std::size_t b = 0; b < row.size(); ++b)
    EXPECT_EQ(row[b], b >= 100 && b < 116 ? 0xFF : b == 116 ? 0xC0 : 0x00) << "byte " << b;
}

// Encoded pages in every coding: text, noise, stripes, blank bands, at widths
// around byte and word edges.
TEST(PixelRows, MatchTheRunRowPathOnEncodedPages) {
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, format);
      ASSERT_EQ(saved.result, 1) << c.name;
      const auto width = static_cast<uint16_t>(c.page.width);
      const auto rows = static_cast<uint32_t>(c.page.height);
      ExpectSame(saved.bytes, format, width, rows, c.name + " format " + std::to_string(format));
      // More rows asked for than the page has: both end with the data.
      ExpectSame(saved.bytes, format, width, rows + 7, c.name + " (rows past the end)");
    }
  }
}

// T.4 two-dimensional rows into pixels go on from row to row in the
// two-dimensional decoder, taking the EOLs between them and the white rows
// of either tag at once; every way back to the one-dimensional decoder
// (a one-dimensional row, fill, an EOL without its tag, a row an EOL ended,
// the rows asked for running out) must leave the same rows, fault and code
// count as the RunRow path, which returns after every two-dimensional row.
TEST(PixelRows, TwoDimensionalT4RowsGoOnAcrossTheirEols) {
  const std::string eol = "000000000001";
  const std::string to1 = eol + "1", to2 = eol + "0";
  // Width 10: white 10 is 00111; W3 B2 W5 is 1000 11 1100 (1-D), and under
  // the white reference 001 1000 11 1 (2-D).
  const std::string white1 = to1 + "00111", white2 = to2 + "1", text1 = to1 + "1000 11 1100";
  const std::string rtc = to1 + to1 + to1 + to1 + to1 + to1;
  struct Case {
    const char* what;
    uint16_t width;
    std::string bits;
  };
  const Case cases[] = {
      {"white rows of both tags", 10, white1 + white2 + white2 + white2 + white1 + white2 + rtc},
      {"fill in front of some EOLs", 10, white1 + "0000" + white2 + white2 + "0000000" + white1 + white2 + rtc},
      {"V0 rows under a black reference", 10, text1 + to2 + "111" + to2 + "111" + white1 + white2 + rtc},
      {"a 2-D row under the white reference that is not V0", 10,
       white1 + white2 + to2 + "001 1000 11 1" + to2 + "111" + white2 + rtc},
      {"an EOL whose tag is left out", 10, white1 + white2 + to2 + to1 + "00111" + white2 + rtc},
      {"an EOL inside a horizontal code ends a row", 10, white1 + white2 + to2 + "001 1000" + to2 + "1" + white2 + rtc},
      // An EOL inside the horizontal code in front of a row reads the tag of
      // the row after it, which then comes with no EOL of its own; that tag
      // is not the one a row after the next (here one with its EOL left
      // out) is read with.
      {"an EOL inside a horizontal code in front of a row", 10,
       white1 + white2 + to2 + "001" + to2 + "001 1000 11 1" + "1" + white2 + rtc},
      {"an EOL inside a horizontal code, and rows after it", 10,
       white1 + white2 + to2 + "001" + to2 + "001 1000 11 1" + to2 + "111" + "1000 11 1100" + white2 + rtc},
      {"one-dimensional rows not white", 10, white1 + white2 + text1 + white2 + to1 + "0111 11 0111" + white2 + rtc},
      {"a row past its width", 10, white1 + white2 + to2 + "011 0111" + to2 + "1" + white2 + rtc},
      {"the data ends inside a white row", 10, white1 + white2 + white2 + to1 + "001"},
      {"the data ends after an EOL", 10, white1 + white2 + white2 + to2},
      {"an invalid code after the EOL", 10, white1 + white2 + to2 + "0000001000" + white2 + rtc},
      // A white one-dimensional row of 64 or more pixels is a make-up code and
      // a terminating one; 1728 is the fax page; past 2623 no single make-up
      // code reaches.
      {"64 wide", 64, to1 + "11011 00110101" + white2 + white2 + to1 + "11011 00110101" + white2 + rtc},
      {"1728 wide", 1728, to1 + "010011011 00110101" + white2 + white2 + to1 + "010011011 00110101" + white2 + rtc},
      {"2560 wide", 2560, to1 + "000000011111 00110101" + white2 + to1 + "000000011111 00110101" + white2 + rtc},
      {"3000 wide", 3000,
       to1 + "000000011111 010011010 00000011" + white2 + to1 + "000000011111 010011010 00000011" + white2 + rtc},
  };
  for (const Case& c : cases) {
    std::string bits;
    for (char ch : c.bits)
      if (ch != ' ') bits += ch;
    const std::vector<uint8_t> bytes = faxtest::Bits(bits);
    for (uint32_t rows : {1u, 2u, 3u, 5u, 100u}) ExpectSame(bytes, FAX_G3_2D, c.width, rows, c.what);
  }
}

// Hostile bytes: rows that overshoot, codes past the reference, faults of
// every kind, read with each set of damage options in turn (strict, resync
// with the last good row or white in place of a damaged one); the pixels,
// the fault and the codes read must still agree, so the reference row each
// path keeps is the same too.
TEST(PixelRows, MatchTheRunRowPathOnHostileBytes) {
  std::mt19937 rng(77);
  const uint16_t widths[] = {1, 7, 8, 9, 63, 64, 65, 200, 1728, 2561};
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> bytes(std::uniform_int_distribution<size_t>(0, 2000)(rng));
      const int kind = i % 4;
      for (uint8_t& b : bytes) {
        const uint32_t v = rng();
        switch (kind) {
          case 0: b = static_cast<uint8_t>(v); break;
          case 1: b = static_cast<uint8_t>(v | (v >> 8)); break;  // mostly ones: long V0 runs
          case 2: b = static_cast<uint8_t>(v & (v >> 8)); break;  // mostly zeros
          default: b = (v % 3 == 0) ? static_cast<uint8_t>(v >> 8) : uint8_t{0xFF}; break;
        }
      }
      const uint16_t width = widths[rng() % std::size(widths)];
      const Options& options = kOptions[static_cast<std::size_t>(i) % std::size(kOptions)];
      ExpectSame(bytes, format, width, 1 + rng() % 400,
                 "format " + std::to_string(format) + " case " + std::to_string(i) + " width " +
                     std::to_string(width) + " " + options.name,
                 options);
    }
  }
}

}  // namespace
