// faxcodec encode: PBM, PNG or 1-bit TIFF to a raw stream or a CCITT TIFF.
#include <cstdio>
#include <map>

#include "faxcodec/faxcodec.h"
#include "batch.h"
#include "commands.h"
#include "fax_save.h"
#include "help.h"
#include "image_io.h"
#include "output_file.h"
#include "tiff_io.h"

namespace fax::cli {

namespace {

constexpr OptionDef kEncodeOptions[] = {
    {"coding", 0, true},     {"lsb", 0, false},     {"xres", 0, true},         {"yres", 0, true},
    {"output", 'o', true},   {"format", 0, true},   {"from-list", 0, true},    {"jobs", 'j', true},
    {"max-pixels", 0, true}, {"verbose", 'v', false}, {"help", 'h', false},
    {"byte-aligned", 0, false}, {"no-eol", 0, false}, {"k", 0, true}, {"rtc", 0, false}, {"no-rtc", 0, false},
};

constexpr Resolution kDefaultFaxResolution{204, 196};

struct EncodeOptions {
  int format = 0;
  const char* coding_name = "";
  uint32_t save_flags = 0;  // the stream form (FAX_SAVE_*), beyond the fill order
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
    const Outcome saved = SaveRawStream(image, opt.format, opt.lsb_first, out.temp_path(), opt.save_flags);
    if (!saved.ok()) return Outcome::Fail(saved.code, output + ": " + saved.message);
    bytes = FileSize(out.temp_path());
  } else {
    // The stream is coded into a scratch file beside the output, then
    // stored unchanged as the TIFF's one strip.
    ScratchFile raw(output);
    if (!raw.ok()) return Outcome::Fail(kExitIo, output + ": cannot create: " + raw.error());
    const Outcome saved = SaveRawStream(image, opt.format, opt.lsb_first, raw.path(), opt.save_flags);
    if (!saved.ok()) return Outcome::Fail(saved.code, output + ": " + saved.message);
    CcittTiffPage page;
    page.format = opt.format;
    page.width = image.width;
    page.height = image.height;
    page.lsb_first = opt.lsb_first;
    if (opt.save_flags & FAX_SAVE_MH_RLEW)
      page.rle_compression = 32771;
    else if (opt.save_flags & FAX_SAVE_MH_RLE)
      page.rle_compression = 2;
    page.resolution = opt.resolution.x ? opt.resolution : image.resolution.x ? image.resolution : kDefaultFaxResolution;
    page.rows_per_strip = static_cast<uint32_t>(image.height > 0 ? image.height : 1);
    page.segments.emplace_back();
    if (!ReadFileBytes(raw.path(), 0, -1, page.segments.back()))
      return Outcome::Fail(kExitIo, output + ": cannot read back the coded data: " + ErrnoText());
    bytes = static_cast<int64_t>(page.segments.back().size());
    if (opt.format != FAX_G4 && page.rle_compression == 0) page.eols_byte_aligned = EolsEndOnByteBoundary(page.segments.back(), opt.lsb_first);
    const Outcome written = WriteCcittTiff(out.temp_path(), page);
    if (!written.ok()) return Outcome::Fail(written.code, output + ": " + written.message);
  }
  if (!out.Commit()) return Outcome::Fail(kExitIo, output + ": cannot write: " + out.error());
  if (opt.verbose) {
    std::printf("%s -> %s: %s%s, %d x %d, %lld bytes of coded data\n", input.c_str(), output.c_str(), opt.coding_name,
                opt.lsb_first ? " (lsb first)" : "", image.width, image.height, static_cast<long long>(bytes));
    std::fflush(stdout);
  }
  return Outcome::Ok();
}

// TIFF says what a CCITT strip is with Compression, T4Options and T6Options;
// these forms have no name there.
Outcome FitsTiff(const EncodeOptions& opt) {
  if (opt.save_flags & FAX_SAVE_NO_EOL) return Outcome::Fail(kExitUsage, "--no-eol cannot be stored in a TIFF (T.4 there has EOLs)");
  if ((opt.save_flags & FAX_SAVE_BYTE_ALIGN) && opt.format == FAX_G4)
    return Outcome::Fail(kExitUsage, "--byte-aligned Group 4 cannot be stored in a TIFF (T6Options has no such bit)");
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
  if (*coding == "mh-rle" || *coding == "mh-rlew") {
    opt.format = FAX_G3_1D;
    opt.save_flags |= *coding == "mh-rle" ? FAX_SAVE_MH_RLE : FAX_SAVE_MH_RLEW;
  } else {
    opt.format = ParseCoding(*coding);
  }
  if (!opt.format)
    return UsageError("encode", "--coding must be g3-1d, g3-2d, g4, mh-rle or mh-rlew (not '" + *coding + "')");
  opt.coding_name = (opt.save_flags & FAX_SAVE_MH_RLEW) ? "mh-rlew"
                    : (opt.save_flags & FAX_SAVE_MH_RLE) ? "mh-rle"
                    : opt.format == FAX_G3_1D            ? "g3-1d"
                    : opt.format == FAX_G3_2D            ? "g3-2d"
                                                         : "g4";
  const bool mh_rle = (opt.save_flags & (FAX_SAVE_MH_RLE | FAX_SAVE_MH_RLEW)) != 0;
  const bool group3 = opt.format != FAX_G4 && !mh_rle;
  if (args.Has("rtc") && args.Has("no-rtc")) return UsageError("encode", "--rtc and --no-rtc contradict each other");
  if ((args.Has("rtc") || args.Has("no-eol")) && !group3)
    return UsageError("encode", std::string(args.Has("rtc") ? "--rtc" : "--no-eol") + " needs --coding g3-1d or g3-2d");
  if (args.Has("byte-aligned") && mh_rle) return UsageError("encode", "--byte-aligned: MH-RLE rows are aligned already");
  if (args.Has("no-eol")) opt.save_flags |= FAX_SAVE_NO_EOL;
  if (args.Has("byte-aligned")) opt.save_flags |= FAX_SAVE_BYTE_ALIGN;
  // A Group 3 page with EOLs ends with RTC unless asked otherwise; without
  // EOLs only when asked.
  if (group3 && (args.Has("rtc") || (!args.Has("no-rtc") && !args.Has("no-eol")))) opt.save_flags |= FAX_SAVE_RTC;
  if (const std::string* v = args.Get("k")) {
    if (opt.format != FAX_G3_2D) return UsageError("encode", "--k needs --coding g3-2d");
    const auto k = ParseInteger(*v, 1, 255);
    if (!k) return UsageError("encode", "--k must be 1 to 255 (not '" + *v + "')");
    opt.save_flags |= FAX_SAVE_K(*k);
  }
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

  if (!IsFolderTarget(*output) && IsTiffName(*output)) {
    const Outcome fits = FitsTiff(opt);
    if (!fits.ok()) return UsageError("encode", fits.message);
  }
  const bool batch = inputs.size() > 1 || args.Has("from-list") || IsFolderTarget(*output);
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
  if (folder_tiff || IsTiffName(*output)) {
    const Outcome fits = FitsTiff(opt);
    if (!fits.ok()) return UsageError("encode", fits.message);
  }
  const std::string ext = folder_tiff ? "tif" : opt.format == FAX_G4 ? "g4" : "g3";
  std::vector<BatchJob> list;
  std::map<std::string, std::string> taken;
  for (const std::string& in : inputs) {
    const std::string out = folder + "/" + Stem(in) + "." + ext;
    auto [it, fresh] = taken.emplace(out, in);
    if (!fresh) return UsageError("encode", in + " and " + it->second + " would both be written to " + out);
    list.push_back({in, out});
  }
  return RunBatch(list, jobs, [&](const BatchJob& job) { return EncodeFile(job.input, job.output, folder_tiff, opt); },
                  "encoded", opt.verbose);
}

}  // namespace fax::cli
