// SPDX-License-Identifier: MIT
// A 1-bit image as the tool holds it: packed rows, most significant bit
// first, 1 = black as displayed, padding bits at the end of a row zero.
#ifndef FAXCODEC_TOOLS_BILEVEL_IMAGE_H
#define FAXCODEC_TOOLS_BILEVEL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fax::cli {

// Resolution in dots per inch; 0 when not known.
struct Resolution {
  int32_t x = 0;
  int32_t y = 0;
};

struct BilevelImage {
  int32_t width = 0;
  int32_t height = 0;
  Resolution resolution;
  std::vector<uint8_t> bits;  // height rows of RowBytes() bytes

  std::size_t RowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
  uint8_t* Row(int32_t y) { return bits.data() + static_cast<std::size_t>(y) * RowBytes(); }
  const uint8_t* Row(int32_t y) const { return bits.data() + static_cast<std::size_t>(y) * RowBytes(); }
};

// Limits applied to every image before its memory is obtained.
struct ImageLimits {
  uint64_t max_pixels = uint64_t{1} << 31;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_BILEVEL_IMAGE_H
