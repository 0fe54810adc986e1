// SPDX-License-Identifier: MIT
// What a PDF says of a CCITT stream without opening the PDF: DecodeParms for
// a coded page, whether a file is a PDF at all. The tool uses these on every
// input and output; the PDF library (libqpdf) is loaded only when a PDF is
// really read or written.
#include "pdf_reader.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "faxcodec/faxcodec.h"

namespace fax::cli {

namespace {

// The stream's EOLs (eleven or more zero bits, then a one) and, in G3 2-D,
// the tag bit after each: how many EOLs the stream ends with, and the
// longest run of two-dimensionally coded rows.
struct EolScan {
  int trailing_eols = 0;
  int longest_2d_run = 0;
  bool any_eol = false;
};

EolScan ScanEols(const std::vector<uint8_t>& bytes, bool two_d) {
  EolScan scan;
  uint32_t zeros = 0;
  int run_2d = 0;
  bool want_tag = false;
  bool last_tag_2d = false;     // the tag after the last EOL said 2-D
  bool ones_since_eol = false;  // code bits other than fill since the last EOL: a row
  int eols_in_a_row = 0;
  for (uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool one = (byte >> bit) & 1;
      if (want_tag) {
        want_tag = false;
        last_tag_2d = !one;
        zeros = one ? 0 : 1;
        continue;
      }
      if (!one) {
        ++zeros;
        continue;
      }
      if (zeros >= 11) {
        // An EOL: it ends the row before it, whose tag says how it was coded
        // (EOLs with no row between them, as in RTC, count no row).
        if (ones_since_eol && two_d) {
          run_2d = last_tag_2d ? run_2d + 1 : 0;
          scan.longest_2d_run = std::max(scan.longest_2d_run, run_2d);
        }
        scan.any_eol = true;
        eols_in_a_row = ones_since_eol ? 1 : eols_in_a_row + 1;
        ones_since_eol = false;
        want_tag = two_d;
      } else {
        ones_since_eol = true;
        eols_in_a_row = 0;
      }
      zeros = 0;
    }
  }
  scan.trailing_eols = ones_since_eol ? 0 : eols_in_a_row;
  return scan;
}

// True when the last code of a G4 stream is EOFB (two EOLs), fill after it.
// Only the stream's end is read: past any zero bytes of fill, EOFB's 24 bits
// lie within the last 16 bytes, and no G4 code but EOL has 11 zeros in a
// row, so a scan from there finds the same trailing EOLs as one from the start.
bool EndsWithEofb(const std::vector<uint8_t>& bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  constexpr std::size_t kTail = 16;
  const std::size_t from = end > kTail ? end - kTail : 0;
  const std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
  const EolScan scan = ScanEols(tail, false);
  return scan.trailing_eols >= 2;
}

}  // namespace

CcittParams DescribeStream(const CcittTiffPage& page, const std::vector<uint8_t>& msb_bytes) {
  CcittParams p;
  p.columns = page.width;
  p.rows = page.height;
  p.black_is_1 = page.black_is_zero;
  p.encoded_byte_align = page.rows_byte_aligned;
  if (page.format == FAX_G4) {
    p.k = -1;
    p.end_of_block = EndsWithEofb(msb_bytes);
    return p;
  }
  if (page.rle_compression == 2) {
    // MH-RLE is MH without EOLs, every row from a byte boundary.
    p.k = 0;
    p.end_of_line = false;
    p.encoded_byte_align = true;
    p.end_of_block = false;
    return p;
  }
  const EolScan scan = ScanEols(msb_bytes, page.format == FAX_G3_2D);
  p.end_of_line = scan.any_eol;
  // RTC is six EOLs in a row; fewer at the end are only the last rows' EOLs
  // and fill, and Rows ends the page.
  p.end_of_block = scan.trailing_eols >= 6;
  // EncodedByteAlign is set above only for a page coded with every row from
  // a byte boundary: fill bits that only make each EOL end on one are what
  // T.4 allows before any EOL, and a reader takes them without it.
  p.k = page.format == FAX_G3_1D ? 0 : std::max(1, scan.longest_2d_run + 1);
  return p;
}

// PDF names no word-aligned rows (MH-RLEW).
bool PdfCanEmbed(const CcittTiffPage& page) {
  return !page.tiled && page.segments.size() == 1 && page.rle_compression != 32771;
}

bool IsPdfFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t head[kPdfHeaderWindow];
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return HasPdfHeader(head, n);
}

bool HasPdfHeader(const uint8_t* head, std::size_t size) {
  // Readers accept the header anywhere in the first kilobyte.
  const std::size_t n = std::min(size, kPdfHeaderWindow);
  return std::string_view(reinterpret_cast<const char*>(head), n).find("%PDF-") != std::string_view::npos;
}

int PdfFaxImage::Format() const { return params.k < 0 ? FAX_G4 : params.k == 0 ? FAX_G3_1D : FAX_G3_2D; }

}  // namespace fax::cli
