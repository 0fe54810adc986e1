// SPDX-License-Identifier: MIT
// The row scan: packed rows into count-down ChangeLists.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encode/row_scan.h"
#include "encode_support.h"

namespace {

// Scans `row` into a list filled with a marker first, so the terminator is
// seen to be written; returns the elements up to and including the three
// terminator words.
std::vector<uint16_t> Scan(const std::vector<uint8_t>& row, uint16_t width, uint32_t* stored = nullptr) {
  std::vector<uint16_t> list(0x8000, 0xBEEF);
  const uint32_t n = fax::ScanRow(row.data(), width, list);
  if (stored) *stored = n;
  return std::vector<uint16_t>(list.begin(), list.begin() + n + 3);
}

TEST(ScanRow, FixturesGiveCountDownChangingElements) {
  struct Case {
    const char* what;
    std::vector<uint8_t> row;
    uint16_t width;
    std::vector<uint16_t> list;
  };
  const Case cases[] = {
      {"all white", {0x00, 0x00}, 16, {0, 0, 0}},
      {"all black", {0xFF, 0xFF}, 16, {16, 0, 0, 0}},
      {"starts black", {0x80}, 8, {8, 7, 0, 0, 0}},
      {"ends black", {0x01}, 8, {1, 0, 0, 0}},
      {"alternating", {0x55}, 8, {7, 6, 5, 4, 3, 2, 1, 0, 0, 0}},
      {"run across bytes", {0x0F, 0xF0}, 16, {12, 4, 0, 0, 0}},
      // Only the 5 most significant bits count, whatever the rest hold.
      {"5 wide, one black pixel + junk", {0x27}, 5, {3, 2, 0, 0, 0}},
      {"5 wide, all white + junk", {0x07}, 5, {0, 0, 0}},
      {"5 wide, black to the edge + junk", {0xFF}, 5, {5, 0, 0, 0}},
      {"9 wide, junk in the last byte", {0x00, 0x7F}, 9, {0, 0, 0}},
      {"9 wide, last pixel black", {0x00, 0xFF}, 9, {1, 0, 0, 0}},
      {"1 wide black", {0xFF}, 1, {1, 0, 0, 0}},
      {"1 wide white + junk", {0x7F}, 1, {0, 0, 0}},
      // A change after a long white stretch of whole bytes (word skips).
      {"change after 100 white bytes", [] {
         std::vector<uint8_t> r(101, 0);
         r[100] = 0x10;
         return r;
       }(),
       808, {5, 4, 0, 0, 0}},
      // Long white stretches skipped 32 bytes at a time, then the tail: a
      // change in the last partial byte, and junk there past the width.
      {"1001 wide, last pixel black after 125 white bytes", [] {
         std::vector<uint8_t> r(126, 0);
         r[125] = 0x80;
         return r;
       }(),
       1001, {1, 0, 0, 0}},
      {"1001 wide, all white + junk", [] {
         std::vector<uint8_t> r(126, 0);
         r[125] = 0x7F;
         return r;
       }(),
       1001, {0, 0, 0}},
      {"change in the word after 32 white bytes", [] {
         std::vector<uint8_t> r(48, 0);
         r[32] = 0x01;
         r[40] = 0x80;
         return r;
       }(),
       384, {384 - 263, 384 - 264, 384 - 320, 384 - 321, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.row, c.width), c.list) << c.what;
}

// Random rows of every density and awkward widths against a pixel-by-pixel
// scan, with junk behind the width.
TEST(ScanRow, RandomRowsMatchAPixelByPixelScan) {
  std::mt19937 rng(5);
  for (uint16_t width : {1, 2, 7, 8, 9, 63, 64, 65, 100, 1728, 2561, 32765}) {
    for (double density : {0.0, 0.02, 0.5, 0.98, 1.0}) {
      faxtest::Page p = faxtest::RandomPage(width, 1, density, rng());
      p.FillPadding(static_cast<uint8_t>(rng()));
      std::vector<uint8_t> row(p.Row(0), p.Row(0) + p.RowBytes());
      std::vector<uint16_t> expect;
      bool prev = false;
      for (int x = 0; x < width; ++x)
        if (p.Get(x, 0) != prev) {
          expect.push_back(static_cast<uint16_t>(width - x));
          prev = !prev;
        }
      expect.insert(expect.end(), {0, 0, 0});
      uint32_t n = 0;
      EXPECT_EQ(Scan(row, width, &n), expect) << "width " << width << " density " << density;
      EXPECT_EQ(n + 3, expect.size());
    }
  }
}

// A row with a change at every pixel stores width elements; the terminator
// still fits for the widest row (32765 elements + 3 = the whole list).
TEST(ScanRow, WidestAlternatingRowFillsTheListExactly) {
  const uint16_t width = 32765;
  std::vector<uint8_t> row((width + 7) / 8, 0xAA);
  std::vector<uint16_t> list(0x8000, 0xBEEF);
  EXPECT_EQ(fax::ScanRow(row.data(), width, list), width);
  EXPECT_EQ(list[0], width);
  EXPECT_EQ(list[width - 1], 1);
  EXPECT_EQ(list[width], 0);
  EXPECT_EQ(list[width + 2], 0);

  // A list too short for the row: the scan stops where the terminator fits.
  std::vector<uint16_t> small(10, 0xBEEF);
  EXPECT_EQ(fax::ScanRow(row.data(), width, small), 7u);
  EXPECT_EQ(small[6], width - 6);
  EXPECT_EQ(small[7], 0);
  EXPECT_EQ(small[9], 0);
}

}  // namespace
