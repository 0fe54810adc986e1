// SPDX-License-Identifier: MIT
// The fast paths against deliberately simple references: EmitRunRow's
// whole-row conversion, the kernel's word-at-a-time run painting and its
// change scan. Inputs are random but seeded, and drawn so that every special
// case of the fast code comes up: runs of 0, changes on word and byte
// boundaries, rows that end early or overshoot, segments that do not start on
// a byte, widths on both sides of the scratch row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/change_list.h"
#include "core/run_row.h"
#include "decode_test_support.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// EmitRunRow

struct EmitResult {
  int32_t runs_or_error;
  std::vector<uint16_t> runs;
  std::vector<uint16_t> list;  // the first stored + 3 words afterwards
};

// The conversion one element at a time, room tested before every run.
EmitResult EmitSlowly(std::vector<uint16_t> list, std::size_t stored, uint16_t width, std::size_t room) {
  list.resize(std::max(list.size(), stored + 3));
  list[stored] = list[stored + 1] = list[stored + 2] = 0;
  std::vector<uint16_t> runs;
  uint32_t prev = width;
  for (std::size_t i = 0;; ++i) {
    if (runs.size() == room) return {fax::kRunRowTooLong, {}, {}};
    const uint32_t cur = list[i];
    if (cur > prev) {
      runs.push_back(static_cast<uint16_t>(prev));
      list[i] = list[i + 1] = list[i + 2] = 0;
      break;
    }
    runs.push_back(static_cast<uint16_t>(prev - cur));
    if (cur == 0) break;
    prev = cur;
  }
  list.resize(stored + 3);
  return {static_cast<int32_t>(runs.size()), runs, list};
}

// A coding list as a decoder leaves it: `kind` 0 well formed and ending in a
// stored 0, 1 well formed without the final 0 (the terminator ends it), 2
// with equal neighbours, 3 with a 0 in the middle, 4 with an element that
// overshoots (greater than the one before), 5 starting above the width.
std::vector<uint16_t> RandomList(std::mt19937& rng, uint16_t width, int kind, std::size_t count) {
  std::vector<uint16_t> list;
  uint32_t pos = width;
  for (std::size_t i = 0; i < count && pos > 1; ++i) {
    const uint32_t step = 1 + rng() % std::min<uint32_t>(pos - 1, rng() % 2 ? 4 : 200);
    pos -= step;
    list.push_back(static_cast<uint16_t>(pos));
  }
  if (kind == 2 && !list.empty()) list.insert(list.begin() + static_cast<std::ptrdiff_t>(rng() % list.size()), list[rng() % list.size()]);
  if (kind == 3 && list.size() > 2) list[rng() % (list.size() - 1)] = 0;
  if (kind == 4 && list.size() > 2) list[1 + rng() % (list.size() - 1)] = static_cast<uint16_t>(width - rng() % 3);
  if (kind == 5) list.insert(list.begin(), static_cast<uint16_t>(width + 1 + rng() % 5));
  if (kind != 1) list.push_back(0);
  return list;
}

