// SPDX-License-Identifier: MIT
// PDF output: one page per fax page, each page's coded stream embedded as an
// image XObject with the CCITTFaxDecode filter and DecodeParms that describe
// it, the page sized from the resolution. Written with libqpdf.
#ifndef FAXCODEC_TOOLS_PDF_WRITER_H
#define FAXCODEC_TOOLS_PDF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"
#include "tiff_io.h"

namespace fax::cli {

// What a coded stream is, in the terms of the CCITTFaxDecode parameters.
struct CcittParams {
  int k = 0;  // < 0 G4, 0 G3 1-D, > 0 G3 2-D (at most k - 1 2-D rows after a 1-D row)
  int32_t columns = 0;
  int32_t rows = 0;
  bool black_is_1 = false;
  bool encoded_byte_align = false;
  bool end_of_line = false;
  bool end_of_block = false;
};

// The parameters of a page's single stream (most significant bit first).
CcittParams DescribeStream(const CcittTiffPage& page, const std::vector<uint8_t>& msb_bytes);

// True when a page can be embedded without coding it again: one strip, not
// tiled. (A stream least significant bit first needs its bytes reversed
// first: PDF knows only the one fill order.)
bool PdfCanEmbed(const CcittTiffPage& page);

// Writes every page (each PdfCanEmbed, most significant bit first) to `path`. The message names the problem only.
Outcome WriteCcittPdf(const std::string& path, const std::vector<CcittTiffPage>& pages);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PDF_WRITER_H
