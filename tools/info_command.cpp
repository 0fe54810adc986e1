// SPDX-License-Identifier: MIT
// faxcodec info: what a raw stream or a TIFF holds.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "commands.h"
#include "document.h"
#include "fax_load.h"
#include "help.h"
#include "image_io.h"
#include "input_source.h"
#include "output_file.h"
#include "pdf_reader.h"
#include "raw_probe.h"
#include "tiff_io.h"

namespace fax::cli {

namespace {

// Reports what each input holds and decodes all of its fax rows to say whether they are sound.
// InfoCommand turns the options into one set of constraints and settings, sniffs every input and
// hands it to InfoRaw, InfoTiff or InfoPdf. Those decode into a PageSink that has no writer, then
// print either text through Say or one JSON object, and return an exit code; the codes are
// combined with Worse. Stdout is flushed before most messages on stderr, because the two are
// buffered differently and the lines would otherwise change places when both go to one
// destination.
constexpr OptionDef kInfoOptions[] = {
    {"coding", 0, true}, {"width", 0, true}, {"offset", 0, true}, {"lsb", 0, false},
    {"msb", 0, false},   {"help", 'h', false}, {"json", 0, false},
    {"byte-aligned", 0, false}, {"no-eol", 0, false}, {"damage", 0, true}, {"bad-rows", 0, true},
    {"max-bad-rows", 0, true},  {"all-blocks", 0, false},
};

// What info is asked beyond the raw stream's constraints.
struct InfoSettings {
  StreamForm form;        // raw streams
  DamageHandling damage;  // every input, as decode would use it
  bool json = false;      // one JSON object a line per input instead of the text
};

// Human-readable lines, left out when the output is JSON.
void Say(bool on, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Being a function and not a macro, this evaluates its arguments even when `on` is false. InfoPdf
// depends on that, as it counts images inside a call.
void Say(bool on, const char* format, ...) {
  if (!on) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

// Every row of a raw stream, decoded as decode would (damage handling
// included), counted and reported.
struct RawCount {
  LoadResult load;
  int32_t rows = 0;
};
// The reading `p` supplies coding, width, bit order and form; from the constraints only the data
// offset is used, since the probe may have settled the rest.
RawCount CountRawRows(const std::string& input, const StreamReading& p, const ProbeConstraints& c,
                      const InfoSettings& settings) {
  RawStreamInput stream_in;
  stream_in.path = input;
  stream_in.format = p.format;
  stream_in.width = p.width;
  stream_in.data_offset = c.data_offset;
  stream_in.lsb_first = p.lsb_first;
  stream_in.form = p.form;
  stream_in.damage = settings.damage;
  stream_in.rows = 0;  // to the stream's end marker or the end of its data
  // The row count is what is being sought, so where the TIFF and PDF calls pass a page height this
  // one passes -1 and the largest uint64_t.
  PageSink counter(p.width, -1, UINT64_MAX, nullptr, {});
  RawCount out;
  out.load = LoadThroughApi(stream_in, counter);
  // The sink has a count to give only after the load has run through it.
  out.rows = counter.rows();
  return out;
}

const char* CodingTitle(int format) {
  if (format == FAX_G3_1D) return "g3-1d (T.4 one-dimensional, Modified Huffman)";
  if (format == FAX_G3_2D) return "g3-2d (T.4 two-dimensional, Modified READ)";
  // Anything that is not one of the two Group 3 formats is titled g4, so the caller must pass a
  // settled format and not 0.
  return "g4 (T.6, Modified Modified READ)";
}

// Works in a fixed order: check the offset, settle how to read the stream (as given or by probe),
// describe that reading, then decode the whole stream with it. A failure at any of these steps
// returns before the later ones.
int InfoRaw(const std::string& input, const ProbeConstraints& c, const InfoSettings& settings) {
  const bool text = !settings.json;
  const int64_t size = FileSize(input);
  Say(text, "%s: raw CCITT stream, %lld bytes", DisplayName(input).c_str(), static_cast<long long>(size));
  if (c.data_offset) Say(text, " (data from offset %d)", c.data_offset);
  Say(text, "\n");
  // An offset equal to the size passes, leaving no data; only one beyond the end is refused here.
  if (c.data_offset > size) {
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: offset %d is past the end of the file\n", DisplayName(input).c_str(), c.data_offset);
    return kExitIo;
  }
  StreamReading p;
  std::string reason;
  const bool other_form = settings.form.rle || settings.form.byte_aligned || settings.form.no_eol;
  // A format or width of 0 means it was not given, so both must be known to skip the probe.
  if (other_form && c.format && c.width) {
    // The probe tries the classic forms only: this stream is taken as given.
    p.format = c.format;
    p.width = c.width;
    p.lsb_first = c.fill_order == FillOrder::kLsbFirst;
    p.form = settings.form;
    // Marking the width as given and confirmed makes the text below say "as given" and keeps
    // guessed_g4 false, so no warning about a guess is printed.
    p.probe.width_source = FAXCODEC_WIDTH_GIVEN;
    p.probe.confidence = FAXCODEC_CONFIRMED;
  } else if (other_form) {
    // Reached when a special form was asked for but the coding, the width or both are missing: the
    // probe cannot be told the form, and the stream cannot be taken as given.
    reason = "--coding mh-rle/mh-rlew, --byte-aligned and --no-eol need --coding and --width (with none of them the probe finds the row layout)";
    Say(text, "  %s\n", reason.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: %s\n", DisplayName(input).c_str(), reason.c_str());
    return kExitUsage;
  } else if (!ProbeRawFile(input, c, p, reason)) {
    Say(text, "  %s\n", reason.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: %s\n", DisplayName(input).c_str(), reason.c_str());
    return ProbeFailureExit(c);
  }
  const faxcodec_probe_result& b = p.probe;
  // Alignment is named only along with missing EOLs. A stream with both and a K of 4 gives ", rows
  // without EOLs, byte-aligned rows, K 4"; a plain one gives an empty string.
  const std::string layout = std::string(p.form.no_eol ? ", rows without EOLs" : "") +
                             (p.form.no_eol && p.form.byte_aligned ? ", byte-aligned rows" : "") +
                             (b.k > 0 ? ", K " + std::to_string(b.k) : std::string());
  // The rle form is tested before the format, because the format alone does not tell these two row
  // layouts from ordinary g3-1d.
  Say(text, "  coding:      %s%s\n",
      p.form.rle == FAXCODEC_MH_RLE    ? "mh-rle (Modified Huffman, rows byte-aligned, no EOLs)"
      : p.form.rle == FAXCODEC_MH_RLEW ? "mh-rlew (Modified Huffman, rows word-aligned, no EOLs)"
                                       : CodingTitle(p.format),
      layout.c_str());
  Say(text, "  fill order:  %s\n", p.lsb_first ? "least significant bit first" : "most significant bit first");
  std::string how;
  switch (b.width_source) {
    case FAXCODEC_WIDTH_GIVEN:
      how = "as given";
      break;
    case FAXCODEC_WIDTH_EOLS:
      how = IsStandardFaxWidth(p.width) ? "a standard fax width, where the rows' EOLs fall" : "where the rows' EOLs fall";
      break;
    case FAXCODEC_WIDTH_STANDARD:
      how = "the narrowest standard fax width that decodes the rows";
      break;
    case FAXCODEC_WIDTH_RUNS:
      how = "where the first row's runs add up to";
      break;
    default:
      how = "found from the rows' rightmost changes";
      break;
  }
  // Group 3 rows show their width by where their EOLs fall, but Group 4 has no such mark, so only
  // a Group 4 width that the user did not give gets a caveat.
  const bool guessed_g4 = p.format == FAX_G4 && b.width_source != FAXCODEC_WIDTH_GIVEN;
  // Doubt comes first, for any coding: once rows stop decoding at this width, it no longer matters
  // whether they code back to the same bits. After that a confirmed Group 4 width is told apart by
  // whether the data was cut, and an unconfirmed one is called a guess.
  if (b.width_doubtful)
    how += "; a guess: the rows stop decoding at it, so the width guess is likely wrong: give --width";
  else if (guessed_g4)
    how += b.confidence == FAXCODEC_CONFIRMED ? b.data_cut ? "; they code back to the stream's own bits up to where "
                                                             "the data is cut"
                                                           : "; they code back to the stream's own bits"
                                              : "; a guess: at no width tried do they code back "
                                                "to the stream's own bits, so give --width";
  Say(text, "  width:       %d (%s)\n", p.width, how.c_str());
  if (guessed_g4)
    Say(text, "  note:        a G4 stream does not record its width; a wider page with a white right margin\n"
                "               decodes the same\n");
  // Every row of the stream, decoded as decode would.
  const RawCount count = CountRawRows(input, p, c, settings);
  // Only a result of 1 means there are rows to report; every other value is handled as failure.
  if (count.load.result != 1) {
    Say(text, "  rows:        cannot decode (%s)\n", faxcodec_strerror(count.load.report.status));
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: cannot decode\n", DisplayName(input).c_str());
    return kExitIo;
  }
  const faxcodec_report& report = count.load.report;
  const int32_t fault = count.load.status.fault;
  // Both halves are needed. Under resync a damaged row can be replaced and decoding go on to a
  // normal end, which leaves no fault but does leave damage in the report.
  const bool clean = (fault == FAX_FAULT_NONE || fault == FAX_FAULT_DATA_END) && ReportDamageText(report).empty();
  const std::string rows = std::to_string(count.rows);
  // Three cases: clean, ended normally with damaged rows, or stopped by a fault. In the last the
  // bad row is the one after those counted, so 120 rows give "120, then ... in row 121". The
  // strings built here are temporaries that live until the whole call ends, so their c_str()
  // pointers stay valid inside Say.
  Say(text, "  rows:        %s\n",
      clean ? (rows + " (the data ends cleanly after the last row)").c_str()
      : fault == FAX_FAULT_NONE || fault == FAX_FAULT_DATA_END
          ? (rows + ", with " + ReportDamageText(report)).c_str()
          : (rows + ", then " + FaultText(fault) + " in row " + std::to_string(count.rows + 1)).c_str());
  Say(text, "  report:      %s\n", ReportText(report).c_str());
  // The count is held to the array's size as well, so a larger number of alternatives never reads
  // past the array.
  for (int32_t i = 0; i < b.alternatives && i < FAXCODEC_PROBE_MAX_ALTERNATIVES; ++i)
    Say(text, "  also decodes as %s (%u rows)\n", ReadingText(b.alternative[i]).c_str(), b.alternative[i].rows);
  // JsonString brings its own quotes, which is why the format has none around the input name. The
  // two MH row forms appear under the short names that --coding takes, not the long titles of the
  // text.
  if (settings.json)
    std::printf("{\"input\": %s, \"kind\": \"raw\", \"bytes\": %lld, \"coding\": \"%s\", \"lsb_first\": %s, "
                "\"width\": %d, \"report\": %s}\n",
                JsonString(DisplayName(input)).c_str(), static_cast<long long>(size),
                p.form.rle == FAXCODEC_MH_RLE    ? "mh-rle"
                : p.form.rle == FAXCODEC_MH_RLEW ? "mh-rlew"
                                                 : CodingName(p.format),
                p.lsb_first ? "true" : "false", p.width, ReportJson(report).c_str());
  // A stream without a single row is a coding error even when its end looks clean.
  return clean && count.rows > 0 ? kExitOk : kExitCoding;
}

// Handles pages independently, so one that fails does not hide those after it. A page that is not
// readable as CCITT is listed with its problem but leaves the exit code alone: one good fax page
// beside one of another kind still gives kExitOk.
int InfoTiff(const std::string& input, const InfoSettings& settings) {
  const bool text = !settings.json;
  std::vector<TiffDirectory> pages;
  const Outcome read = ReadTiffDirectories(input, pages);
  if (!read.ok()) {
    std::fprintf(stderr, "faxcodec: %s: %s\n", DisplayName(input).c_str(), read.message.c_str());
    return read.code;
  }
  Say(text, "%s: TIFF, %zu page%s\n", DisplayName(input).c_str(), pages.size(), pages.size() == 1 ? "" : "s");
  int code = kExitOk;
  bool any_ccitt = false;
  std::string pages_json;
  for (const TiffDirectory& d : pages) {
    Say(text, "  page %d: ", d.page);
    const std::string problem = d.Problem();
    // The object is left open here, and each way out of the loop body adds its last field and the
    // closing brace, as in {"page": 2, "problem": "..."}.
    std::string page_json = "{\"page\": " + std::to_string(d.page);
    if (!problem.empty()) {
      Say(text, "%s\n", problem.c_str());
      pages_json += (pages_json.empty() ? "" : ", ") + page_json + ", \"problem\": " + JsonString(problem) + "}";
      continue;
    }
    // Set before decoding, so a CCITT page that fails to decode is reported as such and the file
    // is not also called "not a CCITT TIFF".
    any_ccitt = true;
    // Compressions 2 and 32771 are MH rows without EOLs, starting on a byte or a 16-bit word; they
    // are named from the compression number, and the others from Format().
    const char* coding = d.compression == 2       ? faxcodec_coding_name(FAXCODEC_MH_RLE)
                         : d.compression == 32771 ? faxcodec_coding_name(FAXCODEC_MH_RLEW)
                                                  : CodingName(d.Format());
    Say(text, "%s, %d x %d\n", coding, d.width, d.height);
    page_json += ", \"coding\": \"" + std::string(coding) + "\", \"width\": " + std::to_string(d.width) +
                 ", \"height\": " + std::to_string(d.height);
    // The offsets count tiles in a tiled page and strips otherwise, so the same size() serves both
    // lines.
    if (d.tiled)
      Say(text, "    %zu tiles of %u x %u\n", d.offsets.size(), d.tile_width, d.tile_height);
    else
      Say(text, "    %zu strip%s of %u rows\n", d.offsets.size(), d.offsets.size() == 1 ? "" : "s", d.rows_per_strip);
    Say(text, "    fill order %s, %s", d.fill_order == 2 ? "lsb first" : "msb first",
        d.photometric == 1 ? "min-is-black" : "min-is-white");
    // A horizontal resolution of 0 leaves the resolution out of the line.
    if (d.resolution.x) Say(text, ", %d x %d dpi", d.resolution.x, d.resolution.y);
    Say(text, "\n");
    // T4Options is a set of bits that applies to compression 3 only. A value of 5, which is 1 + 4,
    // prints as " 2-D coding, fill bits before EOLs".
    if (d.compression == 3) {
      Say(text, "    T4Options %u:%s%s%s\n", d.t4_options, (d.t4_options & 1) ? " 2-D coding" : " 1-D coding",
          (d.t4_options & 2) ? ", uncompressed mode" : "", (d.t4_options & 4) ? ", fill bits before EOLs" : "");
    }
    // The height is known from the directory, so it is given to the sink, unlike for a raw stream.
    PageSink counter(d.width, d.height, static_cast<uint64_t>(d.height), nullptr, {});
    const PageLoadResult r = LoadTiffPage(input, d, counter, settings.damage);
    if (r.result != 1) {
      Say(text, "    cannot decode (result %d)\n", r.result);
      pages_json += (pages_json.empty() ? "" : ", ") + page_json + ", \"problem\": \"cannot decode\"}";
      code = Worse(code, kExitIo);
      continue;
    }
    int32_t decoded = d.height;
    // Starts from the full height and takes off what each damaged segment lacks: in a page of 1000
    // rows, a strip that gave 60 of its 100 rows leaves 960.
    for (const SegmentDamage& s : r.damage) decoded -= s.rows_expected - s.rows_decoded;
    if (r.damage.empty()) {
      Say(text, "    decodes: all %d rows\n", d.height);
    } else {
      // Only the first damaged segment is described, though the row total above covers all of
      // them. Its index counts from 0 and is shown from 1; a negative index means no strip is
      // named. A segment listed without a coding fault simply ran out of data.
      const SegmentDamage& s = r.damage.front();
      Say(text, "    decodes: %d of %d rows; %s%s\n", decoded, d.height,
          s.index >= 0 ? ("strip " + std::to_string(s.index + 1) + ": ").c_str() : "",
          s.fault == FAX_FAULT_DATA_END || s.fault == FAX_FAULT_NONE ? "the data ends early" : FaultText(s.fault).c_str());
      code = Worse(code, kExitCoding);
    }
    Say(text, "    report: %s\n", ReportText(r.report).c_str());
    // This is a separate check because replaced rows can leave every segment at full length:
    // r.damage is then empty, yet the report still tells of damage.
    if (!ReportDamageText(r.report).empty()) code = Worse(code, kExitCoding);
    pages_json += (pages_json.empty() ? "" : ", ") + page_json + ", \"report\": " + ReportJson(r.report) + "}";
  }
  if (settings.json)
    std::printf("{\"input\": %s, \"kind\": \"tiff\", \"pages\": [%s]}\n", JsonString(DisplayName(input)).c_str(),
                pages_json.c_str());
  // The code is still kExitOk at this point, as only CCITT pages change it, so the failure has to
  // be returned explicitly.
  if (!any_ccitt) {
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: not a CCITT TIFF\n", DisplayName(input).c_str());
    return kExitIo;
  }
  return code;
}

// Describes each image as a TIFF page of one strip, so the segment loader can decode it under the
// same damage settings.
int InfoPdf(const std::string& input, const InfoSettings& settings) {
  const bool text = !settings.json;
  std::string images_json;
  std::vector<PdfFaxImage> images;
  const Outcome read = ReadPdfFaxImages(input, images);
  if (!read.ok()) {
    std::fprintf(stderr, "faxcodec: %s: %s\n", DisplayName(input).c_str(), read.message.c_str());
    return read.code;
  }
  Say(text, "%s: PDF, %zu CCITT image%s\n", DisplayName(input).c_str(), images.size(), images.size() == 1 ? "" : "s");
  // A PDF without fax images starts out as a failure; the loop then does nothing, and the JSON
  // line with its empty list is still printed ahead of the message at the end.
  int code = images.empty() ? kExitIo : kExitOk;
  int n = 0;
  for (const PdfFaxImage& im : images) {
    const CcittParams& p = im.params;
    // Object number 0 marks an image written inline in a page's content, which has no reference to
    // print; others appear in PDF notation, such as "object 12 0 R".
    const std::string where = im.object ? "object " + std::to_string(im.object) + " " + std::to_string(im.generation) + " R"
                                        : std::string("inline image");
    // The image number goes up inside this call. That happens under --json as well, and the JSON
    // below uses the same n, so the call must not be made conditional without moving the
    // increment.
    Say(text, "  image %d: page %d, %s, %s, %d x %d\n", ++n, im.page, where.c_str(), CodingName(im.Format()), im.width,
                im.height);
    Say(text, "    K %d, Columns %d, Rows %d, BlackIs1 %s, EncodedByteAlign %s, EndOfLine %s, EndOfBlock %s%s%s, "
                "%zu bytes\n",
                p.k, p.columns, p.rows, p.black_is_1 ? "true" : "false", p.encoded_byte_align ? "true" : "false",
                p.end_of_line ? "true" : "false", p.end_of_block ? "true" : "false", im.image_mask ? ", image mask" : "",
                im.inverted ? ", Decode [1 0]" : "", im.bytes.size());
    // Unlike a TIFF page with a problem, an image that cannot be decoded does worsen the exit
    // code: each one listed is CCITT-coded.
    const std::string problem = PdfDecodeProblem(im);
    if (!problem.empty()) {
      Say(text, "    cannot decode: %s\n", problem.c_str());
      images_json += std::string(images_json.empty() ? "" : ", ") + "{\"image\": " + std::to_string(n) +
                     ", \"problem\": " + JsonString(problem) + "}";
      code = Worse(code, kExitIo);
      continue;
    }
    TiffDirectory d;
    // Compression 4 is T.6 and 3 is T.4, where bit 0 of the T4Options then says whether the rows
    // are two-dimensional.
    d.compression = im.Format() == FAX_G4 ? 4 : 3;
    d.t4_options = im.Format() == FAX_G3_2D ? 1 : 0;
    d.width = im.width;
    // The image's own height comes first and DecodeParms Rows is the fallback; when neither is
    // above 0, the height stays unknown.
    d.height = im.height > 0 ? im.height : p.rows;
    // An unknown height still needs a strip of at least one row.
    d.rows_per_strip = static_cast<uint32_t>(std::max(1, d.height));
    d.offsets.assign(1, 0);
    d.byte_counts.assign(1, im.bytes.size());
    // A negative height is raised to 0 before the cast, since -1 as a uint64_t would be
    // 18446744073709551615.
    PageSink counter(d.width, d.height, static_cast<uint64_t>(std::max(0, d.height)), nullptr, {});
    // One segment, to match the single offset and byte count set above. The list takes a copy, so
    // the image keeps its bytes.
    const std::vector<std::vector<uint8_t>> segments{im.bytes};
    // The PDF row layout travels beside the directory as a separate argument, which the TIFF path
    // does not need.
    const StreamForm form = PdfStreamForm(im);
    const PageLoadResult r = LoadPageSegments(d, segments, counter, settings.damage, &form);
    // Built before the outcome is looked at, so success and failure both add exactly one object;
    // they differ only in whether it ends in a report or a problem.
    images_json += std::string(images_json.empty() ? "" : ", ") + "{\"image\": " + std::to_string(n) +
                   ", \"page\": " + std::to_string(im.page) + ", \"coding\": \"" + CodingName(im.Format()) +
                   "\", \"width\": " + std::to_string(im.width) + ", \"height\": " + std::to_string(d.height) +
                   (r.result == 1 ? ", \"report\": " + ReportJson(r.report) : std::string(", \"problem\": \"cannot decode\"")) +
                   "}";
    if (r.result != 1) {
      Say(text, "    cannot decode (result %d)\n", r.result);
      code = Worse(code, kExitIo);
    } else if (r.damage.empty()) {
      Say(text, "    decodes: all %d rows\n", d.height);
    } else {
      // There is a single segment, so its own row count is the page's, and no sum over segments is
      // needed as for a TIFF.
      const SegmentDamage& s = r.damage.front();
      Say(text, "    decodes: %d of %d rows; %s\n", s.rows_decoded, d.height,
                  s.fault == FAX_FAULT_DATA_END || s.fault == FAX_FAULT_NONE ? "the data ends early"
                                                                             : FaultText(s.fault).c_str());
      code = Worse(code, kExitCoding);
    }
    if (r.result == 1) {
      Say(text, "    report: %s\n", ReportText(r.report).c_str());
      if (!ReportDamageText(r.report).empty()) code = Worse(code, kExitCoding);
    }
  }
  if (settings.json)
    std::printf("{\"input\": %s, \"kind\": \"pdf\", \"images\": [%s]}\n", JsonString(DisplayName(input)).c_str(),
                images_json.c_str());
  if (images.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "faxcodec: %s: a PDF with no CCITT-coded images\n", DisplayName(input).c_str());
  }
  return code;
}

}  // namespace

// Checks all options before any input is opened, so a bad value prints no partial report. After
// that the inputs are taken in order, and a failing one does not stop the rest unless the failure
// is a usage error.
int InfoCommand(std::span<const std::string> argv) {
  ParsedArgs args;
  std::string error;
  if (!ParseArgs(argv, kInfoOptions, args, error)) return UsageError("info", error);
  // Comes before the other checks, so --help works without an input and beside option values that
  // would be refused further down.
  if (args.Has("help")) {
    std::fputs(kInfoHelp.data(), stdout);
    return kExitOk;
  }
  ProbeConstraints c;
  InfoSettings settings;
  if (!ParseInputForm(args, {}, c.format, settings.form, error)) return UsageError("info", error);
  settings.json = args.Has("json");
  if (!ParseDamageHandling(args, settings.damage, error)) return UsageError("info", error);
  // Left at 0 when the option is absent, which InfoRaw reads as "not given"; the lower bound of 1
  // keeps a user from entering that value.
  if (const std::string* v = args.Get("width")) {
    const auto n = ParseInteger(*v, 1, FAXCODEC_MAX_WIDTH);
    if (!n) return UsageError("info", "width must be 1 to 32764 (not '" + *v + "')");
    c.width = static_cast<int32_t>(*n);
  }
  if (const std::string* v = args.Get("offset")) {
    // The upper bound is what makes the cast below lossless.
    const auto n = ParseInteger(*v, 0, INT32_MAX);
    if (!n) return UsageError("info", "--offset must be 0 to 2147483647 (not '" + *v + "')");
    c.data_offset = static_cast<int32_t>(*n);
  }
  if (args.Has("lsb") && args.Has("msb")) return UsageError("info", "--lsb and --msb contradict each other");
  // With neither option the fill order keeps its default, so the probe is not told which one to
  // use.
  if (args.Has("lsb")) c.fill_order = FillOrder::kLsbFirst;
  if (args.Has("msb")) c.fill_order = FillOrder::kMsbFirst;
  if (args.positional.empty()) return UsageError("info", "no input file");
  std::string not_for_tiff;
  // Names the first match in this list, not the first on the command line: `--msb --width 1728` is
  // reported as --width. The offset, damage and JSON options are absent because they can go with a
  // TIFF or PDF.
  for (const char* name : {"coding", "width", "lsb", "msb", "byte-aligned", "no-eol"})
    if (not_for_tiff.empty() && args.Has(name)) not_for_tiff = std::string("--") + name;
  int code = kExitOk;
  for (const std::string& input : args.positional) {
    const Outcome o = WithReadableInput(input, [&](const std::string& path) {
      const FileKind kind = SniffFile(path);
      if (kind == FileKind::kUnreadable) return Outcome::Fail(kExitIo, path + ": cannot open: " + ErrnoText());
      // IsPdfFile is asked only when the signature gave no answer, so files already recognised are
      // not examined again.
      const bool pdf = kind == FileKind::kPdf || (kind == FileKind::kOther && IsPdfFile(path));
      // An offset above 0 sends even a TIFF or PDF to InfoRaw; `--offset 0` looks the same as no
      // offset and does not.
      if ((kind == FileKind::kTiff || pdf) && !c.data_offset) {
        if (!not_for_tiff.empty())
          return Outcome::Fail(kExitUsage, path + ": " + not_for_tiff +
                                               (pdf ? " does not apply to a PDF input (its images' DecodeParms say how they are coded)"
                                                    : " does not apply to a TIFF input (its directory says how the pages are coded)"));
        // The message is empty because the two functions have already printed their own errors;
        // only the code is passed on.
        return Outcome{pdf ? InfoPdf(path, settings) : InfoTiff(path, settings), {}};
      }
      // A picture is named by its signature, not probed: some bytes of
      // almost anything decode as a few fax rows. --coding asks for the
      // bytes to be taken as a raw stream all the same.
      if (IsPicture(kind) && !c.format) {
        std::printf("%s: %s, not a raw CCITT stream (faxcodec encode makes one from it)\n", DisplayName(path).c_str(),
                    FileKindName(kind));
        // The line above has told the user everything, so only the exit code is needed.
        return Outcome::Fail(kExitIo, {});
      }
      return Outcome{InfoRaw(path, c, settings), {}};
    });
    std::fflush(stdout);
    // A usage error is about options that hold for the whole run, so the remaining inputs are not
    // tried.
    if (o.code == kExitUsage) return UsageError("info", o.message);
    if (!o.message.empty()) std::fprintf(stderr, "faxcodec: %s\n", o.message.c_str());
    code = Worse(code, o.code);
  }
  return code;
}

// The table has internal linkage, so this is how the rest of the program gets at it. It has static
// storage, so the span never dangles.
std::span<const OptionDef> InfoOptionTable() { return kInfoOptions; }

}  // namespace fax::cli