TEST(FastEmitRunRow, MatchesTheElementByElementConversion) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const uint16_t width = static_cast<uint16_t>(trial % 7 == 0 ? 1 + rng() % 16 : 1 + rng() % 3000);
    const int kind = trial % 6;
    const std::vector<uint16_t> stored_elements = RandomList(rng, width, kind, rng() % 300);
    const std::size_t stored = stored_elements.size();
    // Room: ample, exactly the runs the reference needs, or one fewer.
    const EmitResult ample = EmitSlowly(stored_elements, stored, width, 40000);
    ASSERT_GT(ample.runs_or_error, 0);
    const std::size_t need = ample.runs.size();
    for (const std::size_t room : {std::size_t{40000}, need, need - 1}) {
      const EmitResult expect = EmitSlowly(stored_elements, stored, width, room);
      std::vector<uint16_t> list(fax::kChangeListEntries, 0x7777);
      std::copy(stored_elements.begin(), stored_elements.end(), list.begin());
      std::vector<uint16_t> out(fax::kRunRowHeaderWords + room + 4, 0xEEEE);
      const int32_t n = fax::EmitRunRow(list, stored, width,
                                        std::span<uint16_t>(out.data(), fax::kRunRowHeaderWords + room));
      ASSERT_EQ(n, expect.runs_or_error) << "trial " << trial << " room " << room;
      for (std::size_t i = fax::kRunRowHeaderWords + room; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEEEE) << "trial " << trial << ": wrote past the room";
      if (n == fax::kRunRowTooLong) continue;
      ASSERT_EQ(fax::RunCount(out.data()), static_cast<uint32_t>(n));
      ASSERT_EQ(std::vector<uint16_t>(out.begin() + 2, out.begin() + 2 + n), expect.runs) << "trial " << trial;
      ASSERT_EQ(std::vector<uint16_t>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(stored + 3)),
                expect.list)
          << "trial " << trial;
      if (n + 2 < static_cast<int32_t>(out.size())) {
        ASSERT_EQ(out[2 + n], 0xEEEE) << "trial " << trial;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Runs of V0 in the two-dimensional decoder, taken a run at a time: where the
// reference row, the coding list or the accumulator ends inside a run, the
// outcome is that of taking the codes one by one.

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(FastModeRuns, RunsOfV0StopWhereTheReferenceRowOrTheCodingListEnds) {
  using fax::DecodeFault;
  faxtest::LedgerCheck check;
  const std::vector<uint16_t> calls(8, 3);
  {
    // Four VR1 on the all-white reference walk the cursor over its zero
    // words; the run of V0 after them starts on the end of the reference.
    const auto r = faxtest::DecodeDirect(faxtest::Bits("1" + Repeat("011", 4) + "1111"), FAX_G4, 10, calls);
    EXPECT_EQ(faxtest::AllRows(r), (std::vector<faxtest::Runs>{{10}}));
    EXPECT_EQ(r.fault, DecodeFault::kReferenceOverrun);
  }
  {
    // Row 1: 16000 runs of 1 (H(1, 1) 8000 times). Row 2: H(0, 0) 8400 times
    // stores 16800 elements, then a run of V0 copies the reference until the
    // coding list is full, 15965 codes into it.
    const std::string row1 = Repeat("001 000111 010", 8000);
    const std::string row2 = Repeat("001 00110101 0000110111", 8400) + std::string(16001, '1');
    const auto r = faxtest::DecodeDirect(faxtest::Bits(row1 + row2), FAX_G4, 16000, calls);
    const auto rows = faxtest::AllRows(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], faxtest::Runs(16000, 1));
    EXPECT_EQ(r.fault, DecodeFault::kListFull);
  }
}

TEST(FastModeRuns, LongRunsOfV0RepeatTheReferenceAcrossRefills) {
  faxtest::LedgerCheck check;
  // Row 1: white 2, black 3, 345 times, then white 3 to the edge (H(3, 0));
  // 691 runs. Then 1000 rows that repeat it: 691 V0 each, 86 KB of 1 bits,
  // so the runs cross every accumulator refill and a buffer refill.
  const std::string row1 = Repeat("001 0111 10", 345) + "001 1000 0000110111";
  const std::string rows = Repeat(std::string(691, '1'), 1000);
  const auto r = faxtest::DecodeDirect(faxtest::Bits(row1 + rows), FAX_G4, 1728, std::vector<uint16_t>(40, 100));
  faxtest::Runs expect;
  for (int i = 0; i < 345; ++i) expect.insert(expect.end(), {2, 3});
  expect.push_back(3);
  const auto got = faxtest::AllRows(r);
  ASSERT_EQ(got.size(), 1001u);
  for (std::size_t y = 0; y < got.size(); ++y) ASSERT_EQ(got[y], expect) << "row " << y;
  EXPECT_EQ(r.fault, fax::DecodeFault::kDataEnd);
  EXPECT_EQ(r.codes, 346u * 3 + 691u * 1000);
}

