// SPDX-License-Identifier: MIT
#include "document.h"


#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "faxcodec/rows.h"
#include "faxcodec/faxcodec.h"
#include "commands.h"
#include "fax_load.h"
#include "fax_save.h"
#include "image_io.h"
#include "input_source.h"
#include "output_file.h"
#include "page_sink.h"
#include "page_tasks.h"
#include "pdf_library.h"
#include "pdf_reader.h"
#include "pdf_writer.h"
#include "tiff_picture.h"

namespace fax::cli {

namespace {

// Resolution of a page that records none: fine-mode fax.
constexpr Resolution kFaxResolution{204, 196};

// Decoded rows collected into a BilevelImage.
class ImageCollector final : public RowWriter {
 public:
  // Holds a reference, not a copy, so the image must outlive the collector. The callers declare
  // both as locals or page members in the right order.
  explicit ImageCollector(BilevelImage& image) : image_(image) {}
  // The height passed to Begin just sizes the reservation. The image's real height is the row
  // count passed to Finish.
  bool TakesHeightLater() const override { return true; }
  // Starts the image afresh: old bits are dropped and the height stays 0 until Finish. The width
  // is stored before RowBytes() is used for the reservation.
  bool Begin(int32_t width, int32_t height, Resolution resolution) override {
    image_.width = width;
    image_.height = 0;
    image_.resolution = resolution;
    image_.bits.clear();
    try {
      // A height of zero or less means there is nothing to reserve. Rows are appended either way,
      // so this affects reallocation and not the result.
      if (height > 0) image_.bits.reserve(image_.RowBytes() * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      error_ = "out of memory";
      return false;
    }
    return true;
  }
  // The row must hold RowBytes() bytes. Running out of memory becomes a false return with the
  // reason in Error(), so the exception does not travel up through the decoder that is delivering
  // rows.
  bool WriteRow(const uint8_t* row) override {
    try {
      image_.bits.insert(image_.bits.end(), row, row + image_.RowBytes());
    } catch (const std::bad_alloc&) {
      error_ = "out of memory";
      return false;
    }
    return true;
  }
  bool Finish(int32_t rows) override {
    image_.height = rows;
    return true;
  }
  std::string Error() const override { return error_; }

 private:
  BilevelImage& image_;
  std::string error_;
};

// The directory our loader needs for a coded page held in memory.
TiffDirectory DirectoryOf(const CcittTiffPage& s) {
  TiffDirectory d;
  d.page = 1;
  // A recorded RLE compression (2 or 32771) wins over the format, because the format alone cannot
  // tell those streams from ordinary Group 3. Otherwise Group 4 gives 4 and both Group 3 kinds
  // give 3.
  d.compression = s.rle_compression ? s.rle_compression : s.format == FAX_G4 ? 4 : 3;
  // The bits are those of TIFF's T4Options. A two-dimensional Group 3 page whose EOLs end on byte
  // boundaries gets 1 | 4 = 5.
  d.t4_options = (s.format == FAX_G3_2D ? 1u : 0u) | (s.uncompressed_mode ? 2u : 0u) | (s.eols_byte_aligned ? 4u : 0u);
  d.photometric = s.black_is_zero ? 1 : 0;
  d.fill_order = s.lsb_first ? 2 : 1;
  d.width = s.width;
  d.height = s.height;
  d.resolution = s.resolution;
  d.tiled = s.tiled;
  // Zero rows per strip stands for one strip holding the whole page. The max keeps the value at
  // least 1 even when the height is 0.
  d.rows_per_strip = s.rows_per_strip ? s.rows_per_strip : static_cast<uint32_t>(std::max(1, s.height));
  d.tile_width = s.tile_width;
  d.tile_height = s.tile_height;
  // The segments are in memory, so the offsets are placeholders. Their count still matters,
  // because DamageText takes the number of strips from it.
  d.offsets.assign(s.segments.size(), 0);
  d.byte_counts.resize(s.segments.size());
  for (std::size_t i = 0; i < s.segments.size(); ++i) d.byte_counts[i] = s.segments[i].size();
  return d;
}

// The reverse of DirectoryOf, except that the segments stay empty for ReadTiff to fill.
// rows_byte_aligned and no_eol keep their defaults, since the directory has no field they could
// come from.
CcittTiffPage StreamOf(const TiffDirectory& d) {
  CcittTiffPage s;
  s.format = d.Format();
  s.width = d.width;
  s.height = d.height;
  s.lsb_first = d.fill_order == 2;
  s.black_is_zero = d.photometric == 1;
  s.eols_byte_aligned = (d.t4_options & 4) != 0;
  s.uncompressed_mode = (d.t4_options & 2) != 0;
  // Just the two RLE compressions are remembered here. For 3 and 4 the format says enough, and
  // rle_compression keeps its default.
  if (d.compression == 2 || d.compression == 32771) s.rle_compression = d.compression;
  s.resolution = d.resolution;
  s.tiled = d.tiled;
  s.rows_per_strip = d.rows_per_strip;
  s.tile_width = d.tile_width;
  s.tile_height = d.tile_height;
  return s;
}

// "the data ends inside row 5", "coding error ... in row 5", for the first
// damaged segment.
std::string DamageText(const std::string& what, const PageLoadResult& r, const TiffDirectory& d, int32_t decoded) {
  // There must be at least one damaged segment: front() on an empty list is undefined. EnsureImage
  // tests for that before calling.
  const SegmentDamage& s = r.damage.front();
  const std::string where =
      s.index >= 0 && d.offsets.size() > 1
          ? "strip " + std::to_string(s.index + 1) + " of " + std::to_string(d.offsets.size()) + ": "
          : "";
  // Rows are counted from 0 inside the program and from 1 in messages. A segment that starts at
  // row 100 and yields 20 rows has its trouble in row 121, or "ends after row 120" if the data
  // stopped between rows.
  const int32_t bad_row = s.first_row + s.rows_decoded + 1;
  const std::string why = s.fault == FAX_FAULT_DATA_END || s.fault == FAX_FAULT_NONE
                              ? "the data ends after row " + std::to_string(bad_row - 1)
                          : s.fault == FAX_FAULT_TRUNCATED ? "the data ends inside row " + std::to_string(bad_row)
                                                           : FaultText(s.fault) + " in row " + std::to_string(bad_row);
  // The place named is that of the first damaged segment, but the row count covers the whole page,
  // so the two need not add up when several strips are damaged.
  return what + ": " + where + why + ": " + std::to_string(decoded) + " of " + std::to_string(d.height) +
         " rows decoded; the rows lost are white";
}

// Damaged rows the decoder replaced count too, and every message names them:
// the page's bad-row counts and CleanFaxData come from the report, and its
// outcome says how many rows were damaged (`name` leads a first message).
void NoteReportedDamage(DocPage& page, const faxcodec_report& report, int64_t damaged_delivered,
                        const std::string& name) {
  // Empty text means the report holds no damage, and the page is left as it was.
  const std::string damaged = ReportDamageText(report);
  if (damaged.empty()) return;
  // The counts already in the page are an input here, so callers must set bad_rows,
  // longest_bad_run and damage from the lost rows before calling. Calling first would let those
  // later assignments wipe out what the report added.
  const FaxTags tags = FaxTagsOf(BadRows{page.bad_rows, page.longest_bad_run}, damaged_delivered, report);
  page.bad_rows = tags.bad_fax_lines;
  page.longest_bad_run = tags.consecutive_bad_fax_lines;
  page.clean_fax_data = tags.clean_fax_data;
  // An existing message already begins with the page's name, so the report's text is added to it
  // in parentheses. With no earlier damage a new message is made, ending in ", replaced" unless
  // damage stopped the decoder.
  page.damage = page.damage.ok()
                    ? Outcome::Fail(kExitCoding, name + ": " + damaged + (report.stopped_by_damage ? "" : ", replaced"))
                    : Outcome::Fail(kExitCoding, page.damage.message + " (" + damaged + ")");
}

// Reverses the bits within each byte in place (0x01 becomes 0x80) and then updates the flag, so
// bytes and flag stay in step. If the order already matches nothing happens, which makes repeated
// calls harmless.
void SetFillOrder(CcittTiffPage& s, bool lsb_first) {
  if (s.lsb_first == lsb_first) return;
  for (auto& seg : s.segments)
    for (uint8_t& b : seg) b = kBitReverse[b];
  s.lsb_first = lsb_first;
}

// Decodes the stream straight away to learn its height, then keeps both the picture and the coded
// bytes. With both present, later steps can write a picture or carry the stream over without
// decoding again.
Outcome ReadRaw(const std::string& input, const InputOptions& opt, std::vector<DocPage>& pages) {
  const int64_t size = FileSize(input);
  if (size < 0) return Outcome::Fail(kExitIo, DisplayName(input) + ": cannot open: " + ErrnoText());
  if (opt.offset > size)
    return Outcome::Fail(kExitIo, DisplayName(input) + ": offset " + std::to_string(opt.offset) + " is past the end of the file");
  RawStreamInput in;
  in.path = input;
  in.format = opt.format;
  in.width = opt.width;
  in.data_offset = opt.offset;
  in.lsb_first = opt.fill_order == FillOrder::kLsbFirst;
  in.black_is_zero = opt.black_is_zero;
  // A resolution whose x is 0 counts as not given, here and in the other readers.
  in.resolution = opt.resolution.x ? opt.resolution : kFaxResolution;
  in.form = opt.form;
  in.damage = opt.damage;
  // A zero format or width means the user did not give it. What was given goes along as
  // constraints, so the probe works within the user's choices, and its result lands in the same
  // input description that is decoded below.
  if (!in.format || !in.width) {
    ProbeConstraints c;
    c.format = opt.format;
    c.width = opt.width;
    c.fill_order = opt.fill_order;
    c.data_offset = opt.offset;
    const Outcome probe = ProbeMissingParameters(DisplayName(input), c, in);
    if (!probe.ok()) return probe;
  }
  // With no height given, the pixel limit sets the most rows allowed: 1,000,000 pixels at width
  // 1728 allow 578 rows. The cap of INT32_MAX - 1 leaves room for the extra row added below
  // without overflowing int32_t.
  uint64_t max_rows = opt.height >= 0 ? static_cast<uint64_t>(opt.height)
                                      : std::min<uint64_t>(opt.limits.max_pixels / static_cast<uint64_t>(in.width),
                                                           INT32_MAX - 1);
  // max_rows is 0 when a single row is already wider than the pixel limit. The product is taken in
  // 64 bits because a given height has not been held to the limit yet.
  if (max_rows == 0 || static_cast<uint64_t>(in.width) * max_rows > opt.limits.max_pixels)
    return Outcome::Fail(kExitIo, DisplayName(input) + ": the page exceeds --max-pixels");
  // When the height is unknown, one row more than the limit is requested (579 in the example of
  // 578). A page that is too long then runs into the limit instead of looking like one that ends
  // exactly there.
  in.rows = opt.height >= 0 ? opt.height : static_cast<int32_t>(max_rows + 1);
  DocPage page;
  page.what = DisplayName(input);
  page.damage_handling = opt.damage;
  ImageCollector collector(page.image);
  PageSink sink(in.width, opt.height, max_rows, &collector, in.resolution);
  const LoadResult r = LoadThroughApi(in, sink);
  // Tested before the decoder's result, so that a page over the limit gets the message about the
  // limit and not the general one about a stopped decoder.
  if (sink.limit_reached()) return Outcome::Fail(kExitIo, DisplayName(input) + ": the page exceeds --max-pixels");
  if (r.result != 1) return Outcome::Fail(kExitIo, DisplayName(input) + ": the decoder stopped (result " + std::to_string(r.result) + ")");
  // Data that ends between rows is a normal ending for a raw stream, which has no header to state
  // its height. It becomes damage further down only if fewer rows arrived than the page should
  // have.
  const bool clean = r.status.fault == FAX_FAULT_NONE || r.status.fault == FAX_FAULT_DATA_END;
  const int32_t rows = sink.rows();
  if (rows == 0) return Outcome::Fail(kExitCoding, DisplayName(input) + ": no rows decoded");
  if (!sink.Finish()) return Outcome::Fail(kExitIo, DisplayName(input) + ": " + sink.write_error());
  page.have_image = true;
  page.decoded = true;
  const int32_t height = sink.height();
  // Damage is stored in the page and not returned, so the rows that were decoded still get
  // written. If the height is 1000 and the data ends cleanly after 990 rows, 10 rows are lost.
  if (!clean || rows < height) {
    const int32_t lost = std::max(0, height - rows);
    // Without a height from the user there is no telling how many rows are missing, so none are
    // counted. The lost rows lie together at the end, which makes the longest run equal to the
    // total.
    page.bad_rows = opt.height >= 0 ? lost : 0;
    page.longest_bad_run = page.bad_rows;
    const std::string why = r.status.fault == FAX_FAULT_TRUNCATED ? "the data ends inside row " + std::to_string(rows + 1)
                            : clean ? "the data ends after row " + std::to_string(rows)
                                    : FaultText(r.status.fault) + " in row " + std::to_string(rows + 1);
    page.damage = Outcome::Fail(kExitCoding, DisplayName(input) + ": " + why + ": " + std::to_string(rows) + " rows decoded");
  }
  // Has to follow the block above, because it adds to the counts and the message set there.
  NoteReportedDamage(page, r.report, DeliveredDamagedRows(r.report), DisplayName(input));
  page.coded = true;
  CcittTiffPage& s = page.stream;
  s.format = in.format;
  s.width = in.width;
  s.height = height;
  s.lsb_first = in.lsb_first;
  s.black_is_zero = in.black_is_zero;
  s.resolution = in.resolution;
  // A raw stream is treated as one strip as tall as the page, matching the single segment added
  // below.
  s.rows_per_strip = static_cast<uint32_t>(height);
  s.rle_compression = in.form.rle == FAXCODEC_MH_RLE ? 2 : in.form.rle == FAXCODEC_MH_RLEW ? 32771 : 0;
  s.rows_byte_aligned = in.form.byte_aligned;
  s.no_eol = in.form.no_eol;
  s.segments.emplace_back();
  if (!ReadDecodedStream(in, r, s.segments.back()))
    return Outcome::Fail(kExitIo, DisplayName(input) + ": cannot read: " + ErrnoText());
  // The question makes sense just for Group 3 streams that have EOLs. The answer is found by
  // looking at the bytes, and the bit order must be passed along to read them correctly.
  if (s.format != FAX_G4 && s.rle_compression == 0 && !s.no_eol)
    s.eols_byte_aligned = EolsEndOnByteBoundary(s.segments.back(), s.lsb_first);
  pages.push_back(std::move(page));
  return Outcome::Ok();
}

Outcome ReadTiff(const std::string& input, const InputOptions& opt, std::vector<DocPage>& pages) {
  std::vector<TiffDirectory> dirs;
  const Outcome read = ReadTiffDirectories(input, dirs);
  if (!read.ok()) return Outcome::Fail(read.code, DisplayName(input) + ": " + read.message);
  // Page numbers start at 1, and 0 selects every page.
  if (opt.page > static_cast<int>(dirs.size()))
    return Outcome::Fail(kExitIo, DisplayName(input) + ": has no page " + std::to_string(opt.page) + " (it has " +
                                      std::to_string(dirs.size()) + ")");
  for (const TiffDirectory& d : dirs) {
    if (opt.page && d.page != opt.page) continue;
    DocPage page;
    page.what = dirs.size() > 1 ? DisplayName(input) + " page " + std::to_string(d.page) : DisplayName(input);
    page.damage_handling = opt.damage;
    // The file's own resolution comes first, then the user's, then the fax default. ReadPdf puts
    // the user's first.
    const Resolution res = d.resolution.x ? d.resolution : opt.resolution.x ? opt.resolution : kFaxResolution;
    // A nonzero Format() marks a fax-coded page: its bytes are read now and decoded later by
    // EnsureImage. Other pages are ordinary pictures and are left pending.
    if (d.Format()) {
      const std::string problem = d.Problem();
      if (!problem.empty()) return Outcome::Fail(kExitIo, page.what + ": " + problem);
      // Both factors are widened before multiplying: 50,000 x 50,000 is 2.5 billion, more than
      // int32_t holds. The test comes before the strips are read, so an oversized page costs no
      // memory for them.
      if (static_cast<uint64_t>(d.width) * static_cast<uint64_t>(d.height) > opt.limits.max_pixels)
        return Outcome::Fail(kExitIo, page.what + ": the page exceeds --max-pixels");
      page.coded = true;
      page.stream = StreamOf(d);
      page.stream.resolution = res;
      std::string error;
      if (!ReadTiffSegments(input, d, page.stream.segments, error))
        return Outcome::Fail(kExitIo, page.what + ": " + error);
    } else {
      // Read when the page is written (EnsureImage), on whichever thread.
      page.pending.path = input;
      // Directories are numbered from 0, pages from 1. A directory of 0 or more is also what tells
      // EnsureImage that the page is still pending.
      page.pending.directory = d.page - 1;
      // The limits travel with the pending picture, because the limits later passed to EnsureImage
      // are not applied to pending pages.
      page.pending.options = opt.picture;
      page.pending.options.limits = opt.limits;
      page.pending.fallback = res;
    }
    pages.push_back(std::move(page));
  }
  return Outcome::Ok();
}

Outcome ReadPdf(const std::string& input, const InputOptions& opt, std::vector<DocPage>& pages) {
  std::vector<PdfFaxImage> images;
  const Outcome read = ReadPdfFaxImages(input, images);
  if (!read.ok()) return Outcome::Fail(read.code, DisplayName(input) + ": " + read.message);
  if (images.empty()) return Outcome::Fail(kExitIo, DisplayName(input) + ": a PDF with no CCITT-coded images");
  if (opt.page > static_cast<int>(images.size()))
    return Outcome::Fail(kExitIo, DisplayName(input) + ": has no image " + std::to_string(opt.page) + " (it has " +
                                      std::to_string(images.size()) + ")");
  // Counts images, not PDF pages. The page option selects by this number, while the messages show
  // the PDF page the image lies on, so the two differ when a page holds several images or none.
  int n = 0;
  for (PdfFaxImage& im : images) {
    ++n;
    if (opt.page && n != opt.page) continue;
    DocPage page;
    page.what = DisplayName(input) + " page " + std::to_string(im.page) +
                (im.object ? " (object " + std::to_string(im.object) + ")" : " (inline image)");
    page.damage_handling = opt.damage;
    const std::string problem = PdfDecodeProblem(im);
    if (!problem.empty()) return Outcome::Fail(kExitIo, page.what + ": " + problem);
    // The image's own height is preferred, with the row count from its decode parameters as the
    // second source. If neither is positive the size of the page cannot be checked, so it is
    // refused.
    const int32_t height = im.height > 0 ? im.height : im.params.rows;
    if (height <= 0) return Outcome::Fail(kExitIo, page.what + ": an image of unknown height");
    if (static_cast<uint64_t>(im.width) * static_cast<uint64_t>(height) > opt.limits.max_pixels)
      return Outcome::Fail(kExitIo, page.what + ": the page exceeds --max-pixels");
    page.coded = true;
    CcittTiffPage& s = page.stream;
    s.format = im.Format();
    // Looks at the image's first bytes, so it must run before they are moved into the page at the
    // end of the loop.
    const StreamForm form = PdfStreamForm(im);
    s.rows_byte_aligned = form.byte_aligned;
    s.no_eol = form.no_eol;
    s.width = im.width;
    s.height = height;
    s.black_is_zero = im.BlackIsZero();
    s.resolution = opt.resolution.x ? opt.resolution : kFaxResolution;
    // A page that only shows the image: its resolution is its size over the page's.
    if (!opt.resolution.x && im.alone_on_page && im.page_width >= 1 && im.page_height >= 1) {
      // Page sizes are in points, 72 to the inch. An image 1728 wide on a page 612 wide gives 1728
      // * 72 / 612 = 203.3, stored as 203. The bounds keep the rounded value nonzero and within
      // int32_t; outside them the fax default stays.
      const double x = im.width * 72.0 / im.page_width, y = height * 72.0 / im.page_height;
      if (x >= 1 && y >= 1 && x <= 100000 && y <= 100000)
        s.resolution = {static_cast<int32_t>(x + 0.5), static_cast<int32_t>(y + 0.5)};
    }
    s.rows_per_strip = static_cast<uint32_t>(height);
    // PDF fax data has the most significant bit first, hence the false.
    if (s.format != FAX_G4) s.eols_byte_aligned = EolsEndOnByteBoundary(im.bytes, false);
    // The last use of the image's bytes: they are moved, not copied, so nothing after this may
    // read them.
    s.segments.push_back(std::move(im.bytes));
    pages.push_back(std::move(page));
  }
  return Outcome::Ok();
}

}  // namespace

// An empty string means the image can be decoded; anything else is the reason ReadPdf refuses it
// with.
std::string PdfDecodeProblem(const PdfFaxImage& im) { return im.problem; }

// Negative k is Group 4, which has no EOLs before its rows, so no_eol is decided just for Group 3.
// It also keeps its default when the parameters declare EOLs.
StreamForm PdfStreamForm(const PdfFaxImage& im) {
  const CcittParams& p = im.params;
  StreamForm form;
  form.byte_aligned = p.encoded_byte_align;
  if (p.k >= 0 && !p.end_of_line) {
    // EndOfLine false is often written for streams that have EOLs all the
    // same; those begin with one (fill, then at least 11 zeros and a 1). A
    // stream without EOLs begins with its first row's code, and no T.4 code
    // begins with more than 8 zeros.
    uint32_t zeros = 0;
    bool leading_eol = false;
    // Counts the zero bits ahead of the first 1, across byte boundaries. Bytes 00 10 give 8 + 3 =
    // 11 zeros, an EOL; a first byte of 35 gives 2, a row's code. Data that is empty or all zeros
    // has no 1 and counts as having no EOL.
    for (std::size_t i = 0; i < im.bytes.size() && !leading_eol; ++i) {
      const uint8_t byte = im.bytes[i];
      if (byte == 0) {
        zeros += 8;
        continue;
      }
      int bit = 7;
      // Ends before bit goes negative, because zero bytes were skipped above and this byte has a 1
      // somewhere.
      while (((byte >> bit) & 1) == 0) {
        ++zeros;
        --bit;
      }
      leading_eol = zeros >= 11;
      break;
    }
    form.no_eol = !leading_eol;
  }
  return form;
}

// Gathers the layout details that a TiffDirectory cannot express, so EnsureImage can hand them to
// the loader beside the directory.
StreamForm FormOfPage(const CcittTiffPage& s) {
  StreamForm form;
  form.rle = s.rle_compression == 2 ? FAXCODEC_MH_RLE : s.rle_compression == 32771 ? FAXCODEC_MH_RLEW : 0;
  form.byte_aligned = s.rows_byte_aligned;
  form.no_eol = s.no_eol;
  return form;
}

// A name without a dot or slash is compared whole, anything else by its extension. The slash
// matters: a path such as "dir/pdf" is a file name and not the option value "pdf".
DocFormat DocFormatFromName(const std::string& name) {
  // An option's value ("pdf") or a file name ("out.pdf").
  const std::string ext = name.find_first_of("./") == std::string::npos ? name : LowerExtension(name);
  if (ext == "pbm") return DocFormat::kPbm;
  if (ext == "png") return DocFormat::kPng;
  if (ext == "tif" || ext == "tiff") return DocFormat::kTiff;
  if (ext == "pdf") return DocFormat::kPdf;
  if (ext == "g3" || ext == "g4" || ext == "raw" || ext == "fax") return DocFormat::kRaw;
  return DocFormat::kNone;
}

// The names double as file extensions in the writer's messages, and DocFormatFromName turns each
// nonempty one back into the same format.
const char* DocFormatName(DocFormat format) {
  switch (format) {
    case DocFormat::kRaw:
      return "raw";
    case DocFormat::kPbm:
      return "pbm";
    case DocFormat::kPng:
      return "png";
    case DocFormat::kTiff:
      return "tif";
    case DocFormat::kPdf:
      return "pdf";
    case DocFormat::kNone:
      break;
  }
  return "";
}

// Raw fax data has no signature, so raw is what remains once everything else is ruled out. The
// wider PDF search runs just for files whose start was not recognised.
InputKind ClassifyInput(const std::string& path) {
  switch (SniffFile(path)) {
    case FileKind::kUnreadable:
      return InputKind::kUnreadable;
    case FileKind::kTiff:
      return InputKind::kTiff;
    case FileKind::kPdf:
      return InputKind::kPdf;
    case FileKind::kPbm:
    case FileKind::kPgm:
    case FileKind::kPpm:
    case FileKind::kPng:
    case FileKind::kJpeg:
    case FileKind::kGif:  // refused by name when read
      return InputKind::kPicture;
    case FileKind::kEmpty:
    case FileKind::kOther:
      break;
  }
  // A PDF may have bytes before its header.
  return IsPdfFile(path) ? InputKind::kPdf : InputKind::kRaw;
}

// Returns 0 when the file cannot be read or lacks the requested page: page 3 of a two-page TIFF
// gives 0, page 2 gives 1. For a PDF it counts fax images, the same numbering ReadPdf selects by.
int CountInputPages(const std::string& path, int only_page) {
  int n = 1;
  switch (ClassifyInput(path)) {
    case InputKind::kUnreadable:
      return 0;
    case InputKind::kTiff: {
      std::vector<TiffDirectory> dirs;
      if (!ReadTiffDirectories(path, dirs).ok()) return 0;
      n = static_cast<int>(dirs.size());
      break;
    }
    case InputKind::kPdf: {
      std::vector<PdfFaxImage> images;
      if (!ReadPdfFaxImages(path, images).ok()) return 0;
      n = static_cast<int>(images.size());
      break;
    }
    default:
      break;
  }
  return only_page ? (only_page <= n ? 1 : 0) : n;
}

Outcome ReadInputPages(const std::string& input, const InputOptions& opt, std::vector<DocPage>& pages) {
  const InputKind kind = ClassifyInput(input);
  // Forcing raw skips what the file looks like, but an unreadable file still goes to the switch
  // for its "cannot open" message.
  if (opt.force_raw && kind != InputKind::kUnreadable) return ReadRaw(input, opt, pages);
  switch (kind) {
    case InputKind::kUnreadable:
      return Outcome::Fail(kExitIo, DisplayName(input) + ": cannot open: " + ErrnoText());
    case InputKind::kTiff:
      return ReadTiff(input, opt, pages);
    case InputKind::kPdf:
      return ReadPdf(input, opt, pages);
    // A single picture is read here at once, unlike the pictures inside a TIFF, which wait for
    // EnsureImage. The page has no coded stream, so fax output must code it.
    case InputKind::kPicture: {
      DocPage page;
      page.what = DisplayName(input);
      PictureOptions picture = opt.picture;
      picture.limits = opt.limits;
      const Outcome o = ReadImage(input, picture, page.image);
      if (!o.ok()) return Outcome::Fail(o.code, DisplayName(input) + ": " + o.message);
      if (!page.image.resolution.x) page.image.resolution = opt.resolution.x ? opt.resolution : kFaxResolution;
      page.have_image = true;
      pages.push_back(std::move(page));
      return Outcome::Ok();
    }
    case InputKind::kRaw:
      break;
  }
  return ReadRaw(input, opt, pages);
}

namespace {

// Each thread reads pictures through a reader of its own, kept from page to
// page: a thread given the pages of one TIFF in rising order reads each
// directory once (TiffPictureReader moves forward).
thread_local std::unique_ptr<TiffPictureReader> picture_reader;
// Names the file the reader has open. It must change together with the reader, or a later page
// could be read from the wrong file.
thread_local std::string picture_reader_path;

Outcome ReadPendingPicture(DocPage& page) {
  PendingPicture& p = page.pending;
  // A reader standing at directory 5 serves a request for 5 or 7, but one for 3 needs a new
  // reader, because it cannot go back. Another path needs a new one too.
  if (!picture_reader || picture_reader_path != p.path || picture_reader->directory() > p.directory) {
    picture_reader = std::make_unique<TiffPictureReader>(p.path);
    picture_reader_path = p.path;
  }
  const Outcome o = picture_reader->Read(p.directory, p.options, page.image);
  if (!o.ok()) return Outcome::Fail(o.code, page.what + ": " + o.message);
  if (!page.image.resolution.x) page.image.resolution = p.fallback;
  page.have_image = true;
  // Clears the pending mark. The picture is dropped after coding, and a mark left behind would
  // send a later EnsureImage back to the file instead of to the coded stream.
  p = PendingPicture{};
  return Outcome::Ok();
}

// Closes the calling thread's picture reader (worker threads' go with them).
void ForgetPictureReader() {
  picture_reader.reset();
  picture_reader_path.clear();
}

}  // namespace

// Makes sure page.image is filled, by whichever route the page allows: already there, still in a
// TIFF, or decoded from its stream. Calling it again costs nothing while the picture is kept, so
// both Prepare and EnsureCoded can call it.
Outcome EnsureImage(DocPage& page, const ImageLimits& limits) {
  if (page.have_image) return Outcome::Ok();
  if (page.pending.directory >= 0) return ReadPendingPicture(page);
  if (!page.coded) return Outcome::Fail(kExitIo, page.what + ": no page data");
  const CcittTiffPage& s = page.stream;
  if (static_cast<uint64_t>(s.width) * static_cast<uint64_t>(s.height) > limits.max_pixels)
    return Outcome::Fail(kExitIo, page.what + ": the page exceeds --max-pixels");
  const TiffDirectory d = DirectoryOf(s);
  ImageCollector collector(page.image);
  PageSink sink(s.width, s.height, static_cast<uint64_t>(s.height), &collector, s.resolution);
  const StreamForm form = FormOfPage(s);
  // The form goes along because the directory has no place for byte-aligned rows or missing EOLs.
  const PageLoadResult r = LoadPageSegments(d, s.segments, sink, page.damage_handling, &form);
  if (r.result != 1)
    return Outcome::Fail(kExitIo, page.what + ": " + (r.error.empty() ? "the decoder stopped (result " +
                                                                            std::to_string(r.result) + ")"
                                                                      : r.error));
  if (!sink.Finish()) return Outcome::Fail(kExitIo, page.what + ": " + sink.write_error());
  page.have_image = true;
  page.decoded = true;
  // Lost rows do not make the call fail: the result is Ok and the damage stays in the page for
  // Commit to note. With 12 bad rows of 1000, the message says 988 were decoded.
  if (!r.damage.empty()) {
    const BadRows bad = CountBadRows(r.damage);
    page.bad_rows = bad.total;
    page.longest_bad_run = bad.longest_run;
    page.damage = Outcome::Fail(kExitCoding, DamageText(page.what, r, d, s.height - bad.total));
  }
  NoteReportedDamage(page, r.report, r.damaged_delivered, page.what);
  return Outcome::Ok();
}

// Returns an empty string when the output can hold the requested form. Raw output accepts any
// form, as there is no container that must describe it.
std::string OutputFormProblem(DocFormat output, int format, const EncodeForm& form) {
  if (output == DocFormat::kTiff) {
    if (form.no_eol) return "--no-eol cannot be stored in a TIFF (T.4 there has EOLs)";
    if (form.byte_aligned && format == FAX_G4)
      return "--byte-aligned Group 4 cannot be stored in a TIFF (T6Options has no such bit)";
  }
  if (output == DocFormat::kPdf && form.rle == FAXCODEC_MH_RLEW)
    return "mh-rlew cannot be stored in a PDF (CCITTFaxDecode has no word-aligned rows)";
  return {};
}

namespace {

// Turns a TIFF compression number into the codec's RLE form. Other values, 3 and 4 among them,
// give 0, meaning no RLE.
int32_t RleOfCompression(int compression) {
  return compression == 2 ? FAXCODEC_MH_RLE : compression == 32771 ? FAXCODEC_MH_RLEW : 0;
}

}  // namespace

// Decides whether a page's coded bytes can go to the output unchanged. CodeForOutput and
// EnsureCoded both ask it, so that what is reported as carried over matches what is done.
bool CarriedOver(const CcittTiffPage& s, int format, bool one_strip, const EncodeForm& form, bool form_given,
                 bool recode) {
  if (recode || s.format != format || RleOfCompression(s.rle_compression) != form.rle) return false;
  // Byte alignment and missing EOLs are compared just when the user asked for a form. Otherwise
  // the input's own layout is acceptable, provided the output can describe it.
  if (form_given && (s.rows_byte_aligned != form.byte_aligned || s.no_eol != form.no_eol)) return false;
  // TIFF has tags for MH-RLE(W) and for fill before EOLs, not for G3 rows
  // without EOLs or byte-aligned G4 rows; a PDF has no MH-RLEW (PdfCanEmbed).
  const bool tiff_names_it = !s.no_eol && !(s.rows_byte_aligned && s.format == FAX_G4);
  return one_strip ? PdfCanEmbed(s) : tiff_names_it;
}

Outcome EnsureCoded(DocPage& page, int format, bool one_strip, const ImageLimits& limits, const EncodeForm& form,
                    bool form_given, bool recode) {
  // Returns before any decoding when the stream can stay as it is. In the other case the picture
  // is coded anew into one strip.
  if (page.coded && CarriedOver(page.stream, format, one_strip, form, form_given, recode)) return Outcome::Ok();
  const Outcome decoded = EnsureImage(page, limits);
  if (!decoded.ok()) return decoded;
  if (page.image.width > FAX_MAX_SAVE_WIDTH || page.image.width < 1)
    return Outcome::Fail(kExitIo, page.what + ": width " + std::to_string(page.image.width) +
                                      " cannot be coded: width must be 1 to " + std::to_string(FAX_MAX_SAVE_WIDTH));
  CcittTiffPage s;
  s.format = format;
  s.width = page.image.width;
  s.height = page.image.height;
  // A page that had a stream keeps that stream's resolution; a plain picture supplies its own.
  s.resolution = page.coded ? page.stream.resolution : page.image.resolution;
  s.rows_per_strip = static_cast<uint32_t>(std::max(1, s.height));
  s.segments.emplace_back();
  const Outcome coded = CodeStream(page.image, format, false, s.segments.back(), form);
  if (!coded.ok()) return Outcome::Fail(coded.code, page.what + ": " + coded.message);
  s.rle_compression = form.rle == FAXCODEC_MH_RLE ? 2 : form.rle == FAXCODEC_MH_RLEW ? 32771 : 0;
  s.rows_byte_aligned = form.byte_aligned;
  s.no_eol = form.no_eol;
  if (format != FAX_G4 && s.rle_compression == 0 && !s.no_eol)
    s.eols_byte_aligned = EolsEndOnByteBoundary(s.segments.back(), false);
  // The old stream is replaced after coding has succeeded, so a failure above leaves the page's
  // stream intact.
  page.stream = std::move(s);
  page.coded = true;
  return Outcome::Ok();
}

// Without a page pattern there is one name, however many pages there are. With one, names are
// numbered from 1, so page index i is stored under names[i]. A pattern used for a single page also
// gives one name and is handled as one file.
std::vector<std::string> OutputNames(const DocumentOutput& dest, std::size_t pages) {
  std::vector<std::string> names;
  if (!HasPagePattern(dest.path)) {
    names.push_back(dest.path);
    return names;
  }
  for (std::size_t i = 0; i < pages; ++i) names.push_back(ExpandPagePattern(dest.path, static_cast<int>(i + 1)));
  return names;
}

namespace {

Outcome WritePicture(const DocPage& page, DocFormat format, const std::string& path, Resolution res) {
  OutputFile out(path);
  if (!out.Create()) return Outcome::Fail(kExitIo, path + ": cannot create: " + out.error());
  std::FILE* stream = out.Stream();
  if (!stream) return Outcome::Fail(kExitIo, path + ": cannot create: " + out.error());
  std::unique_ptr<RowWriter> writer = MakeRowWriter(format == DocFormat::kPbm ? PageFormat::kPbm : PageFormat::kPng, stream);
  const BilevelImage& im = page.image;
  bool ok = writer->Begin(im.width, im.height, res.x ? res : im.resolution);
  // Stops at the first row that fails, and Finish is then skipped. Commit is reached just when all
  // rows and Finish succeeded, so a failed picture is not committed.
  for (int32_t y = 0; ok && y < im.height; ++y) ok = writer->WriteRow(im.Row(y));
  ok = ok && writer->Finish(im.height);
  if (!ok) return Outcome::Fail(kExitIo, path + ": cannot write: " + writer->Error());
  if (!out.Commit()) return Outcome::Fail(kExitIo, path + ": cannot write: " + out.error());
  return Outcome::Ok();
}

Outcome WriteRaw(const CcittTiffPage& s, const std::string& path) {
  OutputFile out(path);
  if (!out.Create()) return Outcome::Fail(kExitIo, path + ": cannot create: " + out.error());
  std::FILE* stream = out.Stream();
  if (!stream) return Outcome::Fail(kExitIo, path + ": cannot create: " + out.error());
  // Segments are written one after another with nothing between them. Empty ones are skipped,
  // since their data pointer may be null and there is nothing to write.
  for (const auto& seg : s.segments)
    if (!seg.empty() && std::fwrite(seg.data(), 1, seg.size(), stream) != seg.size())
      return Outcome::Fail(kExitIo, path + ": cannot write: " + ErrnoText());
  if (!out.Commit()) return Outcome::Fail(kExitIo, path + ": cannot write: " + out.error());
  return Outcome::Ok();
}

Outcome WriteContainer(const std::vector<CcittTiffPage>& pages, DocFormat format, const std::string& path) {
  OutputFile out(path);
  if (!out.Create()) return Outcome::Fail(kExitIo, path + ": cannot create: " + out.error());
  // The container writers take a path, so they write to the temporary file by name and no stream
  // is opened here. Commit follows when they succeed.
  const Outcome w = format == DocFormat::kPdf ? WriteCcittPdf(out.temp_path(), pages)
                                              : WriteCcittTiffPages(out.temp_path(), pages);
  if (!w.ok()) return Outcome::Fail(w.code, path + ": " + w.message);
  if (!out.Commit()) return Outcome::Fail(kExitIo, path + ": cannot write: " + out.error());
  return Outcome::Ok();
}

}  // namespace

// The names are fixed here from the total page count, so the count must cover all inputs before
// the first page is added.
DocumentWriter::DocumentWriter(const DocumentOutput& dest, std::size_t total_pages)
    : dest_(dest), names_(OutputNames(dest, total_pages)), total_(total_pages) {}

Outcome DocumentWriter::Check() const {
  // Several pages with one name fit just in a format that holds many pages. Three pages sent to
  // one .png are refused here as a usage error, with a suggested pattern.
  if (names_.size() == 1 && total_ > 1 && !IsMultiPageFormat(dest_.format))
    return Outcome::Fail(kExitUsage, std::to_string(total_) + " pages do not fit one ." + DocFormatName(dest_.format) +
                                         " file: put %d in the output name (-o '" +
                                         PagePatternFor(dest_.path, DocFormatName(dest_.format)) +
                                         "'), or write a .tif or .pdf");
  // Works on a sorted copy so that equal names stand side by side. names_ itself must keep its
  // order, because its index is the page's index.
  std::vector<std::string> sorted = names_;
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) return Outcome::Fail(kExitUsage, "two pages would both be written to " + *twice);
  return Outcome::Ok();
}

// Collects damage without stopping the run. The code kept is the one Worse picks, and messages are
// joined by line breaks; Finish hands both back at the end.
void DocumentWriter::Note(const Outcome& o) {
  if (o.ok()) return;
  code_ = Worse(code_, o.code);
  messages_ += (messages_.empty() ? "" : "\nfaxcodec: ") + o.message;
}

Outcome DocumentWriter::CodeForOutput(DocPage& page, bool& carried) const {
  const ImageLimits limits{UINT64_MAX};
  // The coding the user asked for comes first, then the page's own, and Group 4 for a picture that
  // has none.
  const int coding = dest_.coding ? dest_.coding : page.coded ? page.stream.format : FAX_G4;
  const bool one_strip = dest_.format != DocFormat::kTiff;
  // With no coding asked for, a page keeps its own (MH-RLE stays MH-RLE)
  // where the output can hold it.
  EncodeForm form = dest_.form;
  if (!dest_.coding && page.coded) {
    EncodeForm own;
    own.rle = RleOfCompression(page.stream.rle_compression);
    if (CarriedOver(page.stream, coding, one_strip, own, false, false)) form = own;
  }
  // Asked before EnsureCoded, which may replace the stream. Afterwards a newly coded page would
  // match as well and be reported as carried over.
  carried =
      page.coded && CarriedOver(page.stream, coding, one_strip, form, dest_.form_given, dest_.recode);
  const Outcome c = EnsureCoded(page, coding, one_strip, limits, form, dest_.form_given, dest_.recode);
  if (!c.ok()) return c;
  CcittTiffPage& s = page.stream;
  if (dest_.fill_order != FillOrder::kUnknown) SetFillOrder(s, dest_.fill_order == FillOrder::kLsbFirst);
  // PDF knows one fill order: the bytes are reversed, the code stays.
  if (dest_.format == DocFormat::kPdf) SetFillOrder(s, false);
  if (dest_.resolution.x) s.resolution = dest_.resolution;
  // These are TIFF's CleanFaxData values: 0 for no bad rows, 2 for bad rows left in the data. A
  // damaged page without a value of its own gets 2.
  s.clean_fax_data = page.damage.ok() ? 0 : page.clean_fax_data ? page.clean_fax_data : 2;
  s.bad_fax_lines = page.bad_rows;
  s.consecutive_bad_fax_lines = page.longest_bad_run;
  return Outcome::Ok();
}

// Does the heavy work for one page and may run on several threads at once. It is const and changes
// just its own page, leaving the page counter, the messages and the container to Commit.
DocumentWriter::Prepared DocumentWriter::Prepare(DocPage& page, std::size_t index) const {
  Prepared p;
  const ImageLimits limits{UINT64_MAX};  // the input's limits were applied as it was read
  const bool one_file = names_.size() == 1;
  // With one name every index uses it. With several, an index past the end means an input gave
  // more pages than were counted.
  if (!one_file && index >= names_.size()) {
    p.outcome = Outcome::Fail(kExitIo, page.what + ": more pages than counted");
    return p;
  }
  const std::string& name = one_file ? names_.front() : names_[index];
  // Every coded page is decoded once, so that damage is reported and
  // recorded even where the stream is carried over unchanged.
  p.outcome = EnsureImage(page, limits);
  if (!p.outcome.ok()) return p;
  const bool picture = dest_.format == DocFormat::kPbm || dest_.format == DocFormat::kPng;
  const char* how = "decoded";
  if (picture) {
    p.outcome = WritePicture(page, dest_.format, name, dest_.resolution);
    if (!p.outcome.ok()) return p;
  } else {
    bool carried = false;
    p.outcome = CodeForOutput(page, carried);
    if (!p.outcome.ok()) return p;
    how = carried ? "carried over" : "coded";
  }
  if (dest_.verbose) {
    char size[64];
    std::snprintf(size, sizeof size, ": %d x %d, ", page.image.width, page.image.height);
    p.said = page.what + " -> " + name + size + how + (picture ? "" : " as ") +
             (picture ? "" : CodingName(page.stream.format)) + "\n";
  }
  if (picture) return p;
  // The page leaves its stream here and keeps nothing of its picture.
  page.image.bits.clear();
  page.image.bits.shrink_to_fit();
  page.have_image = false;
  if (dest_.format == DocFormat::kRaw) {
    p.outcome = WriteRaw(page.stream, name);
  } else if (!one_file && dest_.format == DocFormat::kTiff) {
    // Each page has its own TIFF here, so it can be written at once without waiting for the pages
    // before it.
    p.outcome = WriteContainer({std::move(page.stream)}, dest_.format, name);
  } else {
    p.keep = true;  // into the one file, or a PDF of its own (written in page order)
  }
  return p;
}

// Must be called in page order, once per prepared page: it advances the page counter, prints,
// notes damage and adds to the container. The index is used up even when the page failed.
Outcome DocumentWriter::Commit(DocPage& page, Prepared& prepared) {
  const std::size_t index = next_++;
  // Printed ahead of the outcome test, so the line for a page can appear even when writing its
  // file then failed.
  if (!prepared.said.empty()) {
    std::fputs(prepared.said.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!prepared.outcome.ok()) return prepared.outcome;
  Note(page.damage);
  if (!prepared.keep) return Outcome::Ok();
  if (names_.size() != 1) return WriteContainer({std::move(page.stream)}, dest_.format, names_[index]);
  container_.push_back(std::move(page.stream));
  return Outcome::Ok();
}

Outcome DocumentWriter::Add(DocPage& page) {
  Prepared prepared = Prepare(page, next_);
  return Commit(page, prepared);
}

Outcome DocumentWriter::AddAll(std::vector<DocPage>& pages) {
  std::vector<Prepared> prepared(pages.size());
  // Taken once at the start, because Commit advances next_ while later pages are still being
  // prepared. If earlier inputs gave 3 pages, this input's page 0 has index 3.
  const std::size_t first = next_;
  Outcome outcome;
  RunPagesInOrder(
      pages.size(), dest_.jobs,
      [&](std::size_t i) {
        try {
          // The PDF library loads on a worker while the other pages are decoded.
          if (i == 0 && dest_.format == DocFormat::kPdf && dest_.jobs > 1) OpenPdfLibrary();
          prepared[i] = Prepare(pages[i], first + i);
        } catch (const std::bad_alloc&) {  // on a worker thread: this page fails, not the process
          prepared[i].outcome = Outcome::Fail(kExitIo, pages[i].what + ": out of memory");
        }
      },
      [&](std::size_t i) {
        // Keeps the last outcome for the return value. A false result tells the runner to stop, so
        // the failure stays the one reported.
        outcome = Commit(pages[i], prepared[i]);
        pages[i] = DocPage{};  // its bytes are in the output or the container now
        return outcome.ok();
      });
  // Pages may have been prepared on this thread too, and its reader would otherwise hold the file
  // open after the input is done.
  ForgetPictureReader();
  return outcome;
}

// The shared file is written here in one go, so it does not exist until all pages have been added.
// After that the collected damage is returned: the code can report a failure although the output
// was written in full.
Outcome DocumentWriter::Finish() {
  if (!container_.empty()) {
    const Outcome w = WriteContainer(container_, dest_.format, names_.front());
    container_.clear();
    if (!w.ok()) return w;
  }
  return {code_, messages_};
}

// Runs the writer in the order it needs: Check before anything is written, then the pages, then
// Finish. Committed pages are emptied on the way, so the caller cannot use them afterwards.
Outcome WriteDocument(std::vector<DocPage>& pages, const DocumentOutput& dest) {
  DocumentWriter writer(dest, pages.size());
  const Outcome checked = writer.Check();
  if (!checked.ok()) return checked;
  const Outcome o = writer.AddAll(pages);
  if (!o.ok()) return o;
  return writer.Finish();
}

Outcome WriteInputs(const std::vector<std::string>& inputs, const InputOptions& in, const DocumentOutput& dest) {
  // Inputs that can be read only once are copied first (all of them: the
  // pages are counted before any is read).
  return WithReadableInputs(inputs, [&](const std::vector<std::string>& paths) {
    // Counted first, so that every name is known (and checked) before any is
    // written; then input by input, so that one input's pages are held at a time.
    std::size_t total = 0;
    // An input that counts as 0 is raised to 1, so the run goes on to ReadInputPages, which gives
    // the precise error. Inputs of 3, 1 and 0 pages make a total of 5.
    for (const std::string& path : paths)
      total += in.force_raw ? 1 : static_cast<std::size_t>(std::max(1, CountInputPages(path, in.page)));
    DocumentWriter writer(dest, total);
    const Outcome checked = writer.Check();
    if (!checked.ok()) return checked;
    // One writer serves all inputs, so numbering runs on from one to the next. The first failure
    // returns without Finish, and a shared TIFF or PDF is then not written.
    for (const std::string& path : paths) {
      std::vector<DocPage> pages;
      Outcome o = ReadInputPages(path, in, pages);
      if (o.ok()) o = writer.AddAll(pages);
      if (!o.ok()) return o;
    }
    return writer.Finish();
  });
}

}  // namespace fax::cli
