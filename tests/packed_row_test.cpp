// FindChange and PaintSpan against a pixel-at-a-time reference.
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

}  // namespace
