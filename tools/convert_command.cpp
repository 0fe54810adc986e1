// faxcodec convert: any input (raw stream, CCITT TIFF, PDF, picture) to any
// output (raw, TIFF, PDF, PBM, PNG), one document from all the inputs'
// pages in order. A coded page whose coding is the one wanted is carried
// over bit for bit; others are decoded and coded again.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "faxcodec/faxcodec.h"
#include "tools/commands.h"
#include "tools/document.h"
#include "tools/help.h"
#include "tools/input_source.h"
#include "tools/output_file.h"

namespace fax::cli {

namespace {

constexpr OptionDef kConvertOptions[] = {
    {"coding", 0, true},   {"input-coding", 0, true}, {"width", 0, true},   {"height", 0, true},
    {"offset", 0, true},   {"lsb", 0, false},         {"msb", 0, false},    {"black-is-zero", 0, false},
    {"xres", 0, true},     {"yres", 0, true},         {"output", 'o', true}, {"format", 0, true},
    {"page", 0, true},     {"max-pixels", 0, true},   {"verbose", 'v', false}, {"help", 'h', false},
    {"threshold", 0, true}, {"dither", 0, true},      {"fit-width", 0, true}, {"no-clobber", 0, false},
};

}  // namespace

const std::string_view kConvertHelp = R"(Usage: faxcodec convert [OPTIONS] INPUT... -o OUTPUT

Makes one document of every page of the inputs, in order. Inputs: raw
CCITT streams, CCITT TIFFs (every page), PDFs (every CCITT-coded image),
and pictures: PBM, PGM, PPM, PNG, JPEG and TIFF (1-bit, grey, RGB or
palette; every page). OUTPUT's extension picks the format:
.tif/.tiff (a multi-page CCITT TIFF), .pdf (one page per fax page), .g3,
.g4 or .raw (a raw stream), .pbm or .png. With %d in OUTPUT (page-%d.png,
page-%03d.g4) every page goes to its own file; raw, PBM and PNG outputs of
several pages need it.

A coded page whose coding is the one wanted is carried over bit for bit
(a TIFF page of several strips is coded again for a raw or PDF output,
which hold one stream a page); every other page is decoded and coded.

