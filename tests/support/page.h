// SPDX-License-Identifier: MIT
// The one page type of the tests, the fuzz harnesses and the benchmark: a
// 1-bit page, rows top to bottom, each packed into RowBytes() bytes, most
// significant bit first, 1 = black (the layout of a P4 PBM and of a kernel
// bitmap row). Bits past the width in a row's last byte are padding: 0
// unless a test puts junk there on purpose (FillPadding) to show that a
// coder never looks at them.
#ifndef FAXCODEC_TESTS_SUPPORT_PAGE_H
#define FAXCODEC_TESTS_SUPPORT_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faxtest {

struct Page {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bits;  // height rows of RowBytes() bytes
  std::string name;           // what reports call the page; may be empty

  Page() = default;
  Page(int32_t w, int32_t h);  // all white

  static std::size_t RowBytes(int32_t width) { return (static_cast<std::size_t>(width) + 7) / 8; }
  std::size_t RowBytes() const { return RowBytes(width); }
  uint8_t* Row(int32_t y) { return bits.data() + static_cast<std::size_t>(y) * RowBytes(); }
  const uint8_t* Row(int32_t y) const { return bits.data() + static_cast<std::size_t>(y) * RowBytes(); }

  bool Get(int32_t x, int32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
  void Set(int32_t x, int32_t y, bool black);
  // Sets the w x h rectangle at (x0, y0), cut to the page.
  void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, bool black);
  // Rows first .. first + count - 1 as a page of their own.
  Page Rows(int32_t first, int32_t count) const;
  // Sets every bit past the width to `junk`'s bits there.
  void FillPadding(uint8_t junk);
  // A copy with every bit past the width cleared.
  Page Clean() const;

  // Same size and the same bytes, padding included (the name is not compared).
  bool operator==(const Page& other) const {
    return width == other.width && height == other.height && bits == other.bits;
  }
};

// The first row of `page` that differs from the row of `rows` (height rows,
// `row_bytes` apart) in a pixel inside the width, or -1 when none does.
// Padding bits are not compared.
int64_t FirstDifferentRow(const Page& page, const uint8_t* rows, std::size_t row_bytes);
inline int64_t FirstDifferentRow(const Page& a, const Page& b) {
  return FirstDifferentRow(a, b.bits.data(), b.RowBytes());
}

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_SUPPORT_PAGE_H