// Near the end of the data the accumulator is topped up a byte at a time and
// can hold 64 valid bits, all of them 1 when the data ends inside a long run
// of V0. The white rows in front and the cut shift where the run and the end
// fall, one bit at a time.
TEST(FastModeRuns, DataEndingInsideARunOfV0ThatFillsTheAccumulator) {
  faxtest::LedgerCheck check;
  const std::string row1 = Repeat("001 0111 10", 345) + "001 1000 0000110111";
  faxtest::Runs text;
  for (int i = 0; i < 345; ++i) text.insert(text.end(), {2, 3});
  text.push_back(3);
  for (std::size_t white_rows = 0; white_rows < 16; ++white_rows) {
    for (std::size_t cut = 64; cut < 80; ++cut) {
      SCOPED_TRACE(testing::Message() << white_rows << " white rows, row 3 cut after " << cut << " codes");
      // Rows 2 and 3 repeat row 1; the data ends inside row 3.
      const std::string bits = std::string(white_rows, '1') + row1 + std::string(691, '1') + std::string(cut, '1');
      const auto r = faxtest::DecodeDirect(faxtest::Bits(bits), FAX_G4, 1728, std::vector<uint16_t>(4, 100));
      std::vector<faxtest::Runs> expect(white_rows, faxtest::Runs{1728});
      expect.insert(expect.end(), 2, text);
      ASSERT_EQ(faxtest::AllRows(r), expect);
      ASSERT_EQ(r.fault, fax::DecodeFault::kDataTruncated);
    }
  }
}

// ---------------------------------------------------------------------------
// Painting

