// SPDX-License-Identifier: MIT
// Conformance against an independent encoder: libtiff codes a table of
// bitmaps in every Group 3 and Group 4 variant and both fill orders; the raw
// strip it wrote (TIFFReadRawStrip) must load through Qo_LoadRawFax to
// exactly the original rows. The same streams, cut short or with a bit
// flipped, must still end cleanly with only correct rows in front of the
// damage.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "decode_test_support.h"
#include "support/page.h"
#include "support/tiff_peer.h"

namespace {

using faxtest::LoadOptions;
using faxtest::LoadStream;
using faxtest::Runs;

// The bitmaps are the shared page type (support/page.h).
using Bitmap = faxtest::Page;

Bitmap Blank(int width, int height) { return Bitmap(width, height); }

using Pattern = Bitmap (*)(int width, int height, std::mt19937& rng);

Bitmap AllWhite(int w, int h, std::mt19937&) { return Blank(w, h); }

Bitmap AllBlack(int w, int h, std::mt19937&) {
  Bitmap b = Blank(w, h);
  b.Fill(0, 0, w, h, true);
  return b;
}

template <int kPercent>
Bitmap RandomPixels(int w, int h, std::mt19937& rng) {
  Bitmap b = Blank(w, h);
  std::uniform_int_distribution<int> d(0, 99);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Set(x, y, d(rng) < kPercent);
  return b;
}

// Lines of "glyphs" drawn from a random 4x5 block font at twice the size,
// with spaces, a left margin and the odd horizontal rule: short runs that
// line up from row to row, as on a typed page.
Bitmap TextLike(int w, int h, std::mt19937& rng) {
  Bitmap b = Blank(w, h);
  std::vector<uint32_t> font(40);
  for (uint32_t& g : font) g = rng() & 0xFFFFFu;  // 4 x 5 cells
  const int margin = w / 20;
  for (int top = 2; top + 10 <= h; top += 16) {
    if (rng() % 7 == 0) {  // a rule across the page
      for (int x = margin; x < w - margin; ++x) b.Set(x, top + 4, true);
      continue;
    }
    for (int left = margin; left + 8 <= w - margin; left += 10) {
      if (rng() % 6 == 0) continue;  // a space
      const uint32_t g = font[rng() % font.size()];
      for (int cy = 0; cy < 5; ++cy)
        for (int cx = 0; cx < 4; ++cx)
          if (g & (1u << (cy * 4 + cx)))
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) b.Set(left + cx * 2 + dx, top + cy * 2 + dy, true);
    }
  }
  return b;
}

