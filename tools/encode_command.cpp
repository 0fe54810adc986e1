// faxcodec encode: PBM, PNG or 1-bit TIFF to a raw stream or a CCITT TIFF.
#include <algorithm>
#include <cstdio>
#include <map>

#include "faxcodec/faxcodec.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/document.h"
#include "tools/fax_save.h"
#include "tools/help.h"
#include "tools/image_io.h"
#include "tools/output_file.h"
#include "tools/tiff_io.h"

namespace fax::cli {

namespace {

constexpr OptionDef kEncodeOptions[] = {
    {"coding", 0, true},     {"lsb", 0, false},     {"xres", 0, true},         {"yres", 0, true},
    {"output", 'o', true},   {"format", 0, true},   {"from-list", 0, true},    {"jobs", 'j', true},
    {"max-pixels", 0, true}, {"verbose", 'v', false}, {"help", 'h', false},
};

constexpr Resolution kDefaultFaxResolution{204, 196};

struct EncodeOptions {
  int format = 0;
  bool lsb_first = false;
  Resolution resolution;
  ImageLimits limits;
  bool verbose = false;
};

Outcome EncodeFile(const std::string& input, const std::string& output, bool as_tiff, const EncodeOptions& opt) {
  BilevelImage image;
  const Outcome read = ReadImage(input, opt.limits, image);
  if (!read.ok()) return Outcome::Fail(read.code, input + ": " + read.message);
  if (image.width > FAX_MAX_SAVE_WIDTH)
    return Outcome::Fail(kExitIo, input + ": " + std::to_string(image.width) +
                                      " pixels wide cannot be encoded: width must be 1 to " +
                                      std::to_string(FAX_MAX_SAVE_WIDTH));
  OutputFile out(output);
  if (!out.Create()) return Outcome::Fail(kExitIo, output + ": cannot create: " + out.error());
  int64_t bytes = 0;
  if (!as_tiff) {
    const Outcome saved = SaveRawStream(image, opt.format, opt.lsb_first, out.temp_path());
    if (!saved.ok()) return Outcome::Fail(saved.code, output + ": " + saved.message);
    bytes = FileSize(out.temp_path());
  } else {
    // The stream is coded into a scratch file beside the output, then
    // stored unchanged as the TIFF's one strip.
    ScratchFile raw(output);
    if (!raw.ok()) return Outcome::Fail(kExitIo, output + ": cannot create: " + raw.error());
    const Outcome saved = SaveRawStream(image, opt.format, opt.lsb_first, raw.path());
    if (!saved.ok()) return Outcome::Fail(saved.code, output + ": " + saved.message);
    CcittTiffPage page;
    page.format = opt.format;
    page.width = image.width;
    page.height = image.height;
    page.lsb_first = opt.lsb_first;
    page.resolution = opt.resolution.x ? opt.resolution : image.resolution.x ? image.resolution : kDefaultFaxResolution;
    page.rows_per_strip = static_cast<uint32_t>(image.height > 0 ? image.height : 1);
    page.segments.emplace_back();
    if (!ReadFileBytes(raw.path(), 0, -1, page.segments.back()))
      return Outcome::Fail(kExitIo, output + ": cannot read back the coded data: " + ErrnoText());
    bytes = static_cast<int64_t>(page.segments.back().size());
    if (opt.format != FAX_G4) page.eols_byte_aligned = EolsEndOnByteBoundary(page.segments.back(), opt.lsb_first);
    const Outcome written = WriteCcittTiff(out.temp_path(), page);
    if (!written.ok()) return Outcome::Fail(written.code, output + ": " + written.message);
  }
  if (!out.Commit()) return Outcome::Fail(kExitIo, output + ": cannot write: " + out.error());
  if (opt.verbose) {
    const char* name = opt.format == FAX_G3_1D ? "g3-1d" : opt.format == FAX_G3_2D ? "g3-2d" : "g4";
    std::printf("%s -> %s: %s%s, %d x %d, %lld bytes of coded data\n", input.c_str(), output.c_str(), name,
                opt.lsb_first ? " (lsb first)" : "", image.width, image.height, static_cast<long long>(bytes));
    std::fflush(stdout);
  }
  return Outcome::Ok();
}

bool IsTiffName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return ext == "tif" || ext == "tiff";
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
  const std::string* coding = args.Get("coding");
  if (!coding) return UsageError("encode", "--coding g3-1d|g3-2d|g4 is required");
  opt.format = ParseCoding(*coding);
  if (!opt.format) return UsageError("encode", "--coding must be g3-1d, g3-2d or g4 (not '" + *coding + "')");
  opt.lsb_first = args.Has("lsb");
  opt.verbose = args.Has("verbose");
  if (!ParseResolution(args, opt.resolution, error) || !ParseLimits(args, opt.limits, error))
    return UsageError("encode", error);
  bool folder_tiff = false;
  if (const std::string* v = args.Get("format")) {
    if (*v == "tif" || *v == "tiff")
      folder_tiff = true;
    else if (*v != "raw")
      return UsageError("encode", "--format must be raw or tif");
  }
  int jobs = 1;
  if (!ParseJobs(args, jobs, error)) return UsageError("encode", error);
  std::vector<std::string> inputs;
  if (!CollectInputs(args, inputs, error)) {
    std::fprintf(stderr, "faxcodec: %s\n", error.c_str());
    return kExitIo;
  }
  const std::string* output = args.Get("output");
  if (!output || output->empty()) return UsageError("encode", "-o OUTPUT is required");
  if (inputs.empty()) return UsageError("encode", "no input file");

