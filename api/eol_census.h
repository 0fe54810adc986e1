// SPDX-License-Identifier: MIT
// EolCensus: where a stream's EOLs fall, found by their bit pattern alone
// (eleven or more 0 bits and a 1), before anything is decoded.
//
// T.4 codes are built so that no run of eleven zeros occurs inside a row or
// between the codes of two rows: only an EOL (its fill included) has one. A
// Group 3 stream with EOLs therefore shows one EOL per row, and RTC's six at
// the end; a Group 4 stream, or Group 3 rows without EOLs, shows none but
// its end marker (EOFB's two, or an RTC). The bit after each EOL is, in T.4
// two-dimensional coding, the tag of the row behind it, so the rows tagged
// one-dimensional give K.
#ifndef FAXCODEC_API_EOL_CENSUS_H
#define FAXCODEC_API_EOL_CENSUS_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace fax::api {

struct EolCensus {
  // EOLs with codes in front of them since the EOL before (a row's EOL, or
  // the first EOL of the stream); EOLs straight behind another, as in RTC or
  // EOFB, are not counted here. The bit right behind an EOL is taken for a
  // tag, not a code, so a T.4 1-D row whose only 1 bit is its first (a
  // white run of 3 and nothing else) goes unseen; no wider row is coded so.
  uint32_t row_eols = 0;
  uint32_t eols = 0;  // every EOL
  // Every row EOL's closing 1 is the last bit of a byte: the rows behind
  // them start on byte boundaries.
  bool byte_aligned = true;
  // T.4 two-dimensional reading: rows from one tagged one-dimensional to the
  // next, when they all come that many apart (1: every row one-dimensional);
  // 0 when they do not, or too few were seen to tell.
  int32_t k = 0;
};

// The census of `data` read with its bytes' most significant bit first, or
// with `lsb_first` their least significant bit first.
EolCensus TakeEolCensus(std::span<const uint8_t> data, bool lsb_first);

}  // namespace fax::api

#endif  // FAXCODEC_API_EOL_CENSUS_H
