// SPDX-License-Identifier: MIT
// Rows straight into pixels (DecodePixelRows and RunPainter::PaintChanges,
// packed and as one byte a pixel) against the RunRow path painted by the
// kernel's painter: the same rows, the same fault, the same code count, on
// encoded pages and on hostile bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <new>
#include <vector>

#include "core/encode_tables.h"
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
  uint64_t longest_damaged_run = 0;
  std::vector<uint16_t> batches;  // the RunRow path: the rows of each call, as a host sees its batches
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
    out.batches.push_back(got);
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
  out.longest_damaged_run = d.report.longest_damaged_run;
  return out;
}

// One byte a pixel (as_bytes) comes in rows with a gap of kGap bytes behind
// each that must keep its canary value; white and black are neither 0 nor
// 1, so that a fill of the wrong value shows.
constexpr std::size_t kGap = 3;
constexpr uint8_t kCanary = 0xA5, kWhiteByte = 0x5A, kBlackByte = 0xC3;

Decoded StraightToPixels(const std::vector<uint8_t>& bytes, int format, uint16_t width, uint32_t rows,
                         const Options& options, bool as_bytes = false) {
  Decoded out;
  fax::FaxDecoder d;
  EXPECT_EQ(fax::FaxDecoderInit(d, format, width, false, fax::ByteSource::Memory(bytes)), 0);
  options.apply(d);
  fax::RunPainter painter(width);
  const std::size_t stride = as_bytes ? width + kGap : RowBytes(width);
  out.pixels.assign(stride * rows, kCanary);
  fax::PixelRows target{out.pixels.data(), stride, painter, as_bytes, kWhiteByte, kBlackByte};
  out.rows = fax::DecodePixelRows(d, target, rows);
  EXPECT_EQ(target.next, out.pixels.data() + stride * out.rows);
  out.pixels.resize(stride * out.rows);
  out.fault = d.fault;
  out.codes = d.codes;
  out.damaged_rows = d.report.damaged_rows;
  out.longest_damaged_run = d.report.longest_damaged_run;
  return out;
}

