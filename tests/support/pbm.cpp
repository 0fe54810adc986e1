// SPDX-License-Identifier: MIT
#include "support/pbm.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace faxtest {

namespace {

// Moves 1-bit pages between PBM files and memory. Reading loads the whole file, then walks one
// index through the magic, the two header numbers and the rows, returning null at the first
// mismatch; writing streams the page straight out. Zero is not whitespace here, though strchr
// would match it to the string's terminator.
bool IsSpace(uint8_t c) { return c != 0 && std::strchr(" \t\r\n\v\f", c) != nullptr; }

}  // namespace

std::optional<Page> ReadPbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (d.size() < 3 || d[0] != 'P' || d[1] != '4') return std::nullopt;
  std::size_t i = 2;
  int64_t numbers[2];
  for (int64_t& n : numbers) {
    for (;;) {  // whitespace and comments
      while (i < d.size() && IsSpace(d[i])) ++i;
      if (i < d.size() && d[i] == '#') {
        while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
        continue;
      }
      break;
    }
    if (i >= d.size() || d[i] < '0' || d[i] > '9') return std::nullopt;
    // Digits are taken only while n is below 1000000, so it stays under 10000000 and fits the
    // int32_t casts below.
    n = 0;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9' && n < 1000000) n = n * 10 + (d[i++] - '0');
  }
  if (i >= d.size() || !IsSpace(d[i])) return std::nullopt;
  ++i;  // the one whitespace byte that ends the header
  // Exactly the rows, nothing after; checked before anything is allocated.
  const auto width = static_cast<int32_t>(numbers[0]);
  const auto height = static_cast<int32_t>(numbers[1]);
  // A 10 x 3 page needs 2 * 3 = 6 bytes; equality also makes the copy fill page.bits exactly.
  if (d.size() - i != Page::RowBytes(width) * static_cast<std::size_t>(height)) return std::nullopt;
  Page page(width, height);
  std::copy(d.begin() + static_cast<std::ptrdiff_t>(i), d.end(), page.bits.begin());
  return page;
}

bool WritePbm(const std::string& path, const Page& page, bool plain) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!plain) {
    out << "P4\n# test image\n" << page.width << " " << page.height << "\n";
    out.write(reinterpret_cast<const char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
  } else {
    out << "P1\n" << page.width << " " << page.height << "\n";
    for (int32_t y = 0; y < page.height; ++y) {
      // 35 pixels with their separators make 70 characters, plain PBM's line limit.
      for (int32_t x = 0; x < page.width; ++x) out << (page.Get(x, y) ? '1' : '0') << ((x % 35 == 34) ? "\n" : " ");
      out << "\n";
    }
  }
  // Closing flushes, so a late write error still shows in fail().
  out.close();
  return !out.fail();
}

}  // namespace faxtest
