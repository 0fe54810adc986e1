// SPDX-License-Identifier: MIT
// The row scan: a packed 1-bit row (most significant bit first, 1 = black)
// into a ChangeList, the form both row encoders code from.
#ifndef FAXCODEC_ENCODE_ROW_SCAN_H
#define FAXCODEC_ENCODE_ROW_SCAN_H

#include <cstdint>
#include <cstring>
#include <span>

#include "core/change_list.h"

namespace fax {

// Whole 8-byte words at the start of the row that are all white and lie
// below the width, 64 bytes a step: blank rows and left margins cost a few
// instructions per 512 pixels rather than per 64.
inline uint32_t LeadingWhiteWords(const uint8_t* row, uint32_t width) {
  const uint32_t whole = width / 64;  // words wholly below the width
  uint32_t i = 0;
  for (; i + 8 <= whole; i += 8) {
    uint64_t any = 0;
    for (uint32_t k = 0; k < 8; ++k) {
      uint64_t w;
      std::memcpy(&w, row + (i + k) * 8, 8);
      any |= w;
    }
    if (any != 0) break;
  }
  for (; i < whole; ++i) {
    uint64_t w;
    std::memcpy(&w, row + i * 8, 8);
    if (w != 0) break;
  }
  return i;
}

// ScanRow for a row whose first `skipped` pixels (a multiple of 64, below
// the width) are white; the list holds at least the terminator.
uint32_t ScanRowFrom(const uint8_t* row, uint16_t width, uint32_t skipped, std::span<uint16_t> list);

// Stores the changing elements of the `width` pixels of `row` in `list`, as
// count-down positions (a change at column c is width - c; a row that starts
// black has width first), followed by the three zero words of the
// terminator. `row` holds at least (width + 7) / 8 bytes; bits past the width
// are never looked at. Returns the number of elements stored (the
// terminator not counted), at most width. Should the list be too short for
// the row (it never is for the encoder's lists and widths up to 32765), the
// scan stops where the terminator still fits.
//
// The white words in front of the first change hold none, so a blank row
// costs the word test alone; inline, so that the row coders pay no call for
// it.
inline uint32_t ScanRow(const uint8_t* row, uint16_t width, std::span<uint16_t> list) {
  if (list.size() < kListTerminatorWords) return 0;
  const uint32_t skipped = LeadingWhiteWords(row, width) * 64;
  if (skipped == width) {
    // A white row of whole words (1728 pixels is 27): nothing more to scan.
    list[0] = 0;
    list[1] = 0;
    list[2] = 0;
    return 0;
  }
  return ScanRowFrom(row, width, skipped, list);
}

}  // namespace fax

#endif  // FAXCODEC_ENCODE_ROW_SCAN_H