  // One document: a PDF output, a page pattern, several inputs to one named
  // file, or an input of several pages (a multi-page TIFF).
  const bool folder_target = IsFolderTarget(*output);
  if (!folder_target) {
    const std::string first_name = ExpandPagePattern(*output, 1);
    const DocFormat doc_format = IsTiffName(first_name)                 ? DocFormat::kTiff
                                 : LowerExtension(first_name) == "pdf" ? DocFormat::kPdf
                                                                        : DocFormat::kRaw;
    const bool several = inputs.size() > 1 || args.Has("from-list");
    if (doc_format == DocFormat::kPdf || several || HasPagePattern(*output) || CountInputPages(inputs.front(), 0) > 1) {
      InputOptions in;
      in.limits = opt.limits;
      DocumentOutput dest;
      dest.path = *output;
      dest.format = doc_format;
      dest.coding = opt.format;
      dest.fill_order = opt.lsb_first ? FillOrder::kLsbFirst : FillOrder::kMsbFirst;
      dest.resolution = opt.resolution;
      dest.verbose = opt.verbose;
      return RunDocument("encode", inputs, in, dest);
    }
  }
  const bool batch = inputs.size() > 1 || args.Has("from-list") || folder_target;
  if (!batch) {
    const Outcome o = EncodeFile(inputs.front(), *output, IsTiffName(*output), opt);
    if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
    return o.code;
  }
  std::string folder = *output;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const Outcome made = EnsureFolder(folder);
  if (!made.ok()) {
    std::fprintf(stderr, "faxcodec: %s\n", made.message.c_str());
    return made.code;
  }
  const std::string ext = folder_tiff ? "tif" : opt.format == FAX_G4 ? "g4" : "g3";
  std::vector<BatchJob> list;
  std::map<std::string, std::string> taken;
  std::map<std::string, int> page_counts;
  for (const std::string& in : inputs) {
    const std::string out = folder + "/" + Stem(in) + "." + ext;
    // A multi-page input writes one file a page; every one of those names
    // must be free in the batch.
    const int pages = std::max(1, CountInputPages(in, 0));
    page_counts[in] = pages;
    for (int p = 1; p <= pages; ++p) {
      const std::string name = pages == 1 ? out : folder + "/" + Stem(in) + "-" + std::to_string(p) + "." + ext;
      auto [it, fresh] = taken.emplace(name, in);
      if (!fresh) return UsageError("encode", in + " and " + it->second + " would both be written to " + name);
    }
    list.push_back({in, out});
  }
  auto work = [&](const BatchJob& job) {
    if (page_counts.at(job.input) <= 1) return EncodeFile(job.input, job.output, folder_tiff, opt);
    std::vector<DocPage> pages;
    InputOptions in;
    in.limits = opt.limits;
    Outcome o = ReadInputPages(job.input, in, pages);
    if (!o.ok()) return o;
    DocumentOutput dest;
    dest.path = folder + "/" + Stem(job.input) + "-%d." + ext;
    dest.format = folder_tiff ? DocFormat::kTiff : DocFormat::kRaw;
    dest.coding = opt.format;
    dest.fill_order = opt.lsb_first ? FillOrder::kLsbFirst : FillOrder::kMsbFirst;
    dest.resolution = opt.resolution;
    dest.verbose = opt.verbose;
    return WriteDocument(pages, dest);
  };
  return RunBatch(list, jobs, work, "encoded");
}

}  // namespace fax::cli
