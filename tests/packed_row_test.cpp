// SPDX-License-Identifier: MIT
// FindChange, PaintSpan and FaxPaintRunRow against a pixel-at-a-time reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "faxcodec/rows.h"

namespace {

bool Pixel(const std::vector<uint8_t>& row, uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

TEST(PackedRow, FindChangeMatchesAPixelScanAndIgnoresBitsPastTheWidth) {
  std::mt19937 rng(3);
  for (uint32_t width : {1u, 5u, 8u, 9u, 63u, 64u, 65u, 200u, 1728u}) {
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<uint8_t> row((width + 7) / 8);
      const int density = trial % 3;  // sparse, dense, runs
      for (auto& b : row) b = static_cast<uint8_t>(density == 1 ? rng() : (rng() % 7 == 0 ? rng() : (trial & 8 ? 0xFF : 0)));
      // Garbage in the bits past the width.
      if (width % 8) row.back() |= static_cast<uint8_t>(0xFFu >> (width % 8));
      for (uint32_t x = 0; x <= width; ++x) {
        for (bool black : {false, true}) {
          uint32_t expect = x;
          while (expect < width && Pixel(row, expect) == black) ++expect;
          ASSERT_EQ(fax::FindChange(row.data(), width, x, black), expect) << width << " " << x << " " << black;
        }
      }
    }
  }
}

TEST(PackedRow, PaintSpanSetsAndClearsExactlyTheSpan) {
  for (uint32_t x = 0; x < 24; ++x) {
    for (uint32_t n = 0; x + n <= 40; ++n) {
      for (bool black : {false, true}) {
        std::vector<uint8_t> row(5, black ? 0x00 : 0xFF);
        fax::PaintSpan(row.data(), x, n, black);
        for (uint32_t i = 0; i < 40; ++i) {
          const bool inside = i >= x && i < x + n;
          ASSERT_EQ(Pixel(row, i), inside ? black : !black) << x << " " << n << " " << i;
        }
      }
    }
  }
}

// FaxPaintRunRow, the one painter the CLI uses: any RunRow (runs that sum
// to less than, exactly, or more than the width; runs of 0) paints exactly
// the pixels the runs give, cut at the width, white after the last run, and
// leaves the bits past the width 0 whatever the row held before.
TEST(PackedRow, PaintRunRowPaintsTheRunsCutsThemAtTheWidthAndClearsThePad) {
  std::mt19937 rng(11);
  for (uint32_t width : {1u, 7u, 8u, 13u, 64u, 65u, 200u, 1728u}) {
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<uint16_t> run_row(2);
      const uint32_t target = trial % 3 == 0 ? width / 2 : trial % 3 == 1 ? width : width + 37;
      uint32_t sum = 0;
      while (sum < target) {
        const auto run = static_cast<uint16_t>(rng() % 5 == 0 ? 0 : 1 + rng() % (trial % 2 ? 3 : 90));
        run_row.push_back(run);
        sum += run;
      }
      fax::SetRunCount(run_row.data(), static_cast<uint32_t>(run_row.size() - 2));
      std::vector<bool> want(width, false);
      uint32_t x = 0;
      for (size_t i = 2; i < run_row.size(); ++i) {
        for (uint32_t k = 0; k < run_row[i] && x < width; ++k, ++x) want[x] = (i - 2) % 2 == 1;
      }
      std::vector<uint8_t> row((width + 7) / 8, trial % 2 ? 0xFF : 0x5A);
      FaxPaintRunRow(run_row.data(), width, row.data());
      for (uint32_t i = 0; i < width; ++i) ASSERT_EQ(Pixel(row, i), want[i]) << width << " trial " << trial << " pixel " << i;
      for (uint32_t i = width; i < row.size() * 8; ++i) ASSERT_FALSE(Pixel(row, i)) << "pad bit " << i;
    }
  }
}

}  // namespace