// One-pixel stripes: every column alternates, every row alternates, and the
// two together.
Bitmap VerticalStripes(int w, int h, std::mt19937&) {
  Bitmap b = Blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Set(x, y, x & 1);
  return b;
}
Bitmap HorizontalStripes(int w, int h, std::mt19937&) {
  Bitmap b = Blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Set(x, y, y & 1);
  return b;
}
Bitmap Checkerboard(int w, int h, std::mt19937&) {
  Bitmap b = Blank(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Set(x, y, (x ^ y) & 1);
  return b;
}

// Runs of 0 to 6000 pixels, so that make-up codes, the shared extended
// make-up codes and repeated 2560 codes all occur; rows start in either
// colour.
Bitmap LongRuns(int w, int h, std::mt19937& rng) {
  Bitmap b = Blank(w, h);
  std::uniform_int_distribution<int> run(0, 6000);
  for (int y = 0; y < h; ++y) {
    uint8_t colour = rng() & 1;
    for (int x = 0; x < w;) {
      const int n = std::min(w - x, run(rng));
      for (int i = 0; i < n; ++i) b.Set(x + i, y, colour);
      x += n;
      colour ^= 1;
    }
  }
  return b;
}

struct PatternCase {
  const char* name;
  Pattern make;
};
const PatternCase kPatterns[] = {
    {"all white", AllWhite},
    {"all black", AllBlack},
    {"random 50%", RandomPixels<50>},
    {"random 10%", RandomPixels<10>},
    {"random 2%", RandomPixels<2>},
    {"text-like", TextLike},
    {"vertical 1-pixel stripes", VerticalStripes},
    {"horizontal 1-pixel stripes", HorizontalStripes},
    {"checkerboard", Checkerboard},
    {"long runs", LongRuns},
};

const int kWidths[] = {1, 7, 8, 9, 1728, 2560, 2561, 4864, 10007, 32764};

struct Coding {
  const char* name;
  uint16_t compression;
  uint32_t group3_options;
  int fax_mode;
  int32_t format;
};
const Coding kCodings[] = {
    {"G3 1-D, EOL with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FAXMODE_CLASSIC, FAX_G3_1D},
    {"G3 1-D, EOL without fill", COMPRESSION_CCITTFAX3, 0, FAXMODE_CLASSIC, FAX_G3_1D},
    {"G3 1-D, no EOLs", COMPRESSION_CCITTFAX3, 0, FAXMODE_NOEOL | FAXMODE_NORTC, FAX_G3_1D},
    {"G3 2-D, EOL with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FAXMODE_CLASSIC,
     FAX_G3_2D},
    {"G3 2-D, EOL without fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FAXMODE_CLASSIC, FAX_G3_2D},
    {"G4", COMPRESSION_CCITTFAX4, 0, FAXMODE_CLASSIC, FAX_G4},
};

// Codes `b` with libtiff (the shared in-memory peer) in one strip and
// returns the strip's raw bytes.
std::vector<uint8_t> EncodeWithLibtiff(const Bitmap& b, const Coding& c, bool lsb) {
  const faxtest::PeerCoding coding{c.format, (c.group3_options & GROUP3OPT_FILLBITS) != 0, lsb, c.fax_mode};
  std::vector<uint8_t> raw =
      faxtest::PeerEncode(coding, static_cast<uint32_t>(b.width), static_cast<uint32_t>(b.height), b.bits);
  EXPECT_FALSE(raw.empty()) << "libtiff refused or complained, or no strip read back";
  return raw;
}

// Row y of a bitmap, one byte per pixel.
std::vector<uint8_t> RowPixels(const Bitmap& b, int y) {
  std::vector<uint8_t> px(static_cast<size_t>(b.width));
  for (int x = 0; x < b.width; ++x) px[static_cast<size_t>(x)] = b.Get(x, y);
  return px;
}

// Rows a load must give: `rows` of them, each exactly the bitmap's row.
// Returns a description of the first difference, or "" when all match.
std::string CompareRows(const std::vector<Runs>& rows, const Bitmap& b, size_t expect_rows) {
  if (rows.size() != expect_rows)
    return "delivered " + std::to_string(rows.size()) + " rows, expected " + std::to_string(expect_rows);
  for (size_t y = 0; y < rows.size(); ++y) {
    if (!faxtest::CoversWidth(rows[y], static_cast<uint32_t>(b.width)))
      return "row " + std::to_string(y) + " does not cover the width";
    const auto got = faxtest::RunsToPixels(rows[y], static_cast<uint32_t>(b.width));
    const auto want = RowPixels(b, static_cast<int>(y));
    if (got != want) {
      const auto m = std::mismatch(got.begin(), got.end(), want.begin());
      return "row " + std::to_string(y) + " differs from column " + std::to_string(m.first - got.begin());
    }
  }
  return "";
}

int HeightFor(int width) { return std::clamp(120000 / width, 4, 48); }

// A few bytes of junk in front, so every load also honours the data offset.
constexpr int32_t kJunk = 3;
std::vector<uint8_t> WithJunk(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> f(kJunk + raw.size());
  f[0] = 0x00;
  f[1] = 0xFF;
  f[2] = 0x5A;
  std::copy(raw.begin(), raw.end(), f.begin() + kJunk);
  return f;
}

TEST(LibtiffConformance, EveryBitmapInEveryCodingAndFillOrderLoadsBitExact) {
  faxtest::LedgerCheck ledger;
  std::mt19937 rng(1728);
  int cases = 0, failures = 0;
  for (const PatternCase& p : kPatterns) {
    for (int width : kWidths) {
      const Bitmap b = p.make(width, HeightFor(width), rng);
      for (const Coding& c : kCodings) {
        for (bool lsb : {false, true}) {
          const std::string name = std::string(p.name) + ", width " + std::to_string(width) + ", " + c.name +
                                   (lsb ? ", LSB first" : ", MSB first");
          const auto raw = EncodeWithLibtiff(b, c, lsb);
          const auto r = LoadStream(WithJunk(raw), {.format = c.format, .width = width, .rows = b.height,
                                                    .flags = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u,
                                                    .data_offset = kJunk});
          ++cases;
          std::string diff = CompareRows(r.rows, b, static_cast<size_t>(b.height));
          if (diff.empty() && r.result != FAX_OK) diff = "result " + std::to_string(r.result);
          if (diff.empty() && r.status.fault != FAX_FAULT_NONE) diff = "fault " + std::to_string(r.status.fault);
          if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << name << ": " << diff << " (fault " << r.status.fault << ")";
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

// Cut short anywhere, a stream gives the rows coded wholly before the cut,
// exactly, and reports the end of the data or a truncated row; more data
// never gives fewer rows.
TEST(LibtiffConformance, TruncatedStreamsDeliverOnlyCorrectRows) {
  faxtest::LedgerCheck ledger;
  std::mt19937 rng(2561);
  const Bitmap b = TextLike(1728, 40, rng);
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    const auto raw = EncodeWithLibtiff(b, c, false);
    size_t last_rows = 0;
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < raw.size(); cut += std::max<size_t>(1, raw.size() / 97)) cuts.push_back(cut);
    // The last few bytes one by one: the end of the last row, RTC or EOFB.
    for (size_t cut = raw.size() >= 8 ? raw.size() - 8 : 0; cut <= raw.size(); ++cut) cuts.push_back(cut);
    std::sort(cuts.begin(), cuts.end());
    for (size_t cut : cuts) {
      const std::vector<uint8_t> part(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut));
      const auto r = LoadStream(part, {.format = c.format, .width = b.width, .rows = b.height});
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(raw.size()));
      ASSERT_EQ(r.result, FAX_OK);
      EXPECT_EQ(CompareRows(r.rows, b, r.rows.size()), "");
      EXPECT_GE(r.rows.size(), last_rows);
      last_rows = r.rows.size();
      if (r.rows.size() < static_cast<size_t>(b.height)) {
        EXPECT_TRUE(r.status.fault == FAX_FAULT_DATA_END || r.status.fault == FAX_FAULT_TRUNCATED)
            << "fault " << r.status.fault;
      }
    }
    EXPECT_EQ(last_rows, static_cast<size_t>(b.height));
  }
}

// A single flipped bit anywhere: the load ends with 1, and every row it hands
// out covers the width. Rows in front of the damaged one are exact.
TEST(LibtiffConformance, AFlippedBitEndsTheLoadCleanly) {
  faxtest::LedgerCheck ledger;
  std::mt19937 rng(4864);
  const Bitmap b = TextLike(1728, 40, rng);
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    const auto raw = EncodeWithLibtiff(b, c, false);
    for (int k = 0; k < 60; ++k) {
      auto damaged = raw;
      const size_t bit = rng() % (raw.size() * 8);
      damaged[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
      const auto r = LoadStream(damaged, {.format = c.format, .width = b.width, .rows = b.height});
      SCOPED_TRACE("bit " + std::to_string(bit));
      ASSERT_EQ(r.result, FAX_OK);
      for (const Runs& row : r.rows) ASSERT_TRUE(faxtest::CoversWidth(row, static_cast<uint32_t>(b.width)));
      // The rows coded wholly before the damaged byte cannot have changed.
      const auto prefix = LoadStream(std::vector<uint8_t>(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(bit / 8)),
                                     {.format = c.format, .width = b.width, .rows = b.height});
      ASSERT_GE(r.rows.size(), prefix.rows.size());
      for (size_t y = 0; y < prefix.rows.size(); ++y) EXPECT_EQ(r.rows[y], prefix.rows[y]) << "row " << y;
    }
  }
}

}  // namespace