  --coding g3-1d|g3-2d|g4   coding of a TIFF, PDF or raw output (g4)
  --format raw|tif|pdf|pbm|png
                            the output format when OUTPUT's name does not say
  --page N                  only page N of each input
Raw stream inputs (found by trial decodes when left out):
  --input-coding C, --width W, --height H, --offset N, --lsb, --msb,
  --black-is-zero
Picture inputs (as for encode):
  --threshold N             grey below N (0 to 255) is black (128)
  --dither floyd-steinberg|none
                            error diffusion of grey (the default for grey and
                            colour pictures) or the plain threshold
  --fit-width W             scale each picture to W pixels a row
Other:
  --no-clobber              never replace an existing output (exit 2)
  --xres DPI, --yres DPI    resolution of every output page (else each
                            page's own; 204 x 196 for pages that record none)
  --max-pixels N            refuse pages of more than N pixels (2147483648)
  -v, --verbose             say what was done, one line a page
  -h, --help                this help
)";

Outcome WriteInputs(const std::vector<std::string>& inputs, const InputOptions& in, const DocumentOutput& dest) {
  // Inputs that can be read only once are copied first (all of them: the
  // pages are counted before any is read).
  return WithReadableInputs(inputs, [&](const std::vector<std::string>& paths) {
    // Counted first, so that every name is known (and checked) before any is
    // written; then input by input, so that one input's pages are held at a time.
    std::size_t total = 0;
    for (const std::string& path : paths)
      total += in.force_raw ? 1 : static_cast<std::size_t>(std::max(1, CountInputPages(path, in.page)));
    DocumentWriter writer(dest, total);
    const Outcome checked = writer.Check();
    if (!checked.ok()) return checked;
    for (const std::string& path : paths) {
      std::vector<DocPage> pages;
      Outcome o = ReadInputPages(path, in, pages);
      for (std::size_t i = 0; o.ok() && i < pages.size(); ++i) o = writer.Add(pages[i]);
      if (!o.ok()) return o;
    }
    return writer.Finish();
  });
}

// The pages of `inputs` written to `dest`; shared by convert and by decode
// and encode when they make multi-page documents or read PDFs.
int RunDocument(const char* command, const std::vector<std::string>& inputs, const InputOptions& in,
                DocumentOutput dest) {
  const Outcome o = WriteInputs(inputs, in, dest);
  if (o.code == kExitUsage) return UsageError(command, o.message);
  if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
  return o.code;
}

int ConvertCommand(std::span<const std::string> argv) {
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argv, kConvertOptions, args, error)) return UsageError("convert", error);
  if (args.Has("help")) {
    std::fputs(kConvertHelp.data(), stdout);
    return kExitOk;
  }
  InputOptions in;
  DocumentOutput dest;
  if (const std::string* v = args.Get("coding")) {
    dest.coding = ParseCoding(*v);
    if (!dest.coding) return UsageError("convert", "--coding must be g3-1d, g3-2d or g4 (not '" + *v + "')");
  }
  if (const std::string* v = args.Get("input-coding")) {
    in.format = ParseCoding(*v);
    if (!in.format) return UsageError("convert", "--input-coding must be g3-1d, g3-2d or g4 (not '" + *v + "')");
  }
  if (const std::string* v = args.Get("width")) {
    const auto n = ParseInteger(*v, 1, FAX_MAX_LOAD_WIDTH);
    if (!n) return UsageError("convert", "width must be 1 to 32764 (not '" + *v + "')");
    in.width = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("height")) {
    const auto n = ParseInteger(*v, 1, INT32_MAX - 1);
    if (!n) return UsageError("convert", "--height must be 1 to 2147483646 (not '" + *v + "')");
    in.height = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("offset")) {
    const auto n = ParseInteger(*v, 0, INT32_MAX);
    if (!n) return UsageError("convert", "--offset must be 0 to 2147483647 (not '" + *v + "')");
    in.offset = static_cast<int32_t>(*n);
  }
  if (args.Has("lsb") && args.Has("msb")) return UsageError("convert", "--lsb and --msb contradict each other");
  if (args.Has("lsb")) in.fill_order = FillOrder::kLsbFirst;
  if (args.Has("msb")) in.fill_order = FillOrder::kMsbFirst;
  if (in.format && in.width && in.fill_order == FillOrder::kUnknown) in.fill_order = FillOrder::kMsbFirst;
  in.black_is_zero = args.Has("black-is-zero");
  if (!ParseResolution(args, in.resolution, error) || !ParseLimits(args, in.limits, error) ||
      !ParsePictureOptions(args, in.picture, error))
    return UsageError("convert", error);
  in.picture.limits = in.limits;
  if (in.resolution.x) in.picture.output_resolution = in.resolution;
  if (const std::string* v = args.Get("page")) {
    const auto n = ParseInteger(*v, 1, 65535);
    if (!n) return UsageError("convert", "--page must be 1 or more");
    in.page = static_cast<int>(*n);
  }
  dest.resolution = in.resolution;  // given, it is every output page's
  dest.verbose = args.Has("verbose");
  const std::string* output = args.Get("output");
  if (!output || output->empty()) return UsageError("convert", "-o OUTPUT is required");
  if (args.positional.empty()) return UsageError("convert", "no input file");
  dest.path = *output;
  dest.format = DocFormatFromName(ExpandPagePattern(*output, 1));
  if (const std::string* v = args.Get("format")) {
    dest.format = DocFormatFromName(*v);
    if (dest.format == DocFormat::kNone) return UsageError("convert", "--format must be raw, tif, pdf, pbm or png");
  }
  if (dest.format == DocFormat::kNone)
    return UsageError("convert", "cannot tell the format of " + *output +
                                     ": name it .g3, .g4, .tif, .pdf, .pbm or .png, or give --format");
  if ((dest.format == DocFormat::kPbm || dest.format == DocFormat::kPng) && dest.coding)
    return UsageError("convert", "--coding applies to coded outputs (raw, tif, pdf), not to ." +
                                     std::string(DocFormatName(dest.format)));
  if (!dest.coding && dest.format != DocFormat::kPbm && dest.format != DocFormat::kPng) dest.coding = FAX_G4;
  SetOutputPolicy({args.Has("no-clobber")});
  // An option that no input uses is a mistake, not something to ignore.
  bool any_raw = false, any_paged = false, any_picture = false;
  for (const std::string& input : args.positional) {
    const InputKind kind = ClassifyInput(input);
    any_raw |= kind == InputKind::kRaw;
    any_paged |= kind == InputKind::kTiff || kind == InputKind::kPdf;
    // A TIFF may hold pictures as well as fax pages.
    any_picture |= kind == InputKind::kPicture || kind == InputKind::kTiff;
  }
  if (!any_picture)
    for (const char* name : {"threshold", "dither", "fit-width"})
      if (args.Has(name))
        return UsageError("convert", std::string("--") + name + " applies to picture inputs, and none is given");
  if (!any_raw)
    for (const char* name : {"input-coding", "width", "height", "offset", "lsb", "msb", "black-is-zero"})
      if (args.Has(name))
        return UsageError("convert", std::string("--") + name + " applies to raw stream inputs, and none is given");
  if (!any_paged && args.Has("page"))
    return UsageError("convert", "--page applies to TIFF and PDF inputs, and none is given");
  return RunDocument("convert", args.positional, in, dest);
}

std::span<const OptionDef> ConvertOptionTable() { return kConvertOptions; }

}  // namespace fax::cli
