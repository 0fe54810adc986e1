// SPDX-License-Identifier: MIT
// faxcodec convert: any input (raw stream, CCITT TIFF, PDF, picture) to any
// output (raw, TIFF, PDF, PBM, PNG), one document from all the inputs'
// pages in order. A coded page whose coding is the one wanted is carried
// over bit for bit; others are decoded and coded again.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "commands.h"
#include "document.h"
#include "help.h"
#include "input_source.h"
#include "output_file.h"

namespace fax::cli {

namespace {

// Builds one document, or one file per page, from the pages of the inputs. ConvertCommand first
// turns the options into an InputOptions for reading and a DocumentOutput for writing, refusing
// what is wrong on the command line alone. Then, with the inputs made readable more than once, it
// classifies them, refuses options that none of them can use, and passes both structures to
// WriteInputs. The outcome of that second stage becomes the message and the exit code. This table
// drives ParseArgs and is handed out by ConvertOptionTable.
constexpr OptionDef kConvertOptions[] = {
    {"coding", 0, true},   {"input-coding", 0, true}, {"width", 0, true},   {"height", 0, true},
    {"offset", 0, true},   {"lsb", 0, false},         {"msb", 0, false},    {"black-is-zero", 0, false},
    {"xres", 0, true},     {"yres", 0, true},         {"output", 'o', true}, {"format", 0, true},
    {"page", 0, true},     {"max-pixels", 0, true},   {"verbose", 'v', false}, {"help", 'h', false},
    {"threshold", 0, true}, {"dither", 0, true},      {"fit-width", 0, true}, {"no-clobber", 0, false},
    // Raw inputs' stream forms, and damage in every coded input (as decode).
    {"input-byte-aligned", 0, false}, {"input-no-eol", 0, false}, {"damage", 0, true}, {"bad-rows", 0, true},
    {"max-bad-rows", 0, true},        {"all-blocks", 0, false},         {"jobs", 'j', true},
    // The output's stream form (as encode).
    {"byte-aligned", 0, false}, {"no-eol", 0, false}, {"k", 0, true}, {"rtc", 0, false}, {"no-rtc", 0, false},
};

// Options that apply to raw stream inputs only, and to coded inputs only.
constexpr const char* kRawInputOptions[] = {"input-coding", "width",        "height",       "offset",
                                            "lsb",          "msb",          "black-is-zero", "input-byte-aligned",
                                            "input-no-eol"};
// Kept apart from the raw-only names because TIFF and PDF inputs take these too: a TIFF alone
// accepts --damage but not --width.
constexpr const char* kCodedInputOptions[] = {"damage", "bad-rows", "max-bad-rows", "all-blocks"};

}  // namespace

// Nothing ties this text to the option table or to the ranges checked below, so a change to an
// option has to be made here as well.
const std::string_view kConvertHelp = R"(Usage: faxcodec convert [OPTIONS] INPUT... -o OUTPUT

Makes one document of every page of the inputs, in order. Inputs: raw
CCITT streams, CCITT TIFFs (every page), PDFs (every CCITT-coded image),
and pictures: PBM, PGM, PPM, PNG, JPEG and TIFF (1-bit, grey, RGB or
palette; every page). OUTPUT's extension picks the format:
.tif/.tiff (a multi-page CCITT TIFF), .pdf (one page per fax page), .g3,
.g4 or .raw (a raw stream), .pbm or .png. With %d in OUTPUT (page-%d.png,
page-%03d.g4) every page goes to its own file; raw, PBM and PNG outputs of
several pages need it. INPUT "-" is standard input (read whole first, as
pipes and FIFOs are), OUTPUT "-" standard output.

A coded page whose coding is the one wanted is carried over bit for bit
(a TIFF page of several strips is coded again for a raw or PDF output,
which hold one stream a page); every other page is decoded and coded.

  --coding g3-1d|g3-2d|g4   coding of a TIFF, PDF or raw output (g4); also
                            mh-rle|mh-rlew (MH rows without EOLs, each from
                            a byte or a 16-bit word)
  --format raw|tif|pdf|pbm|png
                            the output format when OUTPUT's name does not
                            say (such as "-", standard output)
  --page N                  only page N of each input
The output's stream form (as for encode; a coded page not in it is coded
again):
  --byte-aligned            every row starts on a byte boundary (PDF
                            EncodedByteAlign; not for a Group 4 TIFF)
  --no-eol                  Group 3 without EOLs (PDF EndOfLine false; not
                            in a TIFF)
  --k N                     g3-2d: a one-dimensional row every N rows (4)
  --rtc, --no-rtc           end a Group 3 page with RTC (the default with
                            EOLs) or with two EOLs
  (--k, --rtc and --no-rtc code every page again: a stream's K and its end
  are not in its tags)
