// SPDX-License-Identifier: MIT
// faxcodec encode: pictures (PBM, PGM, PPM, PNG, JPEG, TIFF, every page) to
// raw streams, CCITT TIFFs or PDFs.
#include <algorithm>
#include <cstdio>
#include <map>

#include "faxcodec/faxcodec.h"
#include "batch.h"
#include "commands.h"
#include "document.h"
#include "page_tasks.h"
#include "fax_save.h"
#include "help.h"
#include "image_io.h"
#include "input_source.h"
#include "output_file.h"
#include "raw_probe.h"
#include "tiff_io.h"

namespace fax::cli {

namespace {

constexpr OptionDef kEncodeOptions[] = {
    {"coding", 0, true},     {"lsb", 0, false},     {"xres", 0, true},         {"yres", 0, true},
    {"output", 'o', true},   {"format", 0, true},   {"from-list", 0, true},    {"jobs", 'j', true},
    {"max-pixels", 0, true}, {"verbose", 'v', false}, {"help", 'h', false},
    {"threshold", 0, true},  {"dither", 0, true},   {"fit-width", 0, true},    {"no-clobber", 0, false},
    {"byte-aligned", 0, false}, {"no-eol", 0, false}, {"k", 0, true},          {"rtc", 0, false},
    {"no-rtc", 0, false},
};

constexpr Resolution kDefaultFaxResolution{204, 196};

struct EncodeOptions {
  int format = 0;
  EncodeForm form;
  bool form_given = false;  // see OutputForm
  bool recode = false;
  bool lsb_first = false;
  Resolution resolution;
  ImageLimits limits;
  PictureOptions picture;  // its limits are `limits`
  bool verbose = false;
  int page_jobs = 1;  // the pages of one input coded side by side
};

Outcome EncodeFile(const std::string& input, const std::string& output, bool as_tiff, const EncodeOptions& opt) {
  BilevelImage image;
  const Outcome read = ReadImage(input, opt.picture, image);
  if (!read.ok()) return Outcome::Fail(read.code, input + ": " + read.message);
  if (image.width > FAX_MAX_SAVE_WIDTH)
    return Outcome::Fail(kExitIo, input + ": " + std::to_string(image.width) +
                                      " pixels wide cannot be encoded: width must be 1 to " +
                                      std::to_string(FAX_MAX_SAVE_WIDTH));
  std::vector<uint8_t> coded;
  const Outcome saved = CodeStream(image, opt.format, opt.lsb_first, coded, opt.form);
  if (!saved.ok()) return Outcome::Fail(saved.code, output + ": " + saved.message);
  const int64_t bytes = static_cast<int64_t>(coded.size());
  OutputFile out(output);
  if (!out.Create()) return Outcome::Fail(kExitIo, output + ": cannot create: " + out.error());
  if (!as_tiff) {
    std::FILE* stream = out.Stream();
    if (!stream) return Outcome::Fail(kExitIo, output + ": cannot create: " + out.error());
    if (!coded.empty() && std::fwrite(coded.data(), 1, coded.size(), stream) != coded.size())
      return Outcome::Fail(kExitIo, output + ": cannot write: " + ErrnoText());
  } else {
    // The stream is stored unchanged as the TIFF's one strip.
    CcittTiffPage page;
    page.format = opt.format;
    page.width = image.width;
    page.height = image.height;
    page.lsb_first = opt.lsb_first;
    page.resolution = opt.resolution.x ? opt.resolution : image.resolution.x ? image.resolution : kDefaultFaxResolution;
    page.rows_per_strip = static_cast<uint32_t>(image.height > 0 ? image.height : 1);
    page.rle_compression = opt.form.rle == FAXCODEC_MH_RLE ? 2 : opt.form.rle == FAXCODEC_MH_RLEW ? 32771 : 0;
    if (opt.format != FAX_G4 && page.rle_compression == 0)
      page.eols_byte_aligned = EolsEndOnByteBoundary(coded, opt.lsb_first);
    page.segments.push_back(std::move(coded));
    const Outcome written = WriteCcittTiff(out.temp_path(), page);
    if (!written.ok()) return Outcome::Fail(written.code, output + ": " + written.message);
  }
  if (!out.Commit()) return Outcome::Fail(kExitIo, output + ": cannot write: " + out.error());
  if (opt.verbose) {
    const char* name = opt.form.rle ? faxcodec_coding_name(opt.form.rle) : CodingName(opt.format);
    std::printf("%s -> %s: %s%s, %d x %d, %lld bytes of coded data\n", DisplayName(input).c_str(), output.c_str(), name,
                opt.lsb_first ? " (lsb first)" : "", image.width, image.height, static_cast<long long>(bytes));
    std::fflush(stdout);
  }
  return Outcome::Ok();
}

bool IsTiffName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == "tif" || ext == "tiff";
}

// The pages of `input` as a document: every page of a multi-page TIFF, one
// file a page under a pattern, or one multi-page TIFF or PDF.
Outcome EncodeDocument(const std::vector<std::string>& inputs, const std::string& output, DocFormat format,
                       const EncodeOptions& opt) {
  InputOptions in;
  in.limits = opt.limits;
  in.picture = opt.picture;
  DocumentOutput dest;
  dest.path = output;
  dest.format = format;
  dest.coding = opt.format;
  dest.form = opt.form;
  dest.form_given = opt.form_given;
  dest.recode = opt.recode;
  dest.fill_order = opt.lsb_first ? FillOrder::kLsbFirst : FillOrder::kMsbFirst;
  dest.resolution = opt.resolution;
  dest.verbose = opt.verbose;
  dest.jobs = opt.page_jobs;
  return WriteInputs(inputs, in, dest);
}

// True when `input` is a TIFF with a CCITT-coded page: such a page is
// decoded by our own decoder, which reports its damage, never read as a
// picture through libtiff, which would paper over a cut strip.
bool HasCcittPage(const std::string& input) {
  if (SniffFile(input) != FileKind::kTiff) return false;
  std::vector<TiffDirectory> pages;
  if (!ReadTiffDirectories(input, pages).ok()) return false;
  return std::any_of(pages.begin(), pages.end(), [](const TiffDirectory& d) { return d.Format() != 0; });
}

// One input to one output name: a document when the output is a PDF or a
// page pattern, the input has several pages or a CCITT page; else one coded
// page.
Outcome EncodeOne(const std::string& input, const std::string& output, DocFormat format, const EncodeOptions& opt) {
  if (format == DocFormat::kPdf || HasPagePattern(output) || CountInputPages(input, 0) > 1 || HasCcittPage(input))
    return EncodeDocument({input}, output, format, opt);
  return EncodeFile(input, output, format == DocFormat::kTiff, opt);
}

// The int a command returns for `o`, its message printed.
int Report(const Outcome& o) {
  if (o.code == kExitUsage) return UsageError("encode", o.message);
  if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
  return o.code;
}

}  // namespace

