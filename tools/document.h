// SPDX-License-Identifier: MIT
// Documents of fax pages: reading every page of any input (raw stream, CCITT
// TIFF, PDF, picture), decoding or coding a page only when the output needs
// it, and writing the pages as one multi-page TIFF or PDF, or one file a page
// (raw, PBM, PNG, or any of them under a page pattern).
#ifndef FAXCODEC_TOOLS_DOCUMENT_H
#define FAXCODEC_TOOLS_DOCUMENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "bilevel_image.h"
#include "fax_load.h"
#include "fax_save.h"
#include "outcome.h"
#include "picture.h"
#include "raw_probe.h"
#include "tiff_io.h"

namespace fax::cli {

// A page of a TIFF of pictures, read when its image is first needed: the
// pages of one TIFF are then read side by side, and only those at hand are
// held.
struct PendingPicture {
  std::string path;
  int directory = -1;  // 0 = the first; -1: nothing pending
  PictureOptions options;
  Resolution fallback;  // for a picture that records none
};

// A page on its way from an input to an output.
struct DocPage {
  std::string what;      // for messages: "in.tif page 2", "in.pdf page 1 (object 7)"
  bool coded = false;    // `stream` holds the page's coded bytes
  CcittTiffPage stream;  // when coded: the bytes of each strip or tile and what they are
  bool have_image = false;
  BilevelImage image;    // the page as displayed, 1 = black
  PendingPicture pending;  // the picture still to be read, when the page is one
  bool decoded = false;  // a coded page's rows have been decoded (damage below is known)
  Outcome damage;        // exit 3 and a message when rows were lost
  int32_t bad_rows = 0;
  int32_t longest_bad_run = 0;
  int clean_fax_data = 0;          // TIFF CleanFaxData: 0 clean, 1 damaged rows replaced, 2 rows lost
  DamageHandling damage_handling;  // how the coded page is decoded
};

enum class DocFormat { kNone, kRaw, kPbm, kPng, kTiff, kPdf };

// The format an output name says (.g3/.g4/.raw, .pbm, .png, .tif/.tiff, .pdf),
// or the one --format names; kNone when neither.
DocFormat DocFormatFromName(const std::string& name);
const char* DocFormatName(DocFormat format);
// True for the formats that hold many pages in one file.
inline bool IsMultiPageFormat(DocFormat f) { return f == DocFormat::kTiff || f == DocFormat::kPdf; }

// What is known about the inputs.
struct InputOptions {
  // Raw streams (left out: probed).
  int format = 0;
  int32_t width = 0;
  int32_t height = -1;
  int32_t offset = 0;
  FillOrder fill_order = FillOrder::kUnknown;
  bool black_is_zero = false;
  Resolution resolution;  // for inputs that have none
  int page = 0;           // 0: every page; N: only page N of a multi-page input
  ImageLimits limits;
  // Pictures (PBM, PGM, PPM, PNG, JPEG, TIFF that is not CCITT): threshold,
  // dithering, scaling; its limits are `limits`.
  PictureOptions picture;
  bool force_raw = false; // read every input as a raw stream (decode --offset on a TIFF)
  StreamForm form;         // raw streams: MH-RLE(W), aligned rows, no EOLs
  DamageHandling damage;   // every coded input
};

enum class InputKind { kUnreadable, kRaw, kTiff, kPdf, kPicture };

// What an input is, as far as reading it goes.
InputKind ClassifyInput(const std::string& path);

// How many pages an input gives (1 for a raw stream or a picture); 0 when it
// cannot be read (the reading will say why).
int CountInputPages(const std::string& path, int only_page);

// Appends every page of `input` to `pages`. Raw streams are decoded here
// (their height is what the stream holds). An outcome other than ok means
// the input gave no page at all.
Outcome ReadInputPages(const std::string& input, const InputOptions& opt, std::vector<DocPage>& pages);

// Decodes a coded page into its image (once); sets damage.
Outcome EnsureImage(DocPage& page, const ImageLimits& limits);

// Why pages coded in `format` and `form` cannot be written as `output`, or
// "": TIFF has no tag for Group 3 rows without EOLs nor for byte-aligned
// Group 4 rows, a PDF's DecodeParms none for MH-RLEW.
std::string OutputFormProblem(DocFormat output, int format, const EncodeForm& form);

// True when a coded page goes to a coded output as it is: its coding (MH-RLE
// and MH-RLEW told apart from MH) is `format`, the output can hold its form
// (one strip for `one_strip`), and when a form was asked for (`form_given`)
// the page has it; `recode` refuses every page.
bool CarriedOver(const CcittTiffPage& stream, int format, bool one_strip, const EncodeForm& form, bool form_given,
                 bool recode);

// Makes the page's stream one strip in `format`, coded from the image in
// `form` unless the page already has that coding (and one strip when
// `one_strip`).
Outcome EnsureCoded(DocPage& page, int format, bool one_strip, const ImageLimits& limits,
                    const EncodeForm& form = {}, bool form_given = false, bool recode = false);

struct DocumentOutput {
  std::string path;      // may hold a page pattern (%d): one file a page
  DocFormat format = DocFormat::kNone;
  int coding = 0;        // for coded outputs: the coding wanted; 0 keeps each page's own
  EncodeForm form;       // the form pages are coded in (pages carried over keep theirs)
  bool form_given = false;  // the form was asked for: a page is carried over only in it (OutputForm)
  bool recode = false;      // every page is coded again (OutputForm)
  FillOrder fill_order = FillOrder::kUnknown;  // coded outputs: kUnknown keeps each page's own
  Resolution resolution; // replaces the pages' own when given
  bool verbose = false;
  int jobs = 1;          // the pages of one input decoded and coded side by side
};

// Writes pages one at a time, so that only the page at hand is held as a
// picture: pictures and raw streams go out as they come, the pages of one
// TIFF or PDF are kept as coded bytes until Finish writes the file.
class DocumentWriter {
 public:
  DocumentWriter(const DocumentOutput& dest, std::size_t total_pages);
  // A usage error when the pages cannot go where asked (several pages to one
  // raw, PBM or PNG file; two pages to one name).
  Outcome Check() const;
  // Writes or keeps the page (its stream moves out). A failure ends the document.
  Outcome Add(DocPage& page);
  // Adds every page of one input, their decoding and coding spread over
  // `jobs` threads, written in page order: the same output as Add page by
  // page. Each page is emptied once added.
  Outcome AddAll(std::vector<DocPage>& pages);
  // Writes the multi-page file; the outcome names every damaged page (exit 3).
  Outcome Finish();

