#include "encode/row_scan.h"

#include "core/change_list.h"
#include "core/packed_row.h"

namespace fax {

uint32_t ScanRow(const uint8_t* row, uint16_t width, std::span<uint16_t> list) {
  if (list.size() < kListTerminatorWords) return 0;
  const std::size_t room = list.size() - kListTerminatorWords;
  uint16_t* out = list.data();
  std::size_t n = 0;
  uint32_t x = 0;
  bool black = false;
  // FindChange skips whole bytes (eight at a time) of the colour in hand, so
  // the cost is per changing element plus one step per eight unchanged bytes.
  while (n < room) {
    x = FindChange(row, width, x, black);
    if (x >= width) break;
    out[n++] = static_cast<uint16_t>(width - x);
    black = !black;
  }
  out[n] = 0;
  out[n + 1] = 0;
  out[n + 2] = 0;
  return static_cast<uint32_t>(n);
}

}  // namespace fax