int EncodeCommand(std::span<const std::string> argv) {
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argv, kEncodeOptions, args, error)) return UsageError("encode", error);
  if (args.Has("help")) {
    std::fputs(kEncodeHelp.data(), stdout);
    return kExitOk;
  }
  EncodeOptions opt;
  // --format names the outputs in a folder, or an output whose name does not say.
  DocFormat format_flag = DocFormat::kNone;
  if (const std::string* v = args.Get("format")) {
    const std::string f = LowerCase(*v);
    format_flag = f == "tif" || f == "tiff" ? DocFormat::kTiff
                  : f == "pdf"              ? DocFormat::kPdf
                  : f == "raw"              ? DocFormat::kRaw
                                            : DocFormat::kNone;
    if (format_flag == DocFormat::kNone) return UsageError("encode", "--format must be raw, tif or pdf");
  }
  const std::string* output_name = args.Get("output");
  DocFormat out_format = format_flag;
  if (out_format == DocFormat::kNone && output_name) {
    const std::string first_name = ExpandPagePattern(*output_name, 1);
    out_format = IsTiffName(first_name)                 ? DocFormat::kTiff
                 : LowerExtension(first_name) == "pdf" ? DocFormat::kPdf
                                                        : DocFormat::kRaw;
  }
  // A TIFF or a PDF holds its coding in its tags or parameters, so it needs
  // no --coding.
  const bool tagged_out = out_format == DocFormat::kTiff || out_format == DocFormat::kPdf;
  // A raw output named for its coding (page.g4, page.mr, page.g3-2d)
  // needs no --coding either.
  ParsedArgs named = args;
  if (!args.Get("coding") && !tagged_out && output_name) {
    const std::string ext = LowerExtension(ExpandPagePattern(*output_name, 1));
    if (faxcodec_coding_from_name(ext.c_str()) != 0) named.values["coding"] = ext;
  }
  const std::string* coding = named.Get("coding");
  if (!coding && !tagged_out)
    return UsageError("encode", "--coding g3-1d|g3-2d|g4 is required (or an output named .tif, .pdf or for its coding)");
  OutputForm coded;
  if (!ParseOutputForm(named, coded, error)) return UsageError("encode", error);
  opt.format = coded.format;
  opt.form = coded.form;
  opt.form_given = coded.form_given;
  opt.recode = coded.recode;
  opt.lsb_first = args.Has("lsb");
  opt.verbose = args.Has("verbose");
  if (!ParseResolution(args, opt.resolution, error) || !ParseLimits(args, opt.limits, error) ||
      !ParsePictureOptions(args, opt.picture, error))
    return UsageError("encode", error);
  opt.picture.limits = opt.limits;
  if (opt.resolution.x) opt.picture.output_resolution = opt.resolution;
  // A raw stream records no resolution: --xres and --yres only shape the
  // page there, through --fit-width.
  if (!tagged_out && !args.Has("fit-width"))
    for (const char* name : {"xres", "yres"})
      if (args.Has(name))
        return UsageError("encode", std::string("--") + name +
                                        " applies to a TIFF or PDF output or with --fit-width, not to a raw stream");
  int jobs = 1;
  if (!ParseJobs(args, jobs, error)) return UsageError("encode", error);
  opt.page_jobs = jobs;
  std::vector<std::string> inputs;
  if (!CollectInputs(args, inputs, error)) {
    std::fprintf(stderr, "faxcodec: %s\n", error.c_str());
    return kExitIo;
  }
  const std::string* output = args.Get("output");
  if (!output || output->empty()) return UsageError("encode", "-o OUTPUT is required");
  if (inputs.empty()) return UsageError("encode", "no input file");
  SetOutputPolicy({args.Has("no-clobber")});
  if (*output == "-") ReserveStdoutForData();
  const std::string unfit = OutputFormProblem(out_format, opt.format, opt.form);
  if (!unfit.empty()) return UsageError("encode", unfit);

  // One document: several inputs to one named file (a multi-page TIFF or
  // PDF, or a page pattern). A name without a format's extension ("-" too)
  // stays a batch folder, as before.
  const bool folder_target = IsFolderTarget(*output);
  const bool several = inputs.size() > 1 || args.Has("from-list");
  const bool named_format = DocFormatFromName(ExpandPagePattern(*output, 1)) != DocFormat::kNone;
  if (!folder_target && several && (named_format || HasPagePattern(*output)))
    return Report(EncodeDocument(inputs, *output, out_format, opt));
  const bool batch = several || folder_target;
  if (batch && *output == "-") return UsageError("encode", "-o - (standard output) takes one input");
  if (!batch)
    return Report(WithReadableInput(
        inputs.front(), [&](const std::string& path) { return EncodeOne(path, *output, out_format, opt); }));

  std::string folder = *output;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const Outcome made = EnsureFolder(folder);
  if (!made.ok()) {
    std::fprintf(stderr, "faxcodec: %s\n", made.message.c_str());
    return made.code;
  }
  const DocFormat folder_format = format_flag == DocFormat::kNone ? DocFormat::kRaw : format_flag;
  const std::string ext = folder_format == DocFormat::kTiff  ? "tif"
                          : folder_format == DocFormat::kPdf ? "pdf"
                          : opt.format == FAX_G4             ? "g4"
                                                             : "g3";
  std::vector<BatchJob> list;
  std::map<std::string, std::string> taken;
  for (const std::string& in : inputs) {
    const std::string out = folder + "/" + Stem(in) + "." + ext;
    // A multi-page input writes one file a page (a PDF holds them all);
    // every one of those names must be free in the batch. An input read
    // once, like a FIFO, counts as one page: counting would use it up.
    const int pages =
        folder_format == DocFormat::kPdf || !IsRegularFile(in) ? 1 : std::max(1, CountInputPages(in, 0));
    for (int p = 1; p <= pages; ++p) {
      const std::string name = pages == 1 ? out : folder + "/" + Stem(in) + "-" + std::to_string(p) + "." + ext;
      auto [it, fresh] = taken.emplace(name, in);
      if (!fresh) return UsageError("encode", in + " and " + it->second + " would both be written to " + name);
    }
    list.push_back({in, out});
  }
  auto work = [&](const BatchJob& job) {
    return WithReadableInput(job.input, [&](const std::string& path) {
      if (folder_format == DocFormat::kPdf) return EncodeDocument({path}, job.output, folder_format, opt);
      if (CountInputPages(path, 0) > 1)
        return EncodeDocument({path}, folder + "/" + Stem(job.input) + "-%d." + ext, folder_format, opt);
      if (HasCcittPage(path)) return EncodeDocument({path}, job.output, folder_format, opt);
      return EncodeFile(path, job.output, folder_format == DocFormat::kTiff, opt);
    });
  };
  // The files spread over the jobs, and the pages of each over the jobs
  // the files leave idle.
  opt.page_jobs = PageThreads(jobs, list.size());
  return RunBatch(list, jobs, work, "encoded", opt.verbose);
}

std::span<const OptionDef> EncodeOptionTable() { return kEncodeOptions; }

}  // namespace fax::cli