 private:
  // What a page's own work leaves for the steps taken in page order.
  struct Prepared {
    Outcome outcome;    // a failure ends the document
    std::string said;   // the --verbose line
    bool keep = false;  // the stream goes to the multi-page file or a PDF of its own
  };
  // The page's own work, safe on any thread: decoding, coding, and writing a
  // page that has a file of its own. `index` is its place in the document.
  Prepared Prepare(DocPage& page, std::size_t index) const;
  // In page order: the line printed, the damage noted, the stream kept.
  Outcome Commit(DocPage& page, Prepared& prepared);
  // Codes the page as the output wants it; `carried` says it kept its stream.
  Outcome CodeForOutput(DocPage& page, bool& carried) const;
  void Note(const Outcome& o);

  DocumentOutput dest_;
  std::vector<std::string> names_;
  std::size_t total_ = 0;
  std::size_t next_ = 0;
  std::vector<CcittTiffPage> container_;
  int code_ = kExitOk;
  std::string messages_;
};

// Writes the pages. Each page's damage is reported in the outcome (exit 3)
// but its rows are still written.
Outcome WriteDocument(std::vector<DocPage>& pages, const DocumentOutput& dest);

// Names of the files the output will be: one for a multi-page output
// without a pattern, else one a page.
std::vector<std::string> OutputNames(const DocumentOutput& dest, std::size_t pages);

struct PdfFaxImage;
// Why our decoder cannot read a PDF's CCITT image, or "".
std::string PdfDecodeProblem(const PdfFaxImage& image);
// The stream form a PDF image's DecodeParms name (EndOfLine false is taken
// only when the data has no EOL at all).
StreamForm PdfStreamForm(const PdfFaxImage& image);
// The stream form of a coded page.
StreamForm FormOfPage(const CcittTiffPage& page);

// Reads every page of `inputs` and writes them to `dest` (inputs that can be
// read only once, such as "-", are read whole first). Several pages to one
// picture name, or two pages to one name, are a usage error.
Outcome WriteInputs(const std::vector<std::string>& inputs, const InputOptions& in, const DocumentOutput& dest);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_DOCUMENT_H
