// SPDX-License-Identifier: MIT
#include "pdf_writer.h"

// JSON first: with clang, QPDF.hh otherwise instantiates a vector of it while incomplete.
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "faxcodec/faxcodec.h"
#include "output_file.h"
#include "stdio_file.h"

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
bool EndsWithEofb(const std::vector<uint8_t>& bytes) {
  const EolScan scan = ScanEols(bytes, false);
  return scan.trailing_eols >= 2;
}

// A length in points, a millionth of a point short of the exact value and
// cut to six decimals: a renderer that rounds the page up to whole pixels at
// the page's own resolution then gets exactly the fax page's pixels, never
// one more from a value a rounding error above a whole number.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", std::floor((v - 1e-6) * 1e6) / 1e6);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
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

Outcome WriteCcittPdf(const std::string& path, const std::vector<CcittTiffPage>& pages) {
  // libqpdf reports failures by exceptions; none leaves this function.
  try {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (const CcittTiffPage& page : pages) {
      if (!PdfCanEmbed(page)) return Outcome::Fail(kExitIo, "a page of several strips or tiles cannot be embedded");
      if (page.lsb_first) return Outcome::Fail(kExitIo, "a stream least significant bit first cannot be embedded");
      const std::vector<uint8_t>& bytes = page.segments.front();
      const CcittParams p = DescribeStream(page, bytes);
      QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/K", QPDFObjectHandle::newInteger(p.k));
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.columns));
      parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(p.rows));
      parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(p.black_is_1));
      parms.replaceKey("/EncodedByteAlign", QPDFObjectHandle::newBool(p.encoded_byte_align));
      if (p.k >= 0) parms.replaceKey("/EndOfLine", QPDFObjectHandle::newBool(p.end_of_line));
      parms.replaceKey("/EndOfBlock", QPDFObjectHandle::newBool(p.end_of_block));

      QPDFObjectHandle image =
          QPDFObjectHandle::newStream(&pdf, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      QPDFObjectHandle dict = image.getDict();
      dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
      dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
      dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
      dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
      dict.replaceKey("/Filter", QPDFObjectHandle::newName("/CCITTFaxDecode"));
      dict.replaceKey("/DecodeParms", parms);

      // 72 points an inch: the page is as large as the fax page was.
      const double xdpi = page.resolution.x > 0 ? page.resolution.x : 204;
      const double ydpi = page.resolution.y > 0 ? page.resolution.y : 196;
      const std::string w = Number(72.0 * page.width / xdpi);
      const std::string h = Number(72.0 * page.height / ydpi);
      QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n");
      QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
      xobjects.replaceKey("/Im0", image);
      QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/XObject", xobjects);
      QPDFObjectHandle page_dict = QPDFObjectHandle::parse("<< /Type /Page >>");
      page_dict.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + w + " " + h + "]"));
      page_dict.replaceKey("/Resources", resources);
      page_dict.replaceKey("/Contents", content);
      doc.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page_dict)), false);
    }
    // The file is ours to open and close: QPDFWriter does not report a
    // failed flush or close, and a PDF cut short by a full disk or a file
    // size limit must fail the command, not replace anything.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Outcome::Fail(kExitIo, "cannot write the PDF: " + ErrnoText());
    FileCloser closer{file};
    QPDFWriter writer(pdf);
    writer.setOutputFile(path.c_str(), file, false);
    // The image streams go out exactly as given; only our own content
    // streams may be compressed.
    writer.setStreamDataMode(qpdf_s_compress);
    writer.setDecodeLevel(qpdf_dl_none);
    // The file ID is a digest of the content, so the same pages make the
    // same bytes, whichever route (file, pipe) they came by.
    writer.setDeterministicID(true);
    writer.write();
    if (!closer.Close()) return Outcome::Fail(kExitIo, "cannot write the PDF: " + ErrnoText());
  } catch (const std::exception& e) {
    return Outcome::Fail(kExitIo, std::string("cannot write the PDF: ") + e.what());
  }
  return Outcome::Ok();
}

}  // namespace fax::cli
