// SPDX-License-Identifier: MIT
/*
 * RunRow and RowBuffer: the form in which decoded rows reach a FaxRowCallback,
 * part of that callback's contract.
 *
 * A RunRow is a 32-bit run count n (native byte order, in the first two
 * 16-bit words) followed by n 16-bit run lengths that alternate white, black,
 * white... starting with white (a row that starts black has a first run of
 * 0). It occupies n + 2 16-bit words. A RowBuffer is a 0x10000-byte block
 * holding consecutive RunRows. Valid C99 and C++.
 */
#ifndef FAXCODEC_RUN_ROW_H
#define FAXCODEC_RUN_ROW_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FAX_ROW_BUFFER_BYTES = 0x10000,
  FAX_ROW_BUFFER_WORDS = 0x10000 / 2, /* 32768 16-bit words */
  FAX_RUN_ROW_HEADER_WORDS = 2        /* the run count in front of the runs */
};

/* The run count of the RunRow at `row`. */
static inline uint32_t FaxRunCount(const uint16_t* row) {
  uint32_t n;
  memcpy(&n, row, sizeof n);
  return n;
}

static inline void FaxSetRunCount(uint16_t* row, uint32_t n) { memcpy(row, &n, sizeof n); }

/* The runs of the RunRow at `row`. */
static inline const uint16_t* FaxRuns(const uint16_t* row) { return row + FAX_RUN_ROW_HEADER_WORDS; }

/* The RunRow after the one at `row`. */
static inline const uint16_t* FaxNextRunRow(const uint16_t* row) {
  return row + FAX_RUN_ROW_HEADER_WORDS + FaxRunCount(row);
}

#ifdef __cplusplus
}

#include <cstddef>

namespace fax {

inline constexpr std::size_t kRowBufferBytes = FAX_ROW_BUFFER_BYTES;
inline constexpr std::size_t kRowBufferWords = FAX_ROW_BUFFER_WORDS;  // 32768
inline constexpr std::size_t kRunRowHeaderWords = FAX_RUN_ROW_HEADER_WORDS;
static_assert(kRowBufferWords * sizeof(uint16_t) == kRowBufferBytes);

inline uint32_t RunCount(const uint16_t* row) { return FaxRunCount(row); }
inline void SetRunCount(uint16_t* row, uint32_t n) { FaxSetRunCount(row, n); }
inline const uint16_t* Runs(const uint16_t* row) { return FaxRuns(row); }
inline const uint16_t* NextRunRow(const uint16_t* row) { return FaxNextRunRow(row); }

}  // namespace fax
#endif

#endif /* FAXCODEC_RUN_ROW_H */
