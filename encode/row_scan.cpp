// SPDX-License-Identifier: MIT
#include "encode/row_scan.h"

#include "core/change_list.h"
#include "faxcodec/rows.h"

namespace fax {

uint32_t ScanRowFrom(const uint8_t* row, uint16_t width, uint32_t skipped, std::span<uint16_t> list) {
  const std::size_t room = list.size() - kListTerminatorWords;
  uint16_t* out = list.data();
  std::size_t n = 0;
  // The scan starts behind the white words with the pixel before it white,
  // as at the left edge; its columns are then counted from there, and so are
  // the count-down positions (width - skipped - c = width - column).
  const uint8_t* rest = row + skipped / 8;
  const uint32_t rest_width = width - skipped;
  // ForEachChange takes 64 pixels a step and every change with one count of
  // leading zeros. A row has at most `width` changes, so when the list holds
  // that many the stores need no room test.
  if (width <= room) {
    ForEachChange(rest, rest_width, [&](uint32_t c) {
      out[n++] = static_cast<uint16_t>(rest_width - c);
      return true;
    });
  } else {
    ForEachChange(rest, rest_width, [&](uint32_t c) {
      if (n >= room) return false;
      out[n++] = static_cast<uint16_t>(rest_width - c);
      return true;
    });
  }
  out[n] = 0;
  out[n + 1] = 0;
  out[n + 2] = 0;
  return static_cast<uint32_t>(n);
}

}  // namespace fax
