// SPDX-License-Identifier: MIT
#include "raw_probe.h"

#include <cstdio>

#include "commands.h"
#include "faxcodec/faxcodec.h"
#include "output_file.h"

namespace fax::cli {

// Turns a raw fax file into a reading the tool can decode with, and words any doubt about that
// reading for the user. ProbeMissingParameters calls ProbeRawInput, which gets the reading from
// ProbeRawFile and then asks GuessWarning whether to print a warning. The StreamReading passed
// along keeps the library's whole probe result, so the parameters and the warning come from the
// same data. The small conversions here translate between the library's coding numbers and the
// tool's format codes, and nothing is kept between calls.
int FormatOfCoding(int32_t coding) {
  if (coding == FAXCODEC_G3_1D || coding == FAXCODEC_MH_RLE || coding == FAXCODEC_MH_RLEW) return FAX_G3_1D;
  if (coding == FAXCODEC_G3_2D) return FAX_G3_2D;
  return FAX_G4;
}

// Going there and back loses detail: FAXCODEC_MH_RLE becomes FAX_G3_1D and returns as
// FAXCODEC_G3_1D, so the row layout has to travel in StreamForm. The 0 for an unset format is what
// ProbeRawFile passes on as a hint that leaves the coding open.
int32_t CodingOfFormat(int format) {
  if (format == FAX_G3_1D) return FAXCODEC_G3_1D;
  if (format == FAX_G3_2D) return FAXCODEC_G3_2D;
  if (format == FAX_G4) return FAXCODEC_G4;
  return 0;
}

const char* CodingName(int format) {
  const char* name = faxcodec_coding_name(CodingOfFormat(format));
  return name ? name : "?";
}

std::string ReadingText(const faxcodec_probe_reading& r) {
  const char* name = faxcodec_coding_name(r.coding);
  return std::string(name ? name : "?") + ", " +
         (r.fill_order == FAXCODEC_LSB_FIRST ? "lsb" : "msb") + " first, width " + std::to_string(r.columns);
}

bool IsStandardFaxWidth(int32_t width) {
  for (int32_t w : {1728, 2048, 2432, 3456, 4864})
    if (w == width) return true;
  return false;
}

// The first test that matches decides the text, so their order is their priority: a doubtful width
// is reported before an unconfirmed one, and other readings come last.
std::string GuessWarning(const StreamReading& r, bool width_given) {
  const std::string probed = std::string(CodingName(r.format)) + ", " + (r.lsb_first ? "lsb" : "msb") +
                             " first, width " + std::to_string(r.width);
  // A cut stream whose rows code back: the decode's own report says where the data ends.
  if (r.probe.data_cut && r.probe.confidence == FAXCODEC_CONFIRMED) return {};
  if (r.probe.width_doubtful)
    return "guessed " + probed + ", but the rows stop decoding after row " + std::to_string(r.probe.rows) +
           ": the width guess is likely wrong, so give --width";
  // A Group 3 reading, or a Group 4 one whose width the user gave, falls through to the test for
  // alternatives.
  if (r.format == FAX_G4 && !width_given && r.probe.confidence != FAXCODEC_CONFIRMED)
    return "guessed " + probed + "; the rows do not code back to the stream at any width tried, so give --width to be sure";
  if (r.probe.alternatives > 0) {
    std::string also;
    // The second bound keeps the index inside the array whatever the count says.
    for (int32_t i = 0; i < r.probe.alternatives && i < FAXCODEC_PROBE_MAX_ALTERNATIVES; ++i)
      also += std::string(also.empty() ? "" : "; ") + ReadingText(r.probe.alternative[i]);
    return "guessed " + probed + " (it also decodes as " + also + "); give --coding and --width to be sure";
  }
  return {};
}

bool ProbeRawFile(const std::string& path, const ProbeConstraints& c, StreamReading& reading, std::string& reason) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, c.data_offset, -1, bytes)) {
    reason = "cannot read: " + ErrnoText();
    return false;
  }
  faxcodec_probe_hints hints{};
  hints.coding = CodingOfFormat(c.format);
  hints.columns = c.width;
  hints.fill_order = c.fill_order == FillOrder::kLsbFirst   ? FAXCODEC_LSB_FIRST
                     : c.fill_order == FillOrder::kMsbFirst ? FAXCODEC_MSB_FIRST
                                                            : 0;
  const faxcodec_status status = faxcodec_probe(bytes.data(), bytes.size(), &hints, nullptr, &reading.probe);
  if (status != FAXCODEC_OK) {
    // The probe's own message is used for this one status; the others get the library's general
    // text. On failure only reading.probe may have changed, not the fields set below.
    reason = status == FAXCODEC_E_NOT_RECOGNISED ? std::string(reading.probe.message) : faxcodec_strerror(status);
    return false;
  }
  reading.format = FormatOfCoding(reading.probe.coding);
  reading.width = reading.probe.columns;
  reading.lsb_first = reading.probe.fill_order == FAXCODEC_LSB_FIRST;
  // Starts from the defaults, so a reading used twice keeps no layout flag from the earlier
  // stream. Group 4 leaves them as they are.
  reading.form = StreamForm{};
  if (reading.probe.coding == FAXCODEC_MH_RLE) {
    reading.form.rle = FAXCODEC_MH_RLE;
  } else if (reading.format != FAX_G4 && !reading.probe.end_of_line) {
    // Rows one after another; aligned ones each from a byte boundary (with
    // EOLs the alignment is the EOLs' and changes nothing a decode reads).
    reading.form.no_eol = true;
    reading.form.byte_aligned = reading.probe.byte_aligned != 0;
  }
  return true;
}

Outcome ProbeRawInput(const std::string& path, const std::string& name, const ProbeConstraints& c,
                      StreamReading& reading) {
  std::string reason;
  if (!ProbeRawFile(path, c, reading, reason))
    return Outcome::Fail(ProbeFailureExit(c), name + ": " + reason + "; give --coding and --width");
  // A doubtful guess is still a success: the warning goes to standard error and the caller carries
  // on with the reading.
  const std::string warning = GuessWarning(reading, c.width != 0);
  if (!warning.empty()) std::fprintf(stderr, "faxcodec: %s: %s\n", name.c_str(), warning.c_str());
  return Outcome::Ok();
}

Outcome ProbeMissingParameters(const std::string& name, const ProbeConstraints& constraints, RawStreamInput& in) {
  if (in.format && in.width) return Outcome::Ok();
  StreamReading reading;
  const Outcome probe = ProbeRawInput(in.path, name, constraints, reading);
  if (!probe.ok()) return probe;
  // All three are overwritten, even one the user gave. A given format must therefore also be in
  // the constraints: with FAX_G4 set only in `in` and the width 0, the probe would be free to
  // choose another coding.
  in.format = reading.format;
  in.width = reading.width;
  in.lsb_first = reading.lsb_first;
  // The layout is taken whole or not at all: one flag already set keeps the probe's form out
  // entirely.
  if (!in.form.rle && !in.form.byte_aligned && !in.form.no_eol) in.form = reading.form;
  return probe;
}

}  // namespace fax::cli