void ExpectSame(const std::vector<uint8_t>& bytes, int format, uint16_t width, uint32_t rows, const std::string& what,
                const Options& options = kOptions[0]) {
  const Decoded a = ThroughRunRows(bytes, format, width, rows, options);
  const Decoded b = StraightToPixels(bytes, format, width, rows, options);
  const Decoded c = StraightToPixels(bytes, format, width, rows, options, true);
  ASSERT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.fault, b.fault) << what;
  EXPECT_EQ(a.codes, b.codes) << what;
  EXPECT_EQ(a.damaged_rows, b.damaged_rows) << what;
  ASSERT_EQ(a.rows, c.rows) << what << " (bytes)";
  EXPECT_EQ(a.fault, c.fault) << what << " (bytes)";
  EXPECT_EQ(a.codes, c.codes) << what << " (bytes)";
  EXPECT_EQ(a.damaged_rows, c.damaged_rows) << what << " (bytes)";
  for (uint32_t y = 0; y < a.rows; ++y) {
    const auto at = a.pixels.begin() + static_cast<std::ptrdiff_t>(RowBytes(width) * y);
    const auto bt = b.pixels.begin() + static_cast<std::ptrdiff_t>(RowBytes(width) * y);
    if (!std::equal(at, at + static_cast<std::ptrdiff_t>(RowBytes(width)), bt)) {
      ADD_FAILURE() << what << ": row " << y << " differs";
      return;
    }
    const uint8_t* packed = a.pixels.data() + RowBytes(width) * y;
    const uint8_t* row = c.pixels.data() + (std::size_t{width} + kGap) * y;
    for (uint32_t x = 0; x < width; ++x) {
      const bool black = (packed[x / 8] >> (7 - x % 8)) & 1;
      if (row[x] != (black ? kBlackByte : kWhiteByte)) {
        ADD_FAILURE() << what << ": row " << y << " as bytes differs at " << x;
        return;
      }
    }
    for (std::size_t g = 0; g < kGap; ++g)
      if (row[width + g] != kCanary) {
        ADD_FAILURE() << what << ": row " << y << " as bytes wrote past its width";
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
  // A painter made for narrower rows paints a wide one all the same, before
  // and after it painted a row of its own width; nothing of one row is left
  // in the next (a wide row with changes in every word, then a white one,
  // then the wide one again).
  for (const bool used_first : {false, true}) {
    // Made over memory that is not zero, as a painter placed in a buffer of
    // its caller's is: its scratch words start as whatever was there.
    std::vector<uint64_t> storage((sizeof(fax::RunPainter) + 7) / 8);
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = (i + 1) * 0x9E3779B97F4A7C15u;
    static_assert(alignof(fax::RunPainter) <= alignof(uint64_t));
    fax::RunPainter& narrow = *new (storage.data()) fax::RunPainter(8);
    if (used_first) {
      std::vector<uint16_t> own = {6, 3, 2, 0, 0, 0, 0};
      uint8_t byte = 0;
      narrow.PaintChanges(&byte, own.data(), 4, 8);
      EXPECT_EQ(byte, 0x3B);
    }
    std::vector<uint16_t> every_word;
    for (uint16_t p = 990; p > 10; p -= 30) every_word.push_back(p);
    const auto paint = [&](std::vector<uint16_t> list) {
      const auto stored = static_cast<uint32_t>(list.size());
      list.resize(stored + 3, 0xBEEF);
      std::vector<uint8_t> row(125, 0xA5);
      narrow.PaintChanges(row.data(), list.data(), stored, 1000);
      return row;
    };
    const std::vector<uint8_t> first = paint(every_word);
    for (uint32_t x = 0; x < 1000; ++x) {
      const bool black = x >= 10 && ((x - 10) / 30) % 2 == 0;  // 33 changes: black to the edge
      ASSERT_EQ((first[x / 8] >> (7 - x % 8)) & 1, black ? 1 : 0) << "column " << x << (used_first ? " (used)" : "");
    }
    EXPECT_EQ(paint({}), std::vector<uint8_t>(125, 0x00));
    EXPECT_EQ(paint(every_word), first);
    const std::vector<uint8_t> span = paint({200, 70});  // black from column 800 to 929
    for (std::size_t b = 0; b < span.size(); ++b)
      EXPECT_EQ(span[b], b >= 100 && b < 116 ? 0xFF : b == 116 ? 0xC0 : 0x00) << "byte " << b;
  }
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

// The same damage options with the blank-row shortcut of the T.4 rows
// switched off: every row then goes through the row decoder.
template <std::size_t I>
void WithoutWhiteRows(fax::FaxDecoder& d) {
  kOptions[I].apply(d);
  d.white_row_bits = 0;
}
const Options kOptionsRowByRow[] = {{"default", WithoutWhiteRows<0>}, {"strict", WithoutWhiteRows<1>},
                                    {"resync", WithoutWhiteRows<2>}, {"resync, white", WithoutWhiteRows<3>},
                                    {"ends at its marker", WithoutWhiteRows<4>}};
static_assert(std::size(kOptionsRowByRow) == std::size(kOptions));

void ExpectEqual(const Decoded& a, const Decoded& b, const std::string& what) {
  ASSERT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.fault, b.fault) << what;
  EXPECT_EQ(a.codes, b.codes) << what;
  EXPECT_EQ(a.damaged_rows, b.damaged_rows) << what;
  EXPECT_EQ(a.longest_damaged_run, b.longest_damaged_run) << what;
  if (!a.batches.empty() && !b.batches.empty()) {
    EXPECT_EQ(a.batches, b.batches) << what;
  }
  EXPECT_TRUE(a.pixels == b.pixels) << what;
}

// Runs of blank T.4 rows (an EOL, the tag, the white run of the width; in
// two-dimensional rows an EOL tagged 2-D with a lone V0) are taken many at
// once. Both sinks give what row-by-row decoding gives, rows, pixels, fault,
// codes and damage, on pages of blank bands at widths with no make-up code,
// one, and an extended one, whole, cut short, with bits flipped, asked for
// fewer rows than a blank run holds, under each set of damage options.
TEST(PixelRows, BlankT4RowsTakenAtOnceAsRowByRow) {
  std::mt19937 rng(5);
  for (const uint16_t width : {40, 1728, 2000}) {
    faxtest::Page page = faxtest::BandsPage(width, 90);
    for (int32_t y = 40; y < 70; ++y) std::fill_n(page.Row(y), page.RowBytes(), uint8_t{0});  // a long blank run
    for (const int format : {FAX_G3_1D, FAX_G3_2D}) {
      const faxtest::SaveOutcome saved = faxtest::SavePage(page, format, false, KERNEL_VIEW_TOP_DOWN, FAX_SAVE_RTC);
      ASSERT_EQ(saved.result, 1);
      for (int variant = 0; variant < 16; ++variant) {
        std::vector<uint8_t> bytes = saved.bytes;
        if (variant >= 2 && variant < 12) {
          for (int flips = 0; flips < 1 + variant % 5; ++flips) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        } else if (variant >= 12) {
          bytes.resize(rng() % bytes.size());
        }
        const uint32_t rows = variant == 1 ? 47 : 97;
        for (std::size_t o = 0; o < std::size(kOptions); ++o) {
          const std::string what = "width " + std::to_string(width) + " format " + std::to_string(format) +
                                   " variant " + std::to_string(variant) + " " + kOptions[o].name;
          const Decoded by_row = ThroughRunRows(bytes, format, width, rows, kOptionsRowByRow[o]);
          ExpectEqual(ThroughRunRows(bytes, format, width, rows, kOptions[o]), by_row, what + " (RunRows)");
          ExpectEqual(StraightToPixels(bytes, format, width, rows, kOptions[o]), by_row, what + " (pixels)");
          ExpectEqual(StraightToPixels(bytes, format, width, rows, kOptionsRowByRow[o]), by_row,
                      what + " (pixels row by row)");
        }
      }
    }
  }
  // A long narrow page, mostly blank: the RowBuffer fills up in the middle
  // of a blank run, and the batches end where row by row they end.
  {
    faxtest::Page tall(40, 12000);
    for (int32_t y = 0; y < tall.height; y += 997) tall.Row(y)[1] = 0x3C;
    for (const int format : {FAX_G3_1D, FAX_G3_2D}) {
      const faxtest::SaveOutcome saved = faxtest::SavePage(tall, format);
      ASSERT_EQ(saved.result, 1);
      const Decoded by_row = ThroughRunRows(saved.bytes, format, 40, 12000, kOptionsRowByRow[0]);
      ASSERT_GT(by_row.batches.size(), 1u);
      ExpectEqual(ThroughRunRows(saved.bytes, format, 40, 12000, kOptions[0]), by_row, "tall page (RunRows)");
      ExpectEqual(StraightToPixels(saved.bytes, format, 40, 12000, kOptions[0]), by_row, "tall page (pixels)");
    }
  }
  // A row cut short by an EOL is damage the default handling keeps; blank
  // rows behind it end the run of damaged rows as any good row does.
  {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    unsigned bits = 0;
    const auto put = [&](uint32_t value, unsigned length) {
      for (unsigned i = length; i-- > 0;) {
        acc = acc << 1 | ((value >> i) & 1);
        if (++bits == 8) {
          bytes.push_back(static_cast<uint8_t>(acc));
          acc = bits = 0;
        }
      }
    };
    const auto put_code = [&](fax::CodeEntry e) {  // its bits at the top of 16
      put(fax::CodeEntryBits(e) >> (16 - fax::CodeEntryLength(e)), fax::CodeEntryLength(e));
    };
    const auto white = [&](uint32_t run) {
      if (run >= 64) put_code(fax::kWhiteRunCodes.make_up[run >> 6]);
      put_code(fax::kWhiteRunCodes.terminating[run & 63]);
    };
    for (int band = 0; band < 3; ++band) {
      put(1, 12);
      white(1000);  // then the next EOL: cut short
      for (int blank = 0; blank < 3; ++blank) {
        put(1, 12);
        white(1728);
      }
    }
    put(0, 8);
    for (std::size_t o = 0; o < std::size(kOptions); ++o) {
      const Decoded by_row = ThroughRunRows(bytes, FAX_G3_1D, 1728, 12, kOptionsRowByRow[o]);
      ExpectEqual(ThroughRunRows(bytes, FAX_G3_1D, 1728, 12, kOptions[o]), by_row, std::string("cut rows ") + kOptions[o].name);
      ExpectEqual(StraightToPixels(bytes, FAX_G3_1D, 1728, 12, kOptions[o]), by_row, std::string("cut rows ") + kOptions[o].name);
    }
    const Decoded kept = StraightToPixels(bytes, FAX_G3_1D, 1728, 12, kOptions[0]);
    EXPECT_EQ(kept.rows, 12u);
    EXPECT_EQ(kept.damaged_rows, 3u);
    EXPECT_EQ(kept.longest_damaged_run, 1u);
  }
  // The shortcut is taken, in both codings and at each width: blank rows
  // leave the lists where they were (each row decoded swaps them).
  for (const int format : {FAX_G3_1D, FAX_G3_2D}) {
    for (const uint16_t width : {40, 1728, 2000}) {
      const faxtest::SaveOutcome blank = faxtest::SavePage(faxtest::Page(width, 10), format);
      fax::FaxDecoder d;
      ASSERT_EQ(fax::FaxDecoderInit(d, format, width, false, fax::ByteSource::Memory(blank.bytes)), 0);
      const uint16_t* reference = d.reference.data();
      fax::RunPainter painter(width);
      std::vector<uint8_t> pixels(RowBytes(width) * 10);
      fax::PixelRows target{pixels.data(), RowBytes(width), painter};
      EXPECT_EQ(fax::DecodePixelRows(d, target, 9), 9u);
      EXPECT_EQ(d.reference.data(), reference) << "format " << format << " width " << width;
    }
  }
}

}  // namespace
