// Packed 1-bit rows: most significant bit first, 1 = black. Helpers that
// find colour changes and paint spans a byte (or eight bytes) at a time.
#ifndef FAXCODEC_CORE_PACKED_ROW_H
#define FAXCODEC_CORE_PACKED_ROW_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fax {

// Column of the first pixel at or after `x` whose colour is not `black`, or
// `width` when there is none. `row` holds at least (width + 7) / 8 bytes;
// bits past `width` are never looked at.
inline uint32_t FindChange(const uint8_t* row, uint32_t width, uint32_t x, bool black) {
  const uint8_t flip = black ? 0xFF : 0x00;
  const uint32_t bytes = (width + 7) / 8;
  if (x >= width) return width;
  uint32_t i = x / 8;
  // First, possibly partial, byte.
  uint32_t v = static_cast<uint8_t>((row[i] ^ flip) & (0xFFu >> (x % 8)));
  if (v) {
    const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(static_cast<uint8_t>(v)));
    return c < width ? c : width;
  }
  ++i;
  const uint64_t flip64 = black ? ~uint64_t{0} : 0;
  while (i + 8 <= bytes) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    w ^= flip64;
    if (w) {
      const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(w));
      return c < width ? c : width;
    }
    i += 8;
  }
  for (; i < bytes; ++i) {
    const uint8_t b = static_cast<uint8_t>(row[i] ^ flip);
    if (b) {
      const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(b));
      return c < width ? c : width;
    }
  }
  return width;
}

// Sets (black) or clears (white) pixels x .. x + n - 1 of `row`.
inline void PaintSpan(uint8_t* row, uint32_t x, uint32_t n, bool black) {
  if (n == 0) return;
  uint32_t first = x / 8;
  const uint32_t last_bit = x + n - 1;
  const uint32_t last = last_bit / 8;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (x % 8));
  const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - last_bit % 8));
  if (first == last) {
    const uint8_t m = head & tail;
    row[first] = black ? (row[first] | m) : (row[first] & static_cast<uint8_t>(~m));
    return;
  }
  row[first] = black ? (row[first] | head) : (row[first] & static_cast<uint8_t>(~head));
  ++first;
  if (last > first) std::memset(row + first, black ? 0xFF : 0x00, last - first);
  row[last] = black ? (row[last] | tail) : (row[last] & static_cast<uint8_t>(~tail));
}

}  // namespace fax

#endif  // FAXCODEC_CORE_PACKED_ROW_H
