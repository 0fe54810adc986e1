// SPDX-License-Identifier: MIT
#include "support/page.h"

#include <algorithm>
#include <cstring>

namespace faxtest {

// Pixels are packed one bit each, leftmost in the high bit and 1 for black, so a new page is all
// white; padding bits past the width are masked apart from the pixels.
Page::Page(int32_t w, int32_t h) : width(w), height(h), bits(RowBytes(w) * static_cast<std::size_t>(h), 0) {}

void Page::Set(int32_t x, int32_t y, bool black) {
  uint8_t& b = Row(y)[x / 8];
  // x = 10 gives byte 1 and mask 0x20.
  const auto m = static_cast<uint8_t>(0x80u >> (x % 8));
  b = black ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
}

void Page::Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, bool black) {
  // Clipping here matters because Set checks no bounds.
  for (int32_t y = std::max(y0, 0); y < std::min(y0 + h, height); ++y)
    for (int32_t x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) Set(x, y, black);
}

// Nothing is clipped: first + count must not exceed height.
Page Page::Rows(int32_t first, int32_t count) const {
  Page band(width, count);
  std::copy_n(bits.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * RowBytes()),
              band.bits.size(), band.bits.begin());
  return band;
}

void Page::FillPadding(uint8_t junk) {
  // Without this return the mask would be 0xFF and overwrite eight real pixels.
  if (width % 8 == 0) return;
  const auto mask = static_cast<uint8_t>(0xFFu >> (width % 8));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t& last = Row(y)[RowBytes() - 1];
    last = static_cast<uint8_t>((last & ~mask) | (junk & mask));
  }
}

Page Page::Clean() const {
  Page p = *this;
  p.FillPadding(0);
  return p;
}

int64_t FirstDifferentRow(const Page& page, const uint8_t* rows, std::size_t row_bytes) {
  const std::size_t full = static_cast<std::size_t>(page.width) / 8;
  const unsigned tail_bits = static_cast<unsigned>(page.width) % 8;
  // Width 13 leaves 5 tail bits and mask 0xF8.
  const auto tail_mask = static_cast<uint8_t>(0xFFu << (8 - tail_bits));
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t* a = page.Row(y);
    const uint8_t* b = rows + static_cast<std::size_t>(y) * row_bytes;
    if (std::memcmp(a, b, full) != 0) return y;
    // Testing tail_bits first avoids reading past a row without padding.
    if (tail_bits && ((a[full] ^ b[full]) & tail_mask)) return y;
  }
  return -1;
}

}  // namespace faxtest
