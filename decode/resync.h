// SPDX-License-Identifier: MIT
// The damage policy of T.4 pages with EOLs: when resync applies, and the
// tests it makes on the rows around damage. The row driver asks these; the
// row decoders only say how a row ended.
//
// T.4 puts exactly one EOL in front of every row (six in a row are RTC, the
// page's end). So between two rows each EOL-to-EOL segment is a row: an
// empty one is a row the damage took (a code turned into zeros that joined
// two EOLs). Codes behind a row that reached its width are a row of their
// own only with evidence; an EOL of many zeros inside a row may be a false
// one, and the segment behind it the rest of that row.
#ifndef FAXCODEC_DECODE_RESYNC_H
#define FAXCODEC_DECODE_RESYNC_H

#include <cstdint>

#include "core/format.h"
#include "decode/fax_decoder.h"
#include "decode/stream_options.h"

namespace fax {

// T.4 return to control: six EOLs in a row.
inline constexpr uint32_t kRtcEols = 6;
// The zeros an EOL starts with (fill may add more in front).
inline constexpr unsigned kEolLeadingZeros = 11;

// True when resync may apply to the page at all: asked for, on T.4 rows
// separated by EOLs. (Group 4 and EOL-less T.4 have nothing to resync on.)
inline bool ResyncApplies(const FaxDecoder& d) { return d.resync && d.eol && IsGroup3(d.format); }

// True when the rows between EOLs are watched for lost rows: under resync,
// where they are replaced, and under strict handling, where they end the page.
inline bool WatchesSegments(const FaxDecoder& d) { return (d.resync || d.strict) && d.eol && IsGroup3(d.format); }

// The rows lost in front of the row about to be decoded: EOLs met in a row
// between two rows, fewer than an RTC, stand for one row each but the last.
// (EOLs in front of the first row, and the trailer's EOLs, which no row
// follows, are no lost rows.)
inline uint32_t RowsLostToEmptySegments(const FaxDecoder& d) {
  if (!WatchesSegments(d) || d.rows_completed == 0 || d.eols_in_a_row < 2 || d.eols_in_a_row >= kRtcEols) return 0;
  return d.eols_in_a_row - 1;
}

// Codes straight behind a row that reached its width, from stream bit
// `from` to `to`, that decode as a whole row followed by an EOL, are a row
// whose EOL the damage took only when they hold at least an EOL's worth of
// bits: fewer (a lone V0, a tag and a short white run) come from a bit or
// two flipped near the EOL as easily, and are the rest of the last row.
inline constexpr uint64_t kStrayRowMinBits = kEolLeadingZeros + 1;
inline bool StrayCodesAreARow(uint64_t from, uint64_t to) { return to >= from + kStrayRowMinBits; }

// An EOL that cuts a row short may be a false one: zeros the damage made
// (a burst of zero bytes) inside the row. It is told by its length: more
// zeros than an EOL and the fill in front of a byte-aligned one (seven)
// take. True when the EOL just consumed by `r` (its 1, and in T.4 2-D the
// tag behind it, the last bits consumed) is so long.
inline constexpr uint64_t kFalseEolZeros = kEolLeadingZeros + 8;
bool EndedByLongZeros(const FaxDecoder& d, const BitReader& r);

}  // namespace fax

#endif  // FAXCODEC_DECODE_RESYNC_H
