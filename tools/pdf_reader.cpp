// SPDX-License-Identifier: MIT
#include "pdf_reader.h"

// JSON first: with clang, QPDF.hh otherwise instantiates a vector of it while incomplete.
#include <qpdf/JSON.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <set>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"

namespace fax::cli {

namespace {

// Returns false and leaves `value` untouched when the key is absent or not an integer, so a caller
// can preload the default.
bool IntKey(QPDFObjectHandle dict, const char* key, long long& value) {
  QPDFObjectHandle v = dict.getKey(key);
  if (!v.isInteger()) return false;
  value = v.getIntValue();
  return true;
}

bool BoolKey(QPDFObjectHandle dict, const char* key, bool fallback) {
  QPDFObjectHandle v = dict.getKey(key);
  return v.isBool() ? v.getBoolValue() : fallback;
}

// The DecodeParms that go with the CCITTFaxDecode entry of /Filter.
QPDFObjectHandle ParmsAt(QPDFObjectHandle dict, int index) {
  // /DecodeParms may be one dictionary or an array that runs parallel to the filters. Anything
  // unusable becomes an empty dictionary, so the key lookups that follow fall back to their
  // defaults.
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (parms.isArray()) parms = index < parms.getArrayNItems() ? parms.getArrayItem(index) : QPDFObjectHandle::newNull();
  return parms.isDictionary() ? parms : QPDFObjectHandle::newDictionary();
}

// Checks run in order, and the first that fails sets `problem` and returns with `bytes` still
// empty. The caller lists the image either way, so `problem` must be looked at before the stream
// is used.
void Describe(QPDFObjectHandle image, PdfFaxImage& out) {
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle filter = dict.getKey("/Filter");
  int index = 0;
  if (filter.isArray()) {
    const int n = filter.getArrayNItems();
    // The stream is fetched raw below, so with [/FlateDecode /CCITTFaxDecode] the bytes would be
    // Flate data, not fax codes.
    if (n != 1) {
      out.problem = "CCITT data behind another filter (" + filter.unparse() + ") is not supported";
      return;
    }
    filter = filter.getArrayItem(0);
  }
  (void)index;
  long long v = 0;
  // A missing or out-of-range width becomes 0, which can't pass the comparison with Columns below,
  // as that is at least 1.
  out.width = IntKey(dict, "/Width", v) && v > 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
  out.height = IntKey(dict, "/Height", v) && v > 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
  out.image_mask = BoolKey(dict, "/ImageMask", false);
  QPDFObjectHandle decode = dict.getKey("/Decode");
  // [1 0] gives 1 > 0, inverted; [0 1] is the normal order and gives false.
  if (decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber())
    out.inverted = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
  QPDFObjectHandle parms = ParmsAt(dict, 0);
  CcittParams& p = out.params;
  // Only the sign of a negative K matters, so -5 becomes -1; 4 stays 4, and the cap of 1048576
  // keeps the narrowing to int in range.
  p.k = IntKey(parms, "/K", v) ? (v < 0 ? -1 : v > 0 ? static_cast<int>(std::min<long long>(v, 1 << 20)) : 0) : 0;
  // Columns and Rows are judged as written, before they are narrowed, so
  // that the message names the value the file holds.
  long long columns = 1728, rows = 0;
  IntKey(parms, "/Columns", columns);
  IntKey(parms, "/Rows", rows);
  p.black_is_1 = BoolKey(parms, "/BlackIs1", false);
  p.encoded_byte_align = BoolKey(parms, "/EncodedByteAlign", false);
  p.end_of_line = BoolKey(parms, "/EndOfLine", false);
  p.end_of_block = BoolKey(parms, "/EndOfBlock", true);
  if (columns < 1 || columns > FAXCODEC_MAX_WIDTH) {
    out.problem = "Columns " + std::to_string(columns) + " is not 1 to " + std::to_string(FAXCODEC_MAX_WIDTH);
    return;
  }
  if (rows < 0 || rows > INT32_MAX) {
    out.problem = "Rows " + std::to_string(rows) + " is not 0 to " + std::to_string(INT32_MAX);
    return;
  }
  p.columns = static_cast<int32_t>(columns);
  p.rows = static_cast<int32_t>(rows);
  // An absent /Columns counts as 1728 here, so an image 2432 wide without it is refused.
  if (out.width != p.columns) {
    out.problem = "Width " + std::to_string(out.width) + " differs from Columns " + std::to_string(p.columns);
    return;
  }
  if (!out.image_mask) {
    long long bpc = 0;
    if (IntKey(dict, "/BitsPerComponent", bpc) && bpc != 1) {
      out.problem = "BitsPerComponent " + std::to_string(bpc);
      return;
    }
  }
  // Caught here, a stream that cannot be read spoils only its own image, and the rest of the file
  // is still listed.
  try {
    // The raw stream: exactly the stored bytes, no filter applied.
    std::shared_ptr<Buffer> data = image.getRawStreamData();
    out.bytes.assign(data->getBuffer(), data->getBuffer() + data->getSize());
  } catch (const std::exception& e) {
    out.problem = std::string("cannot read the stream: ") + e.what();
    return;
  }
}

}  // namespace

// After a failure `images` may still hold what earlier pages gave, so go by the Outcome.
Outcome ReadPdfFaxImages(const std::string& path, std::vector<PdfFaxImage>& images) {
  images.clear();
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::set<QPDFObjGen> seen;
    // Objects made from inline images are numbered past the file's own.
    const int file_objects = static_cast<int>(pdf.getObjectCount());
    int page_number = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      ++page_number;
      // Small images are often written inline in the content stream; made
      // XObjects (in memory only) they are found like the others.
      page.externalizeInlineImages(0);
      double page_width = 0, page_height = 0;
      QPDFObjectHandle box = page.getMediaBox();
      if (box.isRectangle()) {
        const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
        page_width = r.urx - r.llx;
        page_height = r.ury - r.lly;
      }
      const std::size_t first_of_page = images.size();
      int images_on_page = 0;
      page.forEachImage(true, [&](QPDFObjectHandle& obj, QPDFObjectHandle&, std::string const&) {
        // Counted before the filter test, so a JPEG beside the fax image also keeps
        // `alone_on_page` false.
        ++images_on_page;
        QPDFObjectHandle filter = obj.getDict().getKey("/Filter");
        // Filters apply in array order, so the last one yields the pixels; longer chains are
        // listed too, and Describe gives them their `problem`.
        const bool ccitt = filter.isNameAndEquals("/CCITTFaxDecode") ||
                           (filter.isArray() && filter.getArrayNItems() > 0 &&
                            filter.getArrayItem(filter.getArrayNItems() - 1).isNameAndEquals("/CCITTFaxDecode"));
        if (!ccitt || !seen.insert(obj.getObjGen()).second) return;
        PdfFaxImage image;
        image.page = page_number;
        const bool inline_image = obj.getObjGen().getObj() > file_objects;
        image.object = inline_image ? 0 : obj.getObjGen().getObj();
        image.generation = inline_image ? 0 : obj.getObjGen().getGen();
        image.page_width = page_width;
        image.page_height = page_height;
        Describe(obj, image);
        images.push_back(std::move(image));
      });
      // The second condition matters when the page's only image was already listed for an earlier
      // page: nothing was added, and back() would be another page's image.
      if (images_on_page == 1 && images.size() == first_of_page + 1) images.back().alone_on_page = true;
    }
  } catch (const std::exception& e) {
    return Outcome::Fail(kExitIo, std::string("not a readable PDF: ") + e.what());
  }
  return Outcome::Ok();
}

}  // namespace fax::cli
