// SPDX-License-Identifier: MIT
// The stream forms and the damage handling a decode or an encode is asked
// for, and what a decode reports back. These are the C++ core's own records:
// the module turns its flag bits into them, the plain API its parameter
// record. Defaults are the module's: a host that asks for nothing gets the
// row forms of the three classic codings and a page that ends at the first
// damaged row.
#ifndef FAXCODEC_DECODE_STREAM_OPTIONS_H
#define FAXCODEC_DECODE_STREAM_OPTIONS_H

#include <cstdint>

namespace fax {

enum class Coding : uint8_t {
  kG3_1D,   // T.4 one-dimensional (Modified Huffman)
  kG3_2D,   // T.4 two-dimensional (Modified READ), a tag bit after each EOL
  kG4,      // T.6 (Modified Modified READ)
  kMhRle,   // MH codes, no EOLs, every row starts on a byte boundary (TIFF compression 2)
  kMhRleW,  // the same, every row starts on a 16-bit word boundary (TIFF compression 32771)
};

enum class DamagePolicy : uint8_t {
  kStop,    // the page ends at the first damaged row; rows before it are kept
  kResync,  // Group 3: skip to the next EOL (2-D: an EOL followed by a 1-D row) and go on
};

enum class BadRowFill : uint8_t {
  kPrevious,  // a damaged row is replaced by the last good row
  kWhite,     // a damaged row is replaced by a white row
};

struct StreamOptions {
  Coding coding = Coding::kG4;
  bool lsb_first = false;       // bytes are least-significant-bit first (TIFF FillOrder 2)
  bool byte_aligned = false;    // rows (or, with EOLs, each EOL) start on a byte boundary
  bool eol = true;              // Group 3 rows are separated by EOLs (PDF EndOfLine)
  bool end_of_block = true;     // with no height given, the page ends at EOFB or RTC
  bool all_blocks = false;      // go on through concatenated G4 blocks after EOFB
  DamagePolicy damage = DamagePolicy::kStop;
  BadRowFill bad_rows = BadRowFill::kPrevious;
  uint32_t max_bad_rows = 0;    // resync gives up after this many consecutive damaged rows; 0 = never
  bool strict = false;          // every damaged row ends the page under kStop (runs that do not add
                                // up to the width, an EOL in a T.6 row, a short EOL), not only bad codes
  // Encode only.
  uint32_t k = 4;               // G3 2-D: one 1-D row every k rows
  bool rtc = false;             // end a Group 3 page with a T.4 RTC (six EOLs, tag 1 in 2-D)
};

// How a damaged row was damaged. The values match the public FaxFault codes
// where one exists.
enum class DamageKind : uint8_t {
  kNone = 0,
  kInvalidCode = 1,     // a bit pattern that is no code here
  kTruncated = 3,       // the data ended inside the row
  kPrematureEol = 9,    // an EOL before the row reached its width
  kRowTooLong = 10,     // the row's runs add up to more than the width (cut)
  kRowTooShort = 11,    // the row's runs add up to less than the width (filled)
  kUnexpectedEol = 12,  // an EOL where T.6 has none
};

enum class EndMarker : uint8_t {
  kNone,      // decoding stopped before any end marker (height reached or damage)
  kRtc,       // T.4 return to control (six EOLs)
  kEofb,      // T.6 end of facsimile block
  kDataEnd,   // the data simply ran out at a row boundary
};

struct DecodeReport {
  uint32_t rows = 0;                  // rows delivered
  uint32_t damaged_rows = 0;          // rows delivered that were damaged (recovered or not)
  uint32_t longest_damaged_run = 0;   // most consecutive damaged rows
  int64_t first_damaged_row = -1;     // -1: none
  uint64_t first_damage_byte = 0;     // byte offset of the first damage from the stream start
  uint8_t first_damage_bit = 0;       // bit within that byte, 0 = most significant
  DamageKind first_damage_kind = DamageKind::kNone;
  EndMarker end_marker = EndMarker::kNone;
  uint64_t bytes_used = 0;            // bytes of the stream consumed, end marker included
  uint64_t bytes_after_end = 0;       // bytes present after the end marker, not decoded
  bool stopped_by_damage = false;     // the page ended early because of damage
  bool rows_without_eols = false;     // T.4: no row delivered came with an EOL
};

}  // namespace fax

#endif  // FAXCODEC_DECODE_STREAM_OPTIONS_H
