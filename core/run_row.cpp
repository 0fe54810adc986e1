// SPDX-License-Identifier: MIT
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
  uint16_t* element = list.data();
  uint32_t prev = width;
  std::size_t n = 0;  // runs written; also the index of the element in hand

  // A well-formed row is a list of positive elements, none greater than the
  // one before it (the first not greater than the width), up to the first 0:
  // the right edge, which the decoders store as the row's last element, or
  // else the terminator at index `stored`. It gives one run per element
  // before that 0 and a last run from there to the right edge. Both the test
  // and the conversion are then plain loops over the elements, which the
  // compiler runs several elements at a time. cur - 1 >= prev (unsigned, in
  // 16 bits) holds exactly when cur is 0 or greater than prev.
  const std::size_t edge = stored > 0 && element[stored - 1] == 0 ? stored - 1 : stored;
  if (edge + 1 <= room) {
    unsigned out_of_order = edge != 0 && static_cast<uint16_t>(element[0] - 1u) >= width;
    for (std::size_t i = 1; i < edge; ++i)
      out_of_order |= static_cast<uint16_t>(element[i] - 1u) >= element[i - 1];
    if (!out_of_order) {
      if (edge == 0) {
        runs[0] = width;
      } else {
        runs[0] = static_cast<uint16_t>(width - element[0]);
        for (std::size_t i = 1; i < edge; ++i) runs[i] = static_cast<uint16_t>(element[i - 1] - element[i]);
        runs[edge] = element[edge - 1];
      }
      n = edge + 1;
      SetRunCount(out.data(), static_cast<uint32_t>(n));
      return static_cast<int32_t>(n);
    }
  }

  // Otherwise element by element.
  for (;;) {
    if (n == room) return kRunRowTooLong;
    const uint32_t cur = element[n];
    if (cur > prev) {
      // Out of order: a run overshot the row. The rest of the row is one run.
      // n < stored here (the terminator is 0, never > prev), so the three
      // words cleared lie inside the list.
      runs[n++] = static_cast<uint16_t>(prev);
      element[n - 1] = 0;
      element[n] = 0;
      element[n + 1] = 0;
      break;
    }
    runs[n++] = static_cast<uint16_t>(prev - cur);
    if (cur == 0) break;
    prev = cur;
  }
  SetRunCount(out.data(), static_cast<uint32_t>(n));
  return static_cast<int32_t>(n);
}

}  // namespace fax