bool PixelAt(const uint8_t* row, uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

void SetPixel(uint8_t* row, uint32_t x, bool black) {
  const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
  row[x / 8] = black ? static_cast<uint8_t>(row[x / 8] | bit) : static_cast<uint8_t>(row[x / 8] & ~bit);
}

// Runs that reach `length` pixels in all, drawn as short text-like runs, long
// stretches, pixel-by-pixel noise, or runs that stop on 64-pixel words.
std::vector<uint16_t> RandomRuns(std::mt19937& rng, uint32_t length, int style) {
  std::vector<uint16_t> runs;
  uint32_t sum = 0;
  while (sum < length) {
    uint32_t r;
    switch (style) {
      case 0: r = rng() % 12; break;
      case 1: r = rng() % 3000; break;
      case 2: r = rng() % 3; break;
      case 3: r = 64 - sum % 64 + (rng() % 2) * 64; break;
      default: r = runs.size() < 5 + rng() % 2 ? rng() % 40 : length; break;  // a few runs, then a long margin
    }
    r = std::min(r, length - sum);
    runs.push_back(static_cast<uint16_t>(r));
    sum += r;
  }
  return runs;
}

TEST(FastRunPainting, PutRunRowPaintsExactlyItsSegment) {
  faxtest::LedgerCheck check;
  std::mt19937 rng(5);
  struct Shape {
    uint32_t width;
    uint32_t first_column;
    uint32_t segment;
  };
  const std::vector<Shape> shapes = {
      {1, 0, 1},         {7, 0, 7},          {64, 0, 64},        {65, 0, 65},       {127, 0, 127},
      {1728, 0, 1728},   {1728, 512, 512},   {1728, 1536, 512},  {1728, 8, 300},    {1728, 3, 200},
      {1728, 13, 1728},  {200, 40, 1000},    {32768, 0, 32768},  {33000, 0, 33000}, {33000, 16, 32990},
  };
  for (const Shape& s : shapes) {
    KernelBitmap bmp;
    KernelInitBitmap(&bmp, static_cast<int32_t>(s.width), 1, 1);
    ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
    const uint32_t span = std::min(s.segment, s.width - s.first_column);
    for (int trial = 0; trial < 24; ++trial) {
      // Runs that cover the segment exactly, stop short of it, or run past it.
      const uint32_t cover = trial % 3 == 0 ? span : trial % 3 == 1 ? span - span / 3 : span + 50;
      const std::vector<uint16_t> runs = RandomRuns(rng, cover, trial % 5);
      std::vector<uint16_t> rr(runs.size() + 2);
      fax::SetRunCount(rr.data(), static_cast<uint32_t>(runs.size()));
      std::copy(runs.begin(), runs.end(), rr.begin() + 2);

      uint8_t* row = KernelBitmapRow(&bmp, 0);
      for (int32_t i = 0; i < bmp.bytes_per_line; ++i) row[i] = static_cast<uint8_t>(rng());
      std::vector<uint8_t> expect(row, row + bmp.bytes_per_line);
      uint32_t x = 0;
      bool black = false;
      for (uint16_t r : runs) {
        for (uint32_t i = 0; i < r && x < span; ++i, ++x) SetPixel(expect.data(), s.first_column + x, black);
        black = !black;
      }
      for (; x < span; ++x) SetPixel(expect.data(), s.first_column + x, false);

      KernelPutRunRow(&bmp, nullptr, rr.data(), 0, static_cast<int32_t>(s.first_column),
                      static_cast<int32_t>(s.segment));
      for (int32_t i = 0; i < bmp.bytes_per_line; ++i)
        ASSERT_EQ(row[i], expect[i]) << "width " << s.width << " first " << s.first_column << " segment "
                                     << s.segment << " trial " << trial << " byte " << i;
    }
    KernelFreeBitmap(&bmp);
  }
}

// The row callback paints a whole batch with one set of scratch words, so a
// row that overshoots, or ends on a word boundary, must leave nothing behind
// for the rows after it.
TEST(FastRunPainting, RowsToBitmapPaintsABatchRowByRow) {
  faxtest::LedgerCheck check;
  std::mt19937 rng(17);
  for (uint32_t width : {1u, 64u, 100u, 128u, 1728u}) {
    for (const int32_t view : {int32_t{0}, int32_t{KERNEL_VIEW_BOTTOM_UP}}) {
      const int32_t height = 40;
      KernelBitmap bmp;
      KernelInitBitmap(&bmp, static_cast<int32_t>(width), height, 1);
      ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
      bmp.view_perspective = view;
      std::memset(bmp.bits, 0xA5, static_cast<std::size_t>(bmp.bytes_per_line) * height);
      std::vector<uint16_t> batch;
      std::vector<std::vector<uint8_t>> expect;
      for (int32_t y = 0; y < height; ++y) {
        const uint32_t cover = y % 3 == 0 ? width : y % 3 == 1 ? width + 70 : width / 2;
        const std::vector<uint16_t> runs = RandomRuns(rng, cover, y % 5);
        batch.push_back(0);
        batch.push_back(0);
        fax::SetRunCount(&batch[batch.size() - 2], static_cast<uint32_t>(runs.size()));
        batch.insert(batch.end(), runs.begin(), runs.end());
        std::vector<uint8_t> row((width + 7) / 8, 0);
        uint32_t x = 0;
        bool black = false;
        for (uint16_t r : runs) {
          for (uint32_t i = 0; i < r && x < width; ++i) SetPixel(row.data(), x++, black);
          black = !black;
        }
        expect.push_back(row);
      }
      EXPECT_EQ(KernelRowsToBitmap(nullptr, &bmp, batch.data(), 0x13, 0, height, nullptr), 1);
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* got = KernelBitmapRow(&bmp, KernelPageRow(&bmp, y));
        for (uint32_t x = 0; x < width; ++x)
          ASSERT_EQ(PixelAt(got, x), PixelAt(expect[static_cast<std::size_t>(y)].data(), x))
              << "width " << width << " view " << view << " row " << y << " x " << x;
      }
      KernelFreeBitmap(&bmp);
    }
  }
}

