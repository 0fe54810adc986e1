#include "core/run_row.h"

#include "core/change_list.h"

namespace fax {

int32_t EmitRunRow(std::span<uint16_t> list, std::size_t stored, uint16_t width, std::span<uint16_t> out) {
  // The decoders never store more than kMaxRowElements, so the terminator fits.
  if (stored + kListTerminatorWords > list.size() || out.size() < kRunRowHeaderWords) return kRunRowTooLong;
  list[stored] = 0;
  list[stored + 1] = 0;
  list[stored + 2] = 0;

  const std::size_t room = out.size() - kRunRowHeaderWords;
  uint16_t* runs = out.data() + kRunRowHeaderWords;
  const uint16_t* element = list.data();
  uint32_t prev = width;
  std::size_t n = 0;
  for (;;) {
    if (n == room) return kRunRowTooLong;
    const uint32_t cur = *element;
    if (cur > prev) {
      // Out of order: a run overshot the row. The rest of the row is one run.
      runs[n++] = static_cast<uint16_t>(prev);
      // element < list.data() + stored here (the terminator is 0, never > prev),
      // so the three words cleared lie inside the list.
      uint16_t* e = list.data() + (element - list.data());
      e[0] = 0;
      e[1] = 0;
      e[2] = 0;
      break;
    }
    runs[n++] = static_cast<uint16_t>(prev - cur);
    if (cur == 0) break;
    prev = cur;
    ++element;
  }
  SetRunCount(out.data(), static_cast<uint32_t>(n));
  return static_cast<int32_t>(n);
}

}  // namespace fax
