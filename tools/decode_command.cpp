// SPDX-License-Identifier: MIT
// faxcodec decode: raw streams, CCITT TIFF pages and the CCITT images of PDFs
// to PBM, PNG, CCITT TIFF or PDF.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <new>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "batch.h"
#include "commands.h"
#include "document.h"
#include "fax_load.h"
#include "help.h"
#include "image_io.h"
#include "input_source.h"
#include "output_file.h"
#include "page_sink.h"
#include "page_tasks.h"
#include "pdf_reader.h"
#include "raw_probe.h"
#include "tiff_io.h"

namespace fax::cli {

namespace {

constexpr OptionDef kDecodeOptions[] = {
    {"coding", 0, true},  {"width", 0, true},      {"height", 0, true},     {"offset", 0, true},
    {"lsb", 0, false},    {"msb", 0, false},       {"black-is-zero", 0, false}, {"xres", 0, true},
    {"yres", 0, true},    {"output", 'o', true},   {"format", 0, true},     {"page", 0, true},
    {"from-list", 0, true}, {"jobs", 'j', true},   {"max-pixels", 0, true}, {"verbose", 'v', false},
    {"no-clobber", 0, false}, {"help", 'h', false},
    {"byte-aligned", 0, false}, {"no-eol", 0, false}, {"damage", 0, true}, {"bad-rows", 0, true},
    {"max-bad-rows", 0, true},  {"all-blocks", 0, false},
};

// Resolution recorded for a raw stream when none is given: fine-mode fax.
constexpr Resolution kDefaultFaxResolution{204, 196};

struct DecodeOptions {
  int format = 0;       // 0: probe
  int32_t width = 0;    // 0: probe
  int32_t height = -1;  // -1: the stream decides
  int32_t offset = 0;
  bool offset_given = false;
  FillOrder fill_order = FillOrder::kUnknown;
  bool black_is_zero = false;
  Resolution resolution;
  PageFormat format_flag = PageFormat::kNone;
  bool format_pdf = false;  // --format pdf
  int page = 0;  // 0: not chosen
  ImageLimits limits;
  bool verbose = false;
  int page_jobs = 1;      // the pages of one TIFF or PDF decoded side by side
  StreamForm form;        // raw streams: --coding mh-rle(w), --byte-aligned, --no-eol
  DamageHandling damage;  // every input
  // The first option given that does not apply to a TIFF input, and to a
  // raw stream ("" when none): naming it is a usage error.
  std::string not_for_tiff;
  std::string not_for_raw;
};

// Where a file's output goes: one name, or a page pattern for every page.
struct OutputTarget {
  std::string single;   // used when one page is written
  std::string pattern;  // with a page conversion, used for every page; may be empty
  PageFormat format = PageFormat::kNone;
};

std::string PixelsText(uint64_t pixels) { return std::to_string(pixels) + " pixels"; }

Outcome CheckPixels(const std::string& input, int32_t width, int32_t height, const ImageLimits& limits) {
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > limits.max_pixels)
    return Outcome::Fail(kExitIo, input + ": a page of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " = " + PixelsText(pixels) + " exceeds --max-pixels " +
                                      std::to_string(limits.max_pixels));
  return Outcome::Ok();
}

// Judges a finished page: fine, or which rows were lost and why.
Outcome JudgePage(const std::string& what, int32_t known_height, int32_t rows, int32_t fault) {
  const bool clean = fault == FAX_FAULT_NONE || fault == FAX_FAULT_DATA_END;
  const std::string where = clean                        ? "the data ends after row " + std::to_string(rows)
                            : fault == FAX_FAULT_TRUNCATED ? "the data ends inside row " + std::to_string(rows + 1)
                                                           : FaultText(fault) + " in row " + std::to_string(rows + 1);
  if (known_height >= 0) {
    if (rows >= known_height) return Outcome::Ok();
    return Outcome::Fail(kExitCoding, what + ": " + where + ": " + std::to_string(rows) + " of " +
                                          std::to_string(known_height) + " rows decoded; the rest is white");
  }
  if (clean && rows > 0) return Outcome::Ok();
  if (rows == 0)
    return Outcome::Fail(kExitCoding, what + ": no rows decoded (" + (clean ? "the data is empty" : FaultText(fault)) + ")");
  return Outcome::Fail(kExitCoding, what + ": " + where + ": " + std::to_string(rows) + " rows decoded");
}

// An outcome for a load result other than 1 (the callback stopped it, or
// the module refused).
Outcome JudgeLoadResult(const std::string& input, int32_t result) {
  if (result == FAX_ERR_OPEN_LOAD) return Outcome::Fail(kExitIo, input + ": cannot open");
  if (result == FAX_ERR_NO_MEMORY) return Outcome::Fail(kExitIo, input + ": out of memory");
  if (result == FAX_ERR_WIDTH) return Outcome::Fail(kExitUsage, input + ": width must be 1 to 32764");
  return Outcome::Fail(kExitIo, input + ": the decoder stopped (result " + std::to_string(result) + ")");
}

// Exit 3 for a page with damaged rows, recovered or not, saying how many and
// where; a page already judged damaged gets the count added.
Outcome JudgeDamage(const std::string& what, Outcome judged, const faxcodec_report& report) {
  const std::string damage = ReportDamageText(report);
  if (damage.empty()) return judged;
  if (judged.ok())
    return Outcome::Fail(kExitCoding, what + ": " + damage + (report.stopped_by_damage ? "" : ", replaced"));
  if (judged.code == kExitCoding) judged.message += " (" + damage + ")";
  return judged;
}

struct PageDone {
  Outcome outcome;
  int32_t rows = 0;
  int32_t height = 0;
};

// Writes one page whose rows come from `load` into `out_path`. For PBM and
// PNG the rows stream into the file; for TIFF the rows are only counted and
// `wrap` builds the TIFF around the coded data.
template <typename Load, typename Wrap>
PageDone WritePage(const std::string& input, const std::string& out_path, PageFormat format, int32_t width,
                   int32_t known_height, uint64_t max_rows, Resolution resolution, Load load, Wrap wrap) {
  PageDone done;
  OutputFile out(out_path);
  if (!out.Create()) {
    done.outcome = Outcome::Fail(kExitIo, out_path + ": cannot create: " + out.error());
    return done;
  }
  std::unique_ptr<RowWriter> writer;
  if (format != PageFormat::kTiff) {
    std::FILE* stream = out.Stream();
    if (!stream) {
      done.outcome = Outcome::Fail(kExitIo, out_path + ": cannot create: " + out.error());
      return done;
    }
    writer = MakeRowWriter(format, stream);
  }
  PageSink sink(width, known_height, max_rows, writer.get(), resolution);
  const auto [result, fault] = load(sink);
  if (sink.write_failed()) {
    done.outcome = Outcome::Fail(kExitIo, out_path + ": cannot write: " + sink.write_error());
    return done;
  }
  if (sink.limit_reached()) {
    done.outcome = Outcome::Fail(kExitIo, input + ": more than " + std::to_string(max_rows) + " rows of " +
                                              std::to_string(width) + " pixels exceed --max-pixels");
    return done;
  }
  if (result != 1) {
    done.outcome = JudgeLoadResult(input, result);
    return done;
  }
  done.rows = sink.rows();
  done.height = sink.height();
  Outcome judged = JudgePage(input, known_height, sink.rows(), fault);
  if (known_height < 0 && sink.rows() == 0) {
    done.outcome = judged;  // nothing to write: no image of zero rows
    return done;
  }
  if (!sink.Finish()) {
    done.outcome = Outcome::Fail(kExitIo, out_path + ": cannot write: " + sink.write_error());
    return done;
  }
  if (format == PageFormat::kTiff) {
    const Outcome w = wrap(out.temp_path(), sink.height());
    if (!w.ok()) {
      done.outcome = Outcome::Fail(w.code, out_path + ": " + w.message);
      return done;
    }
  }
  if (!out.Commit()) {
    done.outcome = Outcome::Fail(kExitIo, out_path + ": cannot write: " + out.error());
    return done;
  }
  done.outcome = judged;
  return done;
}

// `once_fd` >= 0: the input is a pipe or a device, open there, read from
// the front as the decoder asks after the bytes in `head` (see
// DecodeArriving).
Outcome DecodeRaw(const std::string& input, const OutputTarget& target, const DecodeOptions& opt, int once_fd = -1,
                  std::vector<uint8_t> head = {}) {
  const bool read_once = once_fd >= 0;
  if (!read_once) {
    const int64_t size = FileSize(input);
    if (size < 0) return Outcome::Fail(kExitIo, input + ": cannot open: " + ErrnoText());
    if (opt.offset > size)
      return Outcome::Fail(kExitIo, input + ": offset " + std::to_string(opt.offset) +
                                        " is past the end of the file (" + std::to_string(size) + " bytes)");
  }
  RawStreamInput stream_in;
  stream_in.path = input;
  stream_in.read_once = read_once;
  stream_in.once_fd = once_fd;
  stream_in.head = std::move(head);
  stream_in.format = opt.format;
  stream_in.width = opt.width;
  stream_in.data_offset = opt.offset;
  stream_in.lsb_first = opt.fill_order == FillOrder::kLsbFirst;
  stream_in.black_is_zero = opt.black_is_zero;
  stream_in.resolution = opt.resolution.x ? opt.resolution : kDefaultFaxResolution;
  stream_in.form = opt.form;
  stream_in.damage = opt.damage;
  std::string probed;
  if (!stream_in.format || !stream_in.width) {
    ProbeConstraints c;
    c.format = opt.format;
    c.width = opt.width;
    c.fill_order = opt.fill_order;
    c.data_offset = opt.offset;
    const Outcome probe = ProbeMissingParameters(DisplayName(input), c, stream_in);
    if (!probe.ok()) return probe;
    probed = std::string(CodingName(stream_in.format)) + ", " + (stream_in.lsb_first ? "lsb" : "msb") + " first, width " +
             std::to_string(stream_in.width);
  }
  uint64_t max_rows;
  if (opt.height >= 0) {
    const Outcome pixels = CheckPixels(input, stream_in.width, opt.height, opt.limits);
    if (!pixels.ok()) return pixels;
    stream_in.rows = opt.height;
    max_rows = static_cast<uint64_t>(opt.height);
  } else {
    // Ask for one row more than the limit allows, so that a stream with more
    // rows is told apart from one that ends right at the limit.
    max_rows = std::min<uint64_t>(opt.limits.max_pixels / static_cast<uint64_t>(stream_in.width), INT32_MAX - 1);
    if (max_rows == 0) return CheckPixels(input, stream_in.width, 1, opt.limits);
    stream_in.rows = static_cast<int32_t>(max_rows + 1);
  }
  const std::string out_path = target.single.empty() ? ExpandPagePattern(target.pattern, 1) : target.single;

  bool raw_clean = true;
  int32_t raw_rows = 0;
  faxcodec_report report{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  LoadResult loaded;
  auto load = [&](PageSink& sink) {
    const LoadResult r = LoadThroughApi(stream_in, sink);
    loaded = r;
    report = r.report;
    raw_rows = sink.rows();
    raw_clean = r.status.fault == FAX_FAULT_NONE || r.status.fault == FAX_FAULT_DATA_END
                    ? (opt.height < 0 || raw_rows >= opt.height)
                    : false;
    return std::pair<int32_t, int32_t>(r.result, r.status.fault);
  };
  auto wrap = [&](const std::string& tiff_path, int32_t height) {
    CcittTiffPage page;
    page.format = stream_in.format;
    page.width = stream_in.width;
    page.height = height;
    page.lsb_first = stream_in.lsb_first;
    page.black_is_zero = stream_in.black_is_zero;
    page.resolution = stream_in.resolution;
    page.rows_per_strip = static_cast<uint32_t>(height > 0 ? height : 1);
    page.segments.emplace_back();
    if (!ReadDecodedStream(stream_in, loaded, page.segments.back()))
      return Outcome::Fail(kExitIo, "cannot read " + input + ": " + ErrnoText());
    page.rle_compression = stream_in.form.rle == FAXCODEC_MH_RLE    ? 2
                           : stream_in.form.rle == FAXCODEC_MH_RLEW ? 32771
                                                                    : 0;
    if (stream_in.format != FAX_G4 && page.rle_compression == 0)
      page.eols_byte_aligned = EolsEndOnByteBoundary(page.segments.back(), stream_in.lsb_first);
    // Rows lost are known only when the height was given.
    BadRows lost;
    if (opt.height >= 0 && !raw_clean) lost.total = lost.longest_run = std::max(0, opt.height - raw_rows);
    const FaxTags tags = FaxTagsOf(lost, DeliveredDamagedRows(report), report);
    page.clean_fax_data = raw_clean ? tags.clean_fax_data : 2;
    if (opt.height >= 0 || tags.bad_fax_lines > 0) {
      page.bad_fax_lines = tags.bad_fax_lines;
      page.consecutive_bad_fax_lines = tags.consecutive_bad_fax_lines;
    }
    return WriteCcittTiff(tiff_path, page);
  };
  PageDone done =
      WritePage(input, out_path, target.format, stream_in.width, opt.height, max_rows, stream_in.resolution, load, wrap);
  if (!loaded.read_error.empty()) return Outcome::Fail(kExitIo, DisplayName(input) + ": " + loaded.read_error);
  done.outcome = JudgeDamage(DisplayName(input), done.outcome, report);
  // --damage resync asked of a page that cannot resync: say why it stopped.
  if (report.stopped_by_damage && opt.damage.policy == 1 && done.outcome.code == kExitCoding &&
      (stream_in.format == FAX_G4 || stream_in.form.no_eol || stream_in.form.rle))
    done.outcome.message += stream_in.format == FAX_G4 ? "; Group 4 has no EOLs to resync on"
                                                       : "; rows without EOLs cannot be resynced";
  if (opt.verbose && done.outcome.code != kExitIo && done.outcome.code != kExitUsage) {
    std::printf("%s -> %s: %s%s, %d x %d, %d rows decoded\n", DisplayName(input).c_str(), out_path.c_str(),
                probed.empty() ? CodingName(stream_in.format) : "probed ", probed.c_str(), stream_in.width, done.height,
                done.rows);
    std::printf("  report: %s\n", ReportText(report).c_str());
    std::fflush(stdout);
  }
  return done.outcome;
}

// One page of a TIFF to its own file; the --verbose lines go to `said`.
Outcome DecodeTiffPageTo(const std::string& input, const TiffDirectory& page, bool many_pages,
                         const std::string& out_path, PageFormat format, const DecodeOptions& opt, std::string& said) {
  const std::string what = many_pages ? DisplayName(input) + " page " + std::to_string(page.page) : DisplayName(input);
  const std::string problem = page.Problem();
  if (!problem.empty()) return Outcome::Fail(kExitIo, what + ": " + problem);
  const Outcome pixels = CheckPixels(what, page.width, page.height, opt.limits);
  if (!pixels.ok()) return pixels;
  const Resolution res = page.resolution.x ? page.resolution : (opt.resolution.x ? opt.resolution : kDefaultFaxResolution);
  std::vector<SegmentDamage> damage;
  int64_t damaged_delivered = 0;
  std::vector<std::vector<uint8_t>> segments;  // the bytes the decoder saw
  std::string read_error;
  faxcodec_report report{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto load = [&](PageSink& sink) {
    PageLoadResult r = LoadTiffPage(input, page, sink, opt.damage);
    report = r.report;
    damage = std::move(r.damage);
    damaged_delivered = r.damaged_delivered;
    segments = std::move(r.segments);
    read_error = std::move(r.error);
    return std::pair<int32_t, int32_t>(r.result, FAX_FAULT_NONE);
  };
  auto wrap = [&](const std::string& tiff_path, int32_t) {
    CcittTiffPage out;
    out.format = page.Format();
    out.width = page.width;
    out.height = page.height;
    out.lsb_first = page.fill_order == 2;
    out.black_is_zero = page.photometric == 1;
    out.eols_byte_aligned = (page.t4_options & 4) != 0;
    out.uncompressed_mode = (page.t4_options & 2) != 0;
    if (page.compression == 2 || page.compression == 32771) out.rle_compression = page.compression;
    out.resolution = res;
    out.tiled = page.tiled;
    out.rows_per_strip = page.rows_per_strip;
    out.tile_width = page.tile_width;
    out.tile_height = page.tile_height;
    // Exactly the bytes decoded, strip by strip, with what decoding found.
    out.segments = std::move(segments);
    const FaxTags tags = FaxTagsOf(CountBadRows(damage), damaged_delivered, report);
    out.clean_fax_data = tags.clean_fax_data;
    out.bad_fax_lines = tags.bad_fax_lines;
    out.consecutive_bad_fax_lines = tags.consecutive_bad_fax_lines;
    return WriteCcittTiff(tiff_path, out);
  };
  PageDone done = WritePage(what, out_path, format, page.width, page.height, static_cast<uint64_t>(page.height), res,
                            load, wrap);
  if (!read_error.empty()) done.outcome = Outcome::Fail(kExitIo, what + ": " + read_error);
  // The sink counts one past the lowest row it got, which the strips after
  // a damaged one reach: the rows decoded are the page's less those lost.
  if ((done.outcome.ok() || done.outcome.code == kExitCoding) && !damage.empty()) {
    // Name the first segment that did not decode whole. Strips are coded
    // apart, so the strips after a damaged one still decode.
    const SegmentDamage& d = damage.front();
    int32_t decoded = page.height;
    for (const SegmentDamage& s : damage) decoded -= s.rows_expected - s.rows_decoded;
    const std::string where = d.index >= 0 && page.offsets.size() > 1
                                  ? "strip " + std::to_string(d.index + 1) + " of " +
                                        std::to_string(page.offsets.size()) + ": "
                                  : "";
    const int32_t bad_row = d.first_row + d.rows_decoded + 1;
    const std::string why = d.fault == FAX_FAULT_DATA_END || d.fault == FAX_FAULT_NONE
                                ? "the data ends after row " + std::to_string(bad_row - 1)
                            : d.fault == FAX_FAULT_TRUNCATED ? "the data ends inside row " + std::to_string(bad_row)
                                                             : FaultText(d.fault) + " in row " + std::to_string(bad_row);
    const std::string lost = damage.size() == 1 ? "" : " (" + std::to_string(damage.size()) + " strips damaged)";
    done.outcome = Outcome::Fail(kExitCoding, what + ": " + where + why + ": " + std::to_string(decoded) + " of " +
                                                  std::to_string(page.height) + " rows decoded" + lost +
                                                  "; the rows lost are white");
  }
  done.outcome = JudgeDamage(what, done.outcome, report);
  if (opt.verbose && (done.outcome.ok() || done.outcome.code == kExitCoding)) {
    const std::size_t n = page.offsets.size();
    char size[96];
    std::snprintf(size, sizeof size, ": %s, %d x %d, %zu %s\n", CodingName(page.Format()), page.width, page.height, n,
                  page.tiled ? (n == 1 ? "tile" : "tiles") : (n == 1 ? "strip" : "strips"));
    said = what + " -> " + out_path + size + "  report: " + ReportText(report) + "\n";
  }
  return done.outcome;
}

// Several pages (of a TIFF, or CCITT images of a PDF) to a name that holds
// one: a usage error naming both ways out, as a TIFF and a PDF input alike.
std::string OnePageOnly(const std::string& input, std::size_t pages, const OutputTarget& target) {
  const std::string ext = PageFormatExtension(target.format);
  return DisplayName(input) + ": " + std::to_string(pages) + " pages do not fit one ." + ext +
         " file: write every page with -o '" + PagePatternFor(target.single, ext) +
         "', or pick one with --page N";
}

Outcome DecodeTiff(const std::string& input, const OutputTarget& target, const DecodeOptions& opt) {
  std::vector<TiffDirectory> pages;
  Outcome read = ReadTiffDirectories(input, pages);
  if (!read.ok()) return Outcome::Fail(read.code, input + ": " + read.message);
  const bool many = pages.size() > 1;
  std::vector<const TiffDirectory*> chosen;
  if (opt.page > 0) {
    if (static_cast<std::size_t>(opt.page) > pages.size())
      return Outcome::Fail(kExitIo, input + ": has no page " + std::to_string(opt.page) + " (it has " +
                                        std::to_string(pages.size()) + ")");
    chosen.push_back(&pages[static_cast<std::size_t>(opt.page - 1)]);
  } else if (!target.pattern.empty() && (target.single.empty() || many)) {
    for (const TiffDirectory& p : pages) chosen.push_back(&p);
  } else if (many) {
    return Outcome::Fail(kExitUsage, OnePageOnly(input, pages.size(), target));
  } else {
    chosen.push_back(&pages.front());
  }
  // Each page to its own file, side by side; the outcomes and --verbose
  // lines in page order.
  int code = kExitOk;
  std::string messages;
  std::vector<Outcome> outcomes(chosen.size());
  std::vector<std::string> said(chosen.size());
  const bool by_pattern = chosen.size() > 1 || target.single.empty();
  const auto work = [&](std::size_t i) {
    const TiffDirectory& p = *chosen[i];
    const std::string out_path = by_pattern ? ExpandPagePattern(target.pattern, p.page) : target.single;
    try {
      outcomes[i] = DecodeTiffPageTo(input, p, many, out_path, target.format, opt, said[i]);
    } catch (const std::bad_alloc&) {  // on a worker thread: this page fails, not the process
      outcomes[i] = Outcome::Fail(kExitIo, input + " page " + std::to_string(p.page) + ": out of memory");
    }
  };
  const auto finish = [&](std::size_t i) {
    if (!said[i].empty()) {
      std::fputs(said[i].c_str(), stdout);
      std::fflush(stdout);
    }
    const Outcome& o = outcomes[i];
    if (!o.ok()) {
      code = Worse(code, o.code);
      messages += (messages.empty() ? "" : "\nfaxcodec: ") + o.message;
    }
    return true;
  };
  RunPagesInOrder(chosen.size(), opt.page_jobs, work, finish);
  return {code, messages};
}

InputOptions DocumentInput(const DecodeOptions& opt) {
  InputOptions in;
  in.format = opt.format;
  in.width = opt.width;
  in.height = opt.height;
  in.offset = opt.offset;
  in.fill_order = opt.fill_order;
  in.black_is_zero = opt.black_is_zero;
  in.resolution = opt.resolution;
  in.page = opt.page;
  in.limits = opt.limits;
  in.force_raw = opt.offset_given;
  in.form = opt.form;
  in.damage = opt.damage;
  return in;
}

// Every CCITT image of a PDF (or the one --page picks): one image to the
// single name, several to the page pattern.
Outcome DecodePdf(const std::string& input, const OutputTarget& target, const DecodeOptions& opt) {
  std::vector<DocPage> pages;
  const Outcome read = ReadInputPages(input, DocumentInput(opt), pages);
  if (!read.ok()) return read;
  DocumentOutput dest;
  dest.format = target.format == PageFormat::kPbm ? DocFormat::kPbm
                : target.format == PageFormat::kPng ? DocFormat::kPng
                                                    : DocFormat::kTiff;
  dest.verbose = opt.verbose;
  dest.jobs = opt.page_jobs;
  if (pages.size() > 1 && target.pattern.empty())
    return Outcome::Fail(kExitUsage, OnePageOnly(input, pages.size(), target));
  dest.path = pages.size() > 1 || target.single.empty() ? target.pattern : target.single;
  if (pages.size() == 1 && HasPagePattern(dest.path)) dest.path = ExpandPagePattern(dest.path, 1);
  return WriteDocument(pages, dest);
}

// A TIFF or a PDF: its pages say how they are coded (--offset reads either
// as a raw stream instead).
bool IsPagedInput(const std::string& input, FileKind kind, const DecodeOptions& opt) {
  if (opt.offset_given) return false;
  return kind == FileKind::kTiff || kind == FileKind::kPdf || (kind == FileKind::kOther && IsPdfFile(input));
}

// A usage error for an option that does not apply to an input of this kind
// (`paged`: a TIFF or PDF).
std::string MisusedOptionFor(bool paged, FileKind kind, const DecodeOptions& opt) {
  const std::string& option = paged ? opt.not_for_tiff : opt.not_for_raw;
  if (option.empty()) return {};
  if (!paged) return option + " applies to TIFF and PDF inputs only, not to a raw stream";
  return kind == FileKind::kTiff
             ? option + " does not apply to a TIFF input (its directory says how the pages are coded)"
             : option + " does not apply to a PDF input (its images' DecodeParms say how they are coded)";
}

std::string MisusedOption(const std::string& input, FileKind kind, const DecodeOptions& opt) {
  return MisusedOptionFor(IsPagedInput(input, kind, opt), kind, opt);
}

Outcome DecodeFile(const std::string& input, const OutputTarget& target, const DecodeOptions& opt) {
  const FileKind kind = SniffFile(input);
  if (kind == FileKind::kUnreadable) return Outcome::Fail(kExitIo, input + ": cannot open: " + ErrnoText());
  // An image given by mistake would otherwise be probed, and some bytes of
  // almost anything decode as a few fax rows.
  if (IsPicture(kind) && !opt.format)
    return Outcome::Fail(kExitIo, DisplayName(input) + ": is a " + FileKindName(kind) +
                                      ", not a CCITT stream (faxcodec encode makes one from it)");
  const std::string misuse = MisusedOption(input, kind, opt);
  if (!misuse.empty()) return Outcome::Fail(kExitUsage, DisplayName(input) + ": " + misuse);
  if (IsPagedInput(input, kind, opt))
    return kind == FileKind::kTiff ? DecodeTiff(input, target, opt) : DecodePdf(input, target, opt);
  return DecodeRaw(input, target, opt);
}

// True for an input read once (a pipe, a FIFO, a device, standard input)
// whose coding and width are given, to a PBM or PNG page: it is decoded as
// it arrives, so an endless input costs no memory. (A TIFF or PDF output
// stores the coded bytes, so it takes the held copy, within its bound.)
bool DecodesAsItArrives(const std::string& input, PageFormat format, DocFormat doc_format, const DecodeOptions& opt) {
  return opt.format && opt.width && IsReadOnceInput(input) && doc_format != DocFormat::kPdf &&
         (format == PageFormat::kPbm || format == PageFormat::kPng);
}

// Reads from the front of `fd` until `head` holds `size` bytes or the input
// ends; false when a read fails.
bool ReadFront(int fd, std::size_t size, std::vector<uint8_t>& head) {
  head.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, head.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return true;
}

// A raw stream read once, decoded as it arrives (see DecodesAsItArrives).
// Its first kilobyte is read first to tell what it is, so that a TIFF or a
// PDF is refused as the options that do not fit it say, as from a file.
Outcome DecodeArriving(const std::string& input, const OutputTarget& target, const DecodeOptions& opt) {
  const int fd = input == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                              : open(input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Outcome::Fail(kExitIo, input + ": cannot open: " + ErrnoText());
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  std::vector<uint8_t> head;
  if (!ReadFront(fd, kPdfHeaderWindow, head)) return Outcome::Fail(kExitIo, input + ": cannot read: " + ErrnoText());
  if (!opt.offset_given) {
    const FileKind kind = HasPdfHeader(head.data(), head.size()) ? FileKind::kPdf : SniffBytes(head);
    const std::string misuse = MisusedOptionFor(kind == FileKind::kTiff || kind == FileKind::kPdf, kind, opt);
    if (!misuse.empty()) return Outcome::Fail(kExitUsage, input + ": " + misuse);
  }
  return DecodeRaw(input, target, opt, fd, std::move(head));
}

Outcome DecodeInput(const std::string& input, const OutputTarget& target, const DecodeOptions& opt) {
  if (DecodesAsItArrives(input, target.format, DocFormat::kNone, opt)) return DecodeArriving(input, target, opt);
  return WithReadableInput(input, [&](const std::string& path) { return DecodeFile(path, target, opt); });
}

DocumentOutput DocumentTo(const std::string& output, DocFormat format, const DecodeOptions& opt) {
  DocumentOutput dest;
  dest.path = output;
  dest.format = format;
  // A PDF holds Group 4, as convert writes one: a G4 page goes in bit for
  // bit, others are coded again. A TIFF keeps each page's own stream.
  if (format == DocFormat::kPdf) dest.coding = FAX_G4;
  dest.verbose = opt.verbose;
  dest.jobs = opt.page_jobs;
  return dest;
}

// One input to one output name: a PDF output, or a multi-page TIFF to a
// TIFF, is a document of every page; else the page (or every page, by the
// pattern) is decoded to the target.
Outcome DecodeOne(const std::string& input, const OutputTarget& target, DocFormat doc_format,
                  const DecodeOptions& opt) {
  const FileKind kind = SniffFile(input);
  const std::string misuse = MisusedOption(input, kind, opt);
  if (!misuse.empty()) return Outcome::Fail(kExitUsage, DisplayName(input) + ": " + misuse);
  const std::string& name = target.single.empty() ? target.pattern : target.single;
  if (doc_format == DocFormat::kPdf) return WriteInputs({input}, DocumentInput(opt), DocumentTo(name, doc_format, opt));
  // A TIFF holds every page of a TIFF or every image of a PDF.
  if (doc_format == DocFormat::kTiff && target.pattern.empty() && !opt.page && IsPagedInput(input, kind, opt) &&
      CountInputPages(input, 0) > 1)
    return WriteInputs({input}, DocumentInput(opt), DocumentTo(name, doc_format, opt));
  return DecodeFile(input, target, opt);
}

}  // namespace

int DecodeCommand(std::span<const std::string> argv) {
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argv, kDecodeOptions, args, error)) return UsageError("decode", error);
  if (args.Has("help")) {
    std::fputs(kDecodeHelp.data(), stdout);
    return kExitOk;
  }
  DecodeOptions opt;
  if (!ParseInputForm(args, {}, opt.format, opt.form, error) || !ParseDamageHandling(args, opt.damage, error))
    return UsageError("decode", error);
  if (const std::string* v = args.Get("width")) {
    const auto n = ParseInteger(*v, 1, FAXCODEC_MAX_WIDTH);
    if (!n) return UsageError("decode", "width must be 1 to 32764 (not '" + *v + "')");
    opt.width = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("height")) {
    const auto n = ParseInteger(*v, 1, INT32_MAX - 1);
    if (!n) return UsageError("decode", "--height must be 1 to 2147483646 (not '" + *v + "')");
    opt.height = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("offset")) {
    const auto n = ParseInteger(*v, 0, INT32_MAX);
    if (!n) return UsageError("decode", "--offset must be 0 to 2147483647 (not '" + *v + "')");
    opt.offset = static_cast<int32_t>(*n);
    opt.offset_given = true;
  }
  if (args.Has("lsb") && args.Has("msb")) return UsageError("decode", "--lsb and --msb contradict each other");
  if (args.Has("lsb")) opt.fill_order = FillOrder::kLsbFirst;
  if (args.Has("msb")) opt.fill_order = FillOrder::kMsbFirst;
  // With the coding and width known, the fill order is not guessed either.
  if (opt.format && opt.width && opt.fill_order == FillOrder::kUnknown) opt.fill_order = FillOrder::kMsbFirst;
  opt.black_is_zero = args.Has("black-is-zero");
  opt.verbose = args.Has("verbose");
  if (!ParseResolution(args, opt.resolution, error) || !ParseLimits(args, opt.limits, error))
    return UsageError("decode", error);
  if (const std::string* v = args.Get("format")) {
    opt.format_flag = PageFormatFromName(LowerCase(*v));
    opt.format_pdf = LowerCase(*v) == "pdf";
    if (opt.format_flag == PageFormat::kNone && !opt.format_pdf)
      return UsageError("decode", "--format must be pbm, png, tif or pdf");
  }
  if (const std::string* v = args.Get("page")) {
    const auto n = ParseInteger(*v, 1, 65535);
    if (!n) return UsageError("decode", "--page must be 1 or more");
    opt.page = static_cast<int>(*n);
  }
  for (const char* name : {"coding", "width", "height", "lsb", "msb", "black-is-zero", "byte-aligned", "no-eol"})
    if (opt.not_for_tiff.empty() && args.Has(name)) opt.not_for_tiff = std::string("--") + name;
  if (args.Has("page")) opt.not_for_raw = "--page";
  int jobs = 1;
  if (!ParseJobs(args, jobs, error)) return UsageError("decode", error);
  std::vector<std::string> inputs;
  if (!CollectInputs(args, inputs, error)) {
    std::fprintf(stderr, "faxcodec: %s\n", error.c_str());
    return kExitIo;
  }
  const std::string* output = args.Get("output");
  if (!output || output->empty()) return UsageError("decode", "-o OUTPUT is required");
  if (inputs.empty()) return UsageError("decode", "no input file");
  SetOutputPolicy({args.Has("no-clobber")});
  if (*output == "-") ReserveStdoutForData();

  // Options that do not fit a regular input are named before any work
  // starts (inputs read once, like FIFOs, are judged when they are read).
  for (const std::string& in : inputs)
    if (IsRegularFile(in)) {
      const std::string misuse = MisusedOption(in, SniffFile(in), opt);
      if (!misuse.empty()) return UsageError("decode", in + ": " + misuse);
    }

  // One document: several inputs to one named file (a multi-page TIFF or
  // PDF, or a page pattern).
  const bool folder_target = IsFolderTarget(*output);
  const bool several = inputs.size() > 1 || args.Has("from-list");
  DocFormat doc_format = DocFormatFromName(ExpandPagePattern(*output, 1));
  if (doc_format == DocFormat::kRaw) doc_format = DocFormat::kNone;
  // A name without a format's extension ("-" too) takes --format pdf; with
  // several inputs it stays a batch folder, as before.
  if (doc_format == DocFormat::kNone && opt.format_pdf && !several) doc_format = DocFormat::kPdf;
  if (!folder_target && several && doc_format != DocFormat::kNone) {
    opt.page_jobs = jobs;  // the inputs go one after another
    const Outcome o = WriteInputs(inputs, DocumentInput(opt), DocumentTo(*output, doc_format, opt));
    if (o.code == kExitUsage) return UsageError("decode", o.message);
    if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
    return o.code;
  }
  const bool batch = several || folder_target;
  if (batch && *output == "-") return UsageError("decode", "-o - (standard output) takes one input");
  // A batch spreads its files over the jobs, and the pages of each file over
  // the jobs the files leave idle; one input's pages get them all.
  opt.page_jobs = batch ? PageThreads(jobs, inputs.size()) : jobs;
  if (!batch) {
    OutputTarget target;
    const bool pattern = HasPagePattern(*output);
    (pattern ? target.pattern : target.single) = *output;
    target.format = PageFormatFromName(LowerExtension(ExpandPagePattern(*output, 1)));
    if (target.format == PageFormat::kNone) target.format = opt.format_flag;
    if (target.format == PageFormat::kNone && doc_format != DocFormat::kPdf)
      return UsageError("decode", "cannot tell the format of " + *output + ": name it .pbm, .png, .tif or .pdf, or give --format");
    const Outcome o =
        DecodesAsItArrives(inputs.front(), target.format, doc_format, opt)
            ? DecodeArriving(inputs.front(), target, opt)
            : WithReadableInput(inputs.front(),
                                [&](const std::string& path) { return DecodeOne(path, target, doc_format, opt); });
    if (o.code == kExitUsage) return UsageError("decode", o.message);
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
  const PageFormat format = opt.format_flag == PageFormat::kNone ? PageFormat::kPng : opt.format_flag;
  // A PDF per input holds all of its pages.
  const std::string ext = opt.format_pdf ? "pdf" : PageFormatExtension(format);
  std::vector<BatchJob> jobs_list;
  std::map<std::string, std::string> taken;
  for (const std::string& in : inputs) {
    const std::string out = folder + "/" + Stem(in) + "." + ext;
    // A multi-page input writes one file a page; every one of those names
    // must be free in the batch. (An input read once, like a FIFO, is
    // counted as one page: counting would use it up.)
    const int pages = opt.offset_given || opt.format_pdf || !IsRegularFile(in)
                          ? 1
                          : std::max(1, CountInputPages(in, opt.page));
    for (int p = 1; p <= pages; ++p) {
      const std::string name = pages == 1 ? out : folder + "/" + Stem(in) + "-" + std::to_string(p) + "." + ext;
      auto [it, fresh] = taken.emplace(name, in);
      if (!fresh) return UsageError("decode", in + " and " + it->second + " would both be written to " + name);
    }
    jobs_list.push_back({in, out});
  }
  auto work = [&](const BatchJob& job) {
    if (opt.format_pdf) return WriteInputs({job.input}, DocumentInput(opt), DocumentTo(job.output, DocFormat::kPdf, opt));
    OutputTarget target;
    target.single = job.output;
    target.pattern = folder + "/" + Stem(job.input) + "-%d." + ext;
    target.format = format;
    return DecodeInput(job.input, target, opt);
  };
  return RunBatch(jobs_list, jobs, work, "decoded", opt.verbose);
}

std::span<const OptionDef> DecodeOptionTable() { return kDecodeOptions; }

}  // namespace fax::cli