// ---------------------------------------------------------------------------
// Change scan

TEST(FastChangeScan, ForEachChangeFindsEveryChangeAndNothingPastTheWidth) {
  std::mt19937 rng(9);
  for (uint32_t width : {1u, 8u, 63u, 64u, 65u, 127u, 128u, 129u, 1728u, 4864u}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint8_t> row((width + 7) / 8);
      const std::vector<uint16_t> runs = RandomRuns(rng, width, trial % 4);
      uint32_t x = 0;
      bool black = false;
      for (uint16_t r : runs) {
        for (uint32_t i = 0; i < r; ++i) SetPixel(row.data(), x++, black);
        black = !black;
      }
      // Garbage past the width.
      if (width % 8) row.back() = static_cast<uint8_t>(row.back() | (0xFFu >> (width % 8)));
      std::vector<uint32_t> expect;
      for (uint32_t c = 0; c < width; ++c)
        if (PixelAt(row.data(), c) != (c > 0 && PixelAt(row.data(), c - 1))) expect.push_back(c);
      std::vector<uint32_t> got;
      EXPECT_TRUE(fax::ForEachChange(row.data(), width, [&](uint32_t c) {
        got.push_back(c);
        return true;
      }));
      ASSERT_EQ(got, expect) << "width " << width << " trial " << trial;
      // Stopping early reports it and stops at once.
      if (expect.size() >= 2) {
        std::size_t seen = 0;
        EXPECT_FALSE(fax::ForEachChange(row.data(), width, [&](uint32_t) { return ++seen < 2; }));
        EXPECT_EQ(seen, 2u);
      }
    }
  }
}

TEST(FastChangeScan, GetRunRowsReadsBackWhatWasPainted) {
  faxtest::LedgerCheck check;
  std::mt19937 rng(13);
  for (uint32_t width : {5u, 64u, 1728u, 10240u}) {
    KernelBitmap bmp;
    KernelInitBitmap(&bmp, static_cast<int32_t>(width), 8, 1);
    ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
    std::vector<std::vector<uint16_t>> painted;
    for (int32_t y = 0; y < 8; ++y) {
      std::vector<uint16_t> runs = RandomRuns(rng, width, y % 4);
      // Runs of 0 after the first do not survive a round trip; merge them.
      std::vector<uint16_t> canonical;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0 && runs[i] == 0) {
          if (i + 1 < runs.size()) canonical.back() = static_cast<uint16_t>(canonical.back() + runs[++i]);
          continue;
        }
        canonical.push_back(runs[i]);
      }
      while (canonical.size() > 1 && canonical.back() == 0) canonical.pop_back();
      std::vector<uint16_t> rr(runs.size() + 2);
      fax::SetRunCount(rr.data(), static_cast<uint32_t>(runs.size()));
      std::copy(runs.begin(), runs.end(), rr.begin() + 2);
      KernelPutRunRow(&bmp, nullptr, rr.data(), y, 0, static_cast<int32_t>(width));
      painted.push_back(canonical);
    }
    std::vector<uint16_t> buffer(fax::kRowBufferWords, 0xABCD);
    KernelGetRunRows(&bmp, nullptr, buffer.data(), 0, 8);
    const uint16_t* rr = buffer.data();
    for (int32_t y = 0; y < 8; ++y) {
      const uint32_t n = fax::RunCount(rr);
      ASSERT_EQ(std::vector<uint16_t>(fax::Runs(rr), fax::Runs(rr) + n), painted[static_cast<std::size_t>(y)])
          << "width " << width << " row " << y;
      rr = fax::NextRunRow(rr);
    }
    KernelFreeBitmap(&bmp);
  }
}

}  // namespace