Raw stream inputs (found by trial decodes when left out):
  --input-coding C, --width W, --height H, --offset N, --lsb, --msb,
  --black-is-zero           as decode's --coding, --width, ...; C may be
                            mh-rle or mh-rlew too
  --input-byte-aligned      every row starts on a byte boundary (PDF
                            EncodedByteAlign)
  --input-no-eol            Group 3 rows without EOLs (PDF EndOfLine false)
Damaged rows (every coded input, as for decode):
  --damage stop|resync      at a damaged row end the page, or (Group 3, the
                            default there) replace it and go on from the
                            next EOL; Group 4 always stops
  --bad-rows previous|white what replaces a damaged row (previous)
  --max-bad-rows N          give up after N damaged rows in a row
  --all-blocks              without --height, go on through Group 4 blocks
                            after an EOFB (else the page ends at EOFB or RTC)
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
  -j, --jobs N              the pages of each input decoded and coded side
                            by side, written in order (the number of cores)
  -v, --verbose             say what was done, one line a page
  -h, --help                this help
)";

// The first problem found is the one reported, and the checks that need no look at the inputs come
// first, so a wrong command line returns before an input is classified or a page written.
int ConvertCommand(std::span<const std::string> argv) {
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argv, kConvertOptions, args, error)) return UsageError("convert", error);
  // Tested ahead of the other checks so that --help works without an input or -o.
  if (args.Has("help")) {
    // fputs needs a terminating null, which a string_view does not promise; it is there because
    // the view covers a whole string literal.
    std::fputs(kConvertHelp.data(), stdout);
    return kExitOk;
  }
  InputOptions in;
  DocumentOutput dest;
  OutputForm out_form;
  // The chain stops at the first parser that fails, so `error` holds that parser's message. The
  // input's coding is read under its --input- names, which leaves --coding to ParseOutputForm.
  if (!ParseInputForm(args, kConvertInputForm, in.format, in.form, error) ||
      !ParseDamageHandling(args, in.damage, error) || !ParseOutputForm(args, out_form, error))
    return UsageError("convert", error);
  if (const std::string* v = args.Get("width")) {
    const auto n = ParseInteger(*v, 1, FAXCODEC_MAX_WIDTH);
    if (!n) return UsageError("convert", "width must be 1 to 32764 (not '" + *v + "')");
    in.width = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("height")) {
    // The limit is one below INT32_MAX, so 2147483647 itself is refused as a height.
    const auto n = ParseInteger(*v, 1, INT32_MAX - 1);
    if (!n) return UsageError("convert", "--height must be 1 to 2147483646 (not '" + *v + "')");
    in.height = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("offset")) {
    // Unlike width and height, 0 is a valid value here: the stream may begin at the first byte.
    const auto n = ParseInteger(*v, 0, INT32_MAX);
    if (!n) return UsageError("convert", "--offset must be 0 to 2147483647 (not '" + *v + "')");
    in.offset = static_cast<int32_t>(*n);
  }
  if (args.Has("lsb") && args.Has("msb")) return UsageError("convert", "--lsb and --msb contradict each other");
  if (args.Has("lsb")) in.fill_order = FillOrder::kLsbFirst;
  if (args.Has("msb")) in.fill_order = FillOrder::kMsbFirst;
  // When both coding and width are given without a bit order, most significant bit first is
  // assumed. "--input-coding g4 --width 1728" gets that order, while "--width 1728" alone leaves
  // it kUnknown.
  if (in.format && in.width && in.fill_order == FillOrder::kUnknown) in.fill_order = FillOrder::kMsbFirst;
  in.black_is_zero = args.Has("black-is-zero");
  if (!ParseResolution(args, in.resolution, error) || !ParseLimits(args, in.limits, error) ||
      !ParsePictureOptions(args, in.picture, error))
    return UsageError("convert", error);
  // The copy has to follow ParseLimits, or --max-pixels would not reach the picture inputs.
  in.picture.limits = in.limits;
  // Testing x is enough, since ParseResolution fills in a missing axis: --yres 98 alone arrives as
  // 204 x 98.
  if (in.resolution.x) in.picture.output_resolution = in.resolution;
  if (const std::string* v = args.Get("page")) {
    const auto n = ParseInteger(*v, 1, 65535);
    if (!n) return UsageError("convert", "--page must be 1 or more");
    in.page = static_cast<int>(*n);
  }
  dest.resolution = in.resolution;  // given, it is every output page's
  dest.verbose = args.Has("verbose");
  if (!ParseJobs(args, dest.jobs, error)) return UsageError("convert", error);
  const std::string* output = args.Get("output");
  // An option given with an empty value still counts as present, so emptiness is tested
  // separately.
  if (!output || output->empty()) return UsageError("convert", "-o OUTPUT is required");
  if (args.positional.empty()) return UsageError("convert", "no input file");
  dest.path = *output;
  // Expanded with page 1 so that the format is judged from a finished name: "page-%03d.g4" is
  // looked up as "page-001.g4". dest.path keeps the pattern itself.
  dest.format = DocFormatFromName(ExpandPagePattern(*output, 1));
  if (const std::string* v = args.Get("format")) {
    // An explicit --format wins over the extension, and an unknown one is an error instead of a
    // return to the name's format.
    dest.format = DocFormatFromName(*v);
    if (dest.format == DocFormat::kNone) return UsageError("convert", "--format must be raw, tif, pdf, pbm or png");
  }
  if (dest.format == DocFormat::kNone)
    return UsageError("convert", "cannot tell the format of " + *output +
                                     ": name it .g3, .g4, .tif, .pdf, .pbm or .png, or give --format");
  if (dest.format == DocFormat::kPbm || dest.format == DocFormat::kPng) {
    // These outputs hold pixels and no CCITT stream, so a coding option could have no effect; it
    // is refused instead of ignored.
    for (const char* name : {"coding", "byte-aligned", "no-eol", "k", "rtc", "no-rtc"})
      if (args.Has(name))
        return UsageError("convert", std::string("--") + name + " applies to coded outputs (raw, tif, pdf), not to ." +
                                         DocFormatName(dest.format));
  } else {
    // Copied for raw, TIFF and PDF outputs; for PBM and PNG these fields of `dest` keep their
    // defaults.
    dest.coding = out_form.format;
    dest.form = out_form.form;
    dest.form_given = out_form.form_given;
    dest.recode = out_form.recode;
    // ParseOutputForm checks the form against the coding without knowing the file format; this
    // adds that side, such as Group 3 without EOLs, which the help rules out for a TIFF. An empty
    // string means the form fits.
    const std::string unfit = OutputFormProblem(dest.format, dest.coding, dest.form);
    if (!unfit.empty()) return UsageError("convert", unfit);
  }
  // Set ahead of WriteInputs, so that --no-clobber is in force before the first output is written.
  SetOutputPolicy({args.Has("no-clobber")});
  // Standard input can be read through once, so a second "-" would have nothing left to read.
  if (std::count(args.positional.begin(), args.positional.end(), "-") > 1)
    return UsageError("convert", "standard input (-) can be given once");
  if (*output == "-") ReserveStdoutForData();
  // Inputs that can be read once ("-", FIFOs) are copied before they are
  // looked at, so that judging them leaves every byte for the reading.
  const Outcome o = WithReadableInputs(args.positional, [&](const std::vector<std::string>& paths) {
    // An option that no input uses is a mistake, not something to ignore.
    bool any_raw = false, any_paged = false, any_picture = false;
    // The flags gather over the whole list, so an option is accepted as soon as one input can use
    // it: a PNG and a raw stream together may take both --threshold and --width.
    for (const std::string& path : paths) {
      const InputKind kind = ClassifyInput(path);
      // An input that cannot be opened may be of any kind: it fails as
      // "cannot open" when read, not as an option that does not apply.
      if (kind == InputKind::kUnreadable) any_raw = any_paged = any_picture = true;
      any_raw |= kind == InputKind::kRaw;
      any_paged |= kind == InputKind::kTiff || kind == InputKind::kPdf;
      // A TIFF may hold pictures as well as fax pages.
      any_picture |= kind == InputKind::kPicture || kind == InputKind::kTiff;
    }
    // The failures below carry kExitUsage, which sends them through UsageError after the call, in
    // the same form as the earlier checks.
    if (!any_picture)
      for (const char* name : {"threshold", "dither", "fit-width"})
        if (args.Has(name))
          return Outcome::Fail(kExitUsage, std::string("--") + name + " applies to picture inputs, and none is given");
    if (!any_raw)
      for (const char* name : kRawInputOptions)
        if (args.Has(name))
          return Outcome::Fail(kExitUsage,
                               std::string("--") + name + " applies to raw stream inputs, and none is given");
    // A PNG alone with --damage is refused here. A TIFF passes even if it holds nothing but
    // pictures, because any_paged goes by the kind of file and not by its pages.
    if (!any_raw && !any_paged)
      for (const char* name : kCodedInputOptions)
        if (args.Has(name))
          return Outcome::Fail(kExitUsage, std::string("--") + name +
                                               " applies to coded inputs (raw streams, TIFF, PDF), and none is given");
    // One TIFF or PDF among the inputs is enough for --page to be accepted, even with a raw stream
    // beside it.
    if (!any_paged && args.Has("page"))
      return Outcome::Fail(kExitUsage, "--page applies to TIFF and PDF inputs, and none is given");
    // Uses `paths`, not args.positional: these are the names under which one-time inputs can be
    // read again after ClassifyInput has looked at them.
    return WriteInputs(paths, in, dest);
  });
  if (o.code == kExitUsage) return UsageError("convert", o.message);
  // The test is on the message and not on the code, so a message that comes with a successful
  // outcome is printed too.
  if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
  return o.code;
}

// The span points into the constexpr array, which has static storage, so it stays valid for the
// whole run and nothing is copied.
std::span<const OptionDef> ConvertOptionTable() { return kConvertOptions; }

}  // namespace fax::cli
