// The 256-byte bit-reversal table: entry i is byte i with its bit order
// reversed. Applied to bytes as they enter or leave a buffer when a stream is
// stored least-significant-bit first (TIFF FillOrder 2).
#ifndef FAXCODEC_CORE_BIT_REVERSE_H
#define FAXCODEC_CORE_BIT_REVERSE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fax {

constexpr std::array<uint8_t, 256> MakeBitReverseTable() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (i & (1u << b)) r |= 0x80u >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverseTable();

inline void ReverseBits(std::span<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = kBitReverse[b];
}

}  // namespace fax

#endif  // FAXCODEC_CORE_BIT_REVERSE_H
