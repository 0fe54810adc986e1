// SPDX-License-Identifier: MIT
// The row encoders. Each codes one packed row (width pixels, most significant
// bit first, 1 = black; bits past the width ignored) of the page set up in
// the FaxEncoder and leaves the result in its state.
#ifndef FAXCODEC_ENCODE_ENCODE_ROWS_H
#define FAXCODEC_ENCODE_ENCODE_ROWS_H

#include <cstdint>

#include "encode/fax_encoder.h"

namespace fax {

// A row in the two-dimensional modes of T.4/T.6 against the previous row
// (the reference list): the row encoder of Group 4 pages, and the coder of
// the two-dimensionally tagged rows of FAX_G3_2D pages. Writes nothing before
// or after the row's codes.
void EncodeRow2D(FaxEncoder& e, const uint8_t* row);

// A row of a Group 3 page: Modified Huffman for FAX_G3_1D; for FAX_G3_2D a
// tag bit, then rows 0, k, 2k, ... one-dimensionally (k = 4 unless the
// encoder was set up otherwise) and the others with EncodeRow2D. Every row
// ends with fill and a byte-aligned EOL, or, set up without EOLs, with the
// fill that aligns the next row when rows are aligned.
void EncodeRowG3(FaxEncoder& e, const uint8_t* row);

// A row of a Group 4 page: EncodeRow2D, then the fill that starts the next
// row on a byte boundary when the encoder was set up with aligned rows.
void EncodeRowG4(FaxEncoder& e, const uint8_t* row);

}  // namespace fax

#endif  // FAXCODEC_ENCODE_ENCODE_ROWS_H
