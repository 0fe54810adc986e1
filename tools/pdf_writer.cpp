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
