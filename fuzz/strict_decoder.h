// SPDX-License-Identifier: MIT
// A deliberately simple and strict T.4/T.6 decoder, for the differential
// harness: it reads a stream bit by bit, in left-to-right columns, and
// accepts only what the recommendations allow. It stops at the first thing
// that is no valid coding (a run that overshoots the row, a run of 0 after the
// first, a make-up code without its terminating code, a T.4 row with no EOL
// in front, an a1 not right of a0, an extension, data that ends inside a
// code), so the rows it returns are those on which every correct decoder must
// agree. It shares nothing with the codec but the code lists.
#ifndef FAXCODEC_FUZZ_STRICT_DECODER_H
#define FAXCODEC_FUZZ_STRICT_DECODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace faxfuzz {

struct StrictRows {
  int32_t rows = 0;             // rows validly coded, from the first
  std::vector<uint16_t> runs;   // those rows, as RowCheck keeps them (count, then runs)
  std::string stop;             // why decoding stopped before `rows wanted` ("" when it did not)
  uint64_t stop_row_bit = 0;    // where the row it stopped in began (behind its EOL and tag)
};

// Decodes up to `rows` rows of `width` pixels (1 or more). `format` is 66
// (T.4 one-dimensional), 67 (T.4 two-dimensional: a tag bit after each EOL)
// or anything else (T.6, ended by EOFB, which stops it without a fault).
// Bytes are reversed first when `lsb_first`.
StrictRows StrictDecode(int32_t format, uint32_t width, uint32_t rows, const std::vector<uint8_t>& bytes,
                        bool lsb_first);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_STRICT_DECODER_H
