// SPDX-License-Identifier: MIT
// EmitRunRow: a completed ChangeList into the next RunRow of a RowBuffer.
// The RunRow layout and its accessors are public (faxcodec/run_row.h).
#ifndef FAXCODEC_CORE_RUN_ROW_H
#define FAXCODEC_CORE_RUN_ROW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "faxcodec/run_row.h"

namespace fax {

// The free-word count a decoder starts from: two words are held back so the
// last row of a batch always fits.
inline constexpr uint32_t kRowBufferFreeWords = 32766;

// Result of EmitRunRow when the RunRow would not fit in the room left.
inline constexpr int32_t kRunRowTooLong = -1;

// Converts the coding list of a completed row into a RunRow at the start of
// `out` and returns the number of runs written.
//
// `stored` is the number of elements the decoder stored for the row; the
// terminator (three zero words) is written behind them, so `list` must hold
// stored + 3 words. Conversion stops at the first 0. An element greater than
// its predecessor means a run overshot the row: the RunRow ends with a run of
// the predecessor's value (the rest of the row) and the element and the two
// words after it are cleared. Equal neighbours give a run of 0.
//
// `out` is the room left in the RowBuffer; if the RunRow would not fit,
// kRunRowTooLong is returned and the row must not be counted.
int32_t EmitRunRow(std::span<uint16_t> list, std::size_t stored, uint16_t width, std::span<uint16_t> out);

}  // namespace fax

#endif  // FAXCODEC_CORE_RUN_ROW_H
