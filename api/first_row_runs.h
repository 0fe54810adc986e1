// SPDX-License-Identifier: MIT
// The widths a stream of Modified Huffman rows without EOLs may have been
// coded at, read off its first row.
//
// Without EOLs nothing marks where a row ends: the runs of the first row
// follow one another, white first, colours alternating, and the next row
// begins with a white run as soon as they add up to the width. Walked as
// though the row never ended, the run codes give the running sums of the
// runs, and the width is one of them: the first row ends at one of its
// runs' ends. Past the true end the colours are out of step and the walk
// soon meets a pattern that is no code; the sums met by then are the
// candidates, tried in the order met.
#ifndef FAXCODEC_API_FIRST_ROW_RUNS_H
#define FAXCODEC_API_FIRST_ROW_RUNS_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace fax::api {

// Writes into `widths` the running sums of the runs coded from stream bit
// `from_bit` on (1..FAXCODEC_MAX_WIDTH, each once, in the order met), up to
// widths.size() of them; returns how many. `lsb_first`: the bytes' least
// significant bit comes first.
std::size_t FirstRowRunEnds(std::span<const uint8_t> data, bool lsb_first, uint32_t from_bit,
                            std::span<int32_t> widths);

}  // namespace fax::api

#endif  // FAXCODEC_API_FIRST_ROW_RUNS_H
