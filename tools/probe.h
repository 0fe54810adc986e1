// Finding the coding, fill order and width of a raw stream by trial decodes
// of its first rows.
//
// T.4 rows end in EOLs, so a Group 3 stream decoded at the widest width ends
// every row early, at its EOL, with one last run that reaches the right
// edge: the width less that run is the width the row was coded at.
//
// A Group 4 stream records no width, and it may decode without error at
// many widths, most of them giving garbage. The standard fax widths are
// tried from the narrowest, then the widths around the rightmost change of
// the first rows (decoded at the widest width, they come out as coded until
// a change coded against the page's right edge lands near the trial's). A
// width is taken when its rows, coded again by our encoder, give the
// stream's own bits: T.6 leaves an encoder no choice of codes, so only the
// width the page was coded at does that, or a wider one when the page has a
// white right margin (the right edge is only ever reached relative to the
// reference row). When no width codes back, the first that decodes is taken
// and the guess is marked as such.
#ifndef FAXCODEC_TOOLS_PROBE_H
#define FAXCODEC_TOOLS_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

namespace fax::cli {

inline constexpr int32_t kStandardFaxWidths[] = {1728, 2048, 2432, 3456, 4864};

bool IsStandardFaxWidth(int32_t width);

enum class FillOrder { kUnknown, kMsbFirst, kLsbFirst };

// What the user already said; unknown parts are tried.
struct ProbeConstraints {
  int format = 0;      // 0: try every coding
  int32_t width = 0;   // 0: find it
  FillOrder fill_order = FillOrder::kUnknown;
  int32_t data_offset = 0;
};

// Where a probed width came from.
enum class WidthSource {
  kGiven,     // the caller said
  kEols,      // Group 3: where the rows' EOLs fall
  kStandard,  // the narrowest standard fax width that decodes
  kChanges,   // Group 4: the narrowest width holding every change of the first rows
};

struct ProbeCandidate {
  int format = 0;
  int32_t width = 0;
  bool lsb_first = false;
  int32_t rows = 0;      // rows decoded by the trial
  int32_t fault = 0;     // what ended the trial (FaxFault)
  bool clean = false;    // ended cleanly (or decoded every row the trial asked for)
  bool all_rows = false; // the trial reached the end of the data
  WidthSource how = WidthSource::kGiven;
  bool recoded = false;  // Group 4: the rows code back to the stream's own bits
};

struct ProbeResult {
  bool found = false;
  ProbeCandidate best;
  std::vector<ProbeCandidate> others;  // other codings or fill orders that also decode cleanly
  std::string reason;                  // when nothing was found: why, in plain words
};

ProbeResult ProbeStream(const std::string& path, const ProbeConstraints& constraints);

// "g3-1d", "g3-2d", "g4".
const char* CodingName(int format);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PROBE_H
