// SPDX-License-Identifier: MIT
// The row decoders. Each decodes up to `rows_wanted` rows into consecutive
// RunRows at the start of `row_buffer` (the room left in the RowBuffer) and
// returns the number of rows completed. They keep the bit reader in locals
// while they run and store it back on return (one driver, DriveRows in
// row_decoding.h, serves both). Once the page has ended (d.ended, by a fault
// or the clean end of the data) a decoder returns 0 at once.
#ifndef FAXCODEC_DECODE_DECODE_ROWS_H
#define FAXCODEC_DECODE_DECODE_ROWS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/format.h"
#include "decode/fax_decoder.h"
#include "faxcodec/rows.h"

namespace fax {

// T.4 two-dimensional and T.6 rows: every row of a Group 4 stream, and single
// two-dimensionally tagged rows of a T.4 two-dimensional stream.
uint16_t DecodeRows2D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted);

// T.4 rows: Modified Huffman rows with EOLs; for format 67 a row tagged
// two-dimensional is handed to DecodeRows2D, and the call returns after it.
uint16_t DecodeRows1D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted);

// Rows straight into pixels, for hosts that want a bitmap rather than
// RunRows: each completed row is painted from its changing elements by the
// one run painter into `next` ((width + 7) / 8 bytes, 1 = black; bits past
// the width in the last byte keep their values), and `next` moves on by
// `stride`.
// The rows are those the RunRow path delivers, painted as the kernel
// paints them; the decoders stop only at the rows asked for (there is no
// RowBuffer to fill, so no kRowBufferFull either).
// With `bytes` set each row is instead `width` bytes, one a pixel, `white`
// or `black` (RunPainter::PaintChangesAsBytes), for hosts that want an
// array of pixels.
struct PixelRows {
  uint8_t* next;
  std::size_t stride;
  RunPainter& painter;  // for rows of the decoder's width
  bool bytes = false;
  uint8_t white = 0;
  uint8_t black = 1;
};

// DecodeRows2D and DecodeRows1D into pixels. rows_wanted must be at
// least 1.
uint16_t DecodePixelRows2D(FaxDecoder& d, PixelRows& out, uint16_t rows_wanted);
uint16_t DecodePixelRows1D(FaxDecoder& d, PixelRows& out, uint16_t rows_wanted);

// Up to `rows_wanted` rows of the page into pixels with the decoder its
// format takes; returns the rows completed (fewer only when the page ended,
// d.ended). The host's loop for a bitmap: FaxDecoderInit, then this.
uint32_t DecodePixelRows(FaxDecoder& d, PixelRows& out, uint32_t rows_wanted);

using RowDecoder = uint16_t (*)(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted);

// DecodeRows1D for the two Group 3 codes, DecodeRows2D otherwise.
inline RowDecoder ChooseRowDecoder(int format) {
  return IsGroup3(format) ? DecodeRows1D : DecodeRows2D;
}

}  // namespace fax

#endif  // FAXCODEC_DECODE_DECODE_ROWS_H
