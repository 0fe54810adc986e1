// SPDX-License-Identifier: MIT
// Raw streams of unknown coding, fill order or width: the library's probe
// (faxcodec_probe, include/faxcodec/fax.h) over a file's bytes, and the
// names the tool gives codings and readings.
#ifndef FAXCODEC_TOOLS_RAW_PROBE_H
#define FAXCODEC_TOOLS_RAW_PROBE_H

#include <cstdint>
#include <string>

#include "faxcodec/fax.h"
#include "fax_load.h"
#include "outcome.h"

namespace fax::cli {

enum class FillOrder { kUnknown, kMsbFirst, kLsbFirst };

// What the user already said; unknown parts are tried.
struct ProbeConstraints {
  int format = 0;      // FAX_G3_1D, FAX_G3_2D, FAX_G4; 0: try every coding
  int32_t width = 0;   // 0: find it
  FillOrder fill_order = FillOrder::kUnknown;
  int32_t data_offset = 0;
};

// A reading of a raw stream: the module's format code, and everything the
// library probe said about it.
struct StreamReading {
  int format = 0;
  int32_t width = 0;
  bool lsb_first = false;
  StreamForm form;  // rows without EOLs, aligned rows, MH-RLE, as the probe found them
  faxcodec_probe_result probe{};
};

// Probes the stream in `path` from the constraints' offset. False with
// `reason` (in plain words) when no coding, fill order and width read it or
// the file cannot be read; ProbeFailureExit then gives the exit status.
bool ProbeRawFile(const std::string& path, const ProbeConstraints& constraints, StreamReading& reading,
                  std::string& reason);

// The exit status of a failed ProbeRawFile. With nothing given, data no
// coding reads from its first rows (a text file, say) is no fax stream: 2,
// as for an input that cannot be read. A stream told its coding or width
// that does not decode so is a damaged one: 3.
inline constexpr int ProbeFailureExit(const ProbeConstraints& c) {
  return c.format == 0 && c.width == 0 ? kExitIo : kExitCoding;
}

// ProbeRawFile for a raw input whose coding or width the user left out:
// the reading, with GuessWarning printed on standard error when it is not
// sure; exit 3 naming the input ("...; give --coding and --width") when
// nothing reads it. `name` is the input as the user gave it.
Outcome ProbeRawInput(const std::string& path, const std::string& name, const ProbeConstraints& constraints,
                      StreamReading& reading);

// For a raw input whose coding or width the user left out: ProbeRawInput on
// in.path with the constraints given, then the coding, width and fill order
// found put into `in`, and the row layout found (rows without EOLs, aligned
// rows, MH-RLE) unless the user gave one. Does nothing (and succeeds) when
// both were given.
Outcome ProbeMissingParameters(const std::string& name, const ProbeConstraints& constraints, RawStreamInput& in);

// The module's format code (FAX_G3_1D, ...) for a faxcodec_coding, and back.
int FormatOfCoding(int32_t coding);
int32_t CodingOfFormat(int format);

// "g3-1d", "g3-2d", "g4".
const char* CodingName(int format);
// "g4, msb first, width 1728" for one of the probe's alternative readings.
std::string ReadingText(const faxcodec_probe_reading& reading);

bool IsStandardFaxWidth(int32_t width);

// What to tell the user when a reading is not sure (it follows
// "faxcodec: INPUT: "), or "" when it is: the width guess is likely wrong
// (the rows stop decoding at it), a Group 4 width that nothing confirms, or
// other readings that decode as well. `width_given`: the user gave it.
std::string GuessWarning(const StreamReading& reading, bool width_given);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_RAW_PROBE_H
