// RunRow and RowBuffer: the form in which decoded rows leave the module.
//
// A RunRow is a 32-bit run count n followed by n 16-bit run lengths that
// alternate white, black, white... starting with white (a row that starts
// black has a first run of 0). It occupies n + 2 16-bit words. A RowBuffer is
// a 0x10000-byte block holding consecutive RunRows.
#ifndef FAXCODEC_CORE_RUN_ROW_H
#define FAXCODEC_CORE_RUN_ROW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fax {

inline constexpr std::size_t kRowBufferBytes = 0x10000;
inline constexpr std::size_t kRowBufferWords = kRowBufferBytes / sizeof(uint16_t);  // 32768
// The free-word count a decoder starts from: two words are held back so the
// last row of a batch always fits.
inline constexpr uint32_t kRowBufferFreeWords = 32766;

// Words taken by the count in front of the runs.
inline constexpr std::size_t kRunRowHeaderWords = 2;

// The run count of the RunRow at `row` (stored as a 32-bit value in the
// first two words, in native byte order, as the host reads it).
inline uint32_t RunCount(const uint16_t* row) {
  uint32_t n;
  std::memcpy(&n, row, sizeof n);
  return n;
}

inline void SetRunCount(uint16_t* row, uint32_t n) { std::memcpy(row, &n, sizeof n); }

// The runs of the RunRow at `row`.
inline const uint16_t* Runs(const uint16_t* row) { return row + kRunRowHeaderWords; }

// The RunRow after the one at `row`.
inline const uint16_t* NextRunRow(const uint16_t* row) { return row + kRunRowHeaderWords + RunCount(row); }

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
