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

// The row's pixels 64 at a time, the first of them in bit 63: word i holds
// columns 64 i to 64 i + 63. The last word of a row whose byte count is not a
// multiple of 8 is read byte by byte, with zeros behind the row's bytes, so
// nothing past (width + 7) / 8 bytes is touched.
inline uint64_t LoadRowWord(const uint8_t* row, uint32_t row_bytes, uint32_t i) {
  const uint32_t at = i * 8;
  uint64_t w = 0;
  if (at + 8 <= row_bytes) {
    std::memcpy(&w, row + at, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  for (uint32_t k = 0; at + k < row_bytes; ++k) w |= uint64_t{row[at + k]} << (56 - 8 * k);
  return w;
}

// Calls on_change(c) for every column c of the row, left to right, whose
// pixel differs from the one before it (the pixel before column 0 counts as
// white), and stops early when on_change returns false. Returns false when it
// was stopped. Bits past `width` are never looked at.
//
// Each word is compared with itself shifted right by one pixel (the last
// pixel of the previous word shifted in), which leaves a 1 exactly at every
// change; the changes are then taken off one by one with a count of leading
// zeros. The cost is one step per 64 pixels plus one per change.
template <typename OnChange>
inline bool ForEachChange(const uint8_t* row, uint32_t width, OnChange&& on_change) {
  const uint32_t row_bytes = (width + 7) / 8;
  const uint32_t words = (width + 63) / 64;
  uint64_t before = 0;  // the pixel in front of the word, in bit 63
  const auto changes_in = [&](uint64_t w, uint32_t base) {
    uint64_t changes = w ^ ((w >> 1) | before);
    before = w << 63;
    // Only the columns below the width count.
    if (width - base < 64) changes &= ~(~uint64_t{0} >> (width - base));
    while (changes) {
      const uint32_t bit = static_cast<uint32_t>(std::countl_zero(changes));
      if (!on_change(base + bit)) return false;
      changes ^= uint64_t{1} << 63 >> bit;
    }
    return true;
  };
  if (words == 0) return true;
  // Every word before the last lies wholly inside the row's bytes and below
  // the width; the last one is read and cut with care.
  for (uint32_t i = 0; i + 1 < words; ++i) {
    uint64_t w;
    std::memcpy(&w, row + i * 8, 8);
    // A word all of the colour in force holds no change (and in either byte
    // order is all zeros or all ones): the common case on white paper.
    if (w == uint64_t{0} - (before >> 63)) continue;
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    uint64_t changes = w ^ ((w >> 1) | before);
    before = w << 63;
    const uint32_t base = i * 64;
    while (changes) {
      const uint32_t bit = static_cast<uint32_t>(std::countl_zero(changes));
      if (!on_change(base + bit)) return false;
      changes ^= uint64_t{1} << 63 >> bit;
    }
  }
  return changes_in(LoadRowWord(row, row_bytes, words - 1), (words - 1) * 64);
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
