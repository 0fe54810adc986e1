// SPDX-License-Identifier: MIT
// Differential harness against libtiff.
//
// Input: mode u8 | format u8 (0: 66, 1: 67, 2: 68) | width u16 | height u16 |
// options u8 (bit 0: least-significant-bit first; bit 1: libtiff's encoder
// ends every EOL on a byte boundary; bits 2-3: picture source) | then the
// stream (mode 0) or the picture source bytes (modes 1 and 2).
//   mode 0: the bytes are a stream; the rows a strict reference decoder finds
//           validly coded must come out of our loader, and out of libtiff
//           where it decodes the stream without error or warning, the same.
//   mode 1: libtiff codes the picture; our loader must give it back.
//   mode 2: we code the picture; libtiff must decode it without complaint and
//           give it back.
#include <algorithm>
#include <string>
#include <string_view>

#include "faxcodec/faxcodec.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "fuzz/harness.h"
#include "fuzz/harness_support.h"
#include "fuzz/strict_decoder.h"
#include "support/tiff_peer.h"

namespace faxfuzz {
namespace {

using faxtest::PeerCoding;
using faxtest::PeerDecode;
using faxtest::PeerDecoded;
using faxtest::PeerEncode;

std::string RowText(int32_t row) { return "row " + std::to_string(row); }

// The promises every load keeps, whatever the stream.
void CheckPlainLoad(const StripLoad& r, int32_t rows, std::string& problem) {
  auto add = [&](const std::string& s) {
    if (problem.empty()) problem = s;
  };
  if (!r.check.problem.empty()) add(r.check.problem);
  if (r.result != FAX_OK) add(Describe("load result", r.result, FAX_OK));
  if (!r.leaks.empty()) add("left live: " + r.leaks);
  if (r.have_status != 1 || r.status.rows != r.check.rows) add("load status disagrees with the rows delivered");
  if (r.check.rows > rows) add(Describe("rows delivered", r.check.rows, rows));
}

// A coder's stream of a picture must be valid T.4/T.6 throughout: the strict
// reference decoder reads every row of it, as the picture has it. Returns
// what is wrong, or "".
std::string StrictCheck(int32_t format, uint32_t width, uint32_t height, const std::vector<uint8_t>& stream,
                        bool lsb_first, const std::vector<uint16_t>& want) {
  const StrictRows strict = StrictDecode(format, width, height, stream, lsb_first);
  if (strict.rows != static_cast<int32_t>(height))
    return "reads " + std::to_string(strict.rows) + " of " + std::to_string(height) + " rows (" + strict.stop + ")";
  if (const int32_t row = FirstDifferentRow(strict.runs, want); row >= 0) return RowText(row) + " differs";
  return "";
}

// Where the strict reference decoder finds a row invalidly coded (a run
// or a code that goes past the row's end, no code where one must be), our
// load with every damaged row counted (FAX_LOAD_STRICT) must not report the
// page clean, and must deliver the rows before that row as it reads them.
// Its other stops are not damage to us: a run of 0 or an a1 on a0 (we take
// a change of nothing), a pass code whose b2 is the right edge (we pass to
// the edge), an EOFB, a T.4 row with no EOL in front (the data ended, or the
// row follows without one). "No code" where the data holds
// only zeros to its end is fill after the last row: a clean end there, with
// the rows before it, is right too.
std::string StrictReportCheck(int32_t format, uint32_t width, uint32_t height, uint32_t load_flags,
                              const std::vector<uint8_t>& bytes, const StrictRows& strict) {
  static constexpr std::string_view kInvalid[] = {
      "a run past the row end", "a horizontal run past the row end", "no run code in horizontal mode",
      "no run code", "no mode code"};
  bool invalid = false;
  for (std::string_view reason : kInvalid) invalid = invalid || strict.stop == reason;
  // A second EOL in front of a T.4 row (eleven zeros or more and a 1 where
  // the row should begin) is skipped, as T.4 decoders do. In T.4 2-D the
  // first EOL of such a pair may lack its tag: a 0 read as a 2-D tag is then
  // the second EOL's first zero.
  if (invalid && (format == FAX_G3_1D || format == FAX_G3_2D)) {
    const bool lsb = (load_flags & FAX_LOAD_LSB_FIRST) != 0;
    auto bit = [&](uint64_t i) {
      const uint8_t b = bytes[i / 8];
      return lsb ? (b >> (i % 8)) & 1 : (b >> (7 - i % 8)) & 1;
    };
    uint64_t i = strict.stop_row_bit, zeros = 0;
    if (format == FAX_G3_2D && i > 0 && bit(i - 1) == 0) --i;
    while (i < bytes.size() * 8 && bit(i) == 0) ++i, ++zeros;
    if (zeros >= 11) invalid = false;
  }
  const StripLoad ours = LoadStripRows(format, width, static_cast<int32_t>(height), load_flags | FAX_LOAD_STRICT, bytes);
  if (!ours.leaks.empty()) return "strict load leaks: " + ours.leaks;
  if (ours.check.rows < strict.rows)
    return "strict load: " + std::to_string(strict.rows) + " rows are validly coded, we deliver " +
           std::to_string(ours.check.rows) + " (damage kind " + std::to_string(ours.report.first_damage_kind) +
           " at row " + std::to_string(ours.report.first_damaged_row) + ")";
  if (const int32_t row = FirstDifferentRow(FirstRows(ours.check.runs, strict.rows), strict.runs); row >= 0)
    return "strict load: " + RowText(row) + " differs from the strict reference decoder";
  if (!invalid) return "";
  const bool clean = ours.report.damaged_rows == 0 && FaxIsCleanEnd(ours.status.fault);
  const bool fill_at_end = (strict.stop == "no run code" || strict.stop == "no mode code") &&
                           ours.status.fault == FAX_FAULT_DATA_END && ours.check.rows == strict.rows;
  if (clean && !fill_at_end)
    return "row " + std::to_string(strict.rows) + " is invalid (" + strict.stop + ") but the load reports the page clean";
  return "";
}

// libtiff's one-dimensional decoder keeps as many runs a row as the width
// rounded up to 32, and refuses a row that needs more with "Buffer overflow
// at line N": a row that starts black (its first run a white run of 0) and
// changes colour at every pixel of a width that is a multiple of 32 needs one
// more. That is libtiff's limit, not a fault of the coding: true when the
// complaint is that and row N of the picture needs more runs than that.
bool LibtiffRunLimit(int32_t format, uint32_t width, const std::vector<uint8_t>& pixels, uint32_t row_bytes,
                     uint32_t height, const std::string& complaint) {
  if (format != FAX_G3_1D) return false;
  static constexpr std::string_view kOverflow = "Buffer overflow at line ";
  const std::size_t at = complaint.find(kOverflow);
  if (at == std::string::npos) return false;
  uint64_t line = 0;
  std::size_t i = at + kOverflow.size();
  if (i >= complaint.size() || complaint[i] < '0' || complaint[i] > '9') return false;
  for (; i < complaint.size() && complaint[i] >= '0' && complaint[i] <= '9' && line < height; ++i)
    line = line * 10 + static_cast<uint64_t>(complaint[i] - '0');
  if (line >= height) return false;
  const std::vector<uint16_t> runs = PictureRuns(pixels.data() + line * row_bytes, width, 1);
  const uint32_t held = (width + 31) / 32 * 32;
  return !runs.empty() && runs[0] > held;
}

}  // namespace

Outcome RunLibtiffDiff(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t mode = in.U8() % 3;
  static constexpr int32_t kFormats[3] = {FAX_G3_1D, FAX_G3_2D, FAX_G4};
  const int32_t format = kFormats[in.U8() % 3];
  const uint32_t width = in.U16();
  uint32_t height = in.U16();
  const uint8_t options = in.U8();
  const std::vector<uint8_t> rest = in.Rest();
  const bool lsb_first = options & 1;

  Outcome out;
  // Widths at which every row decodes (at FAX_MAX_LOAD_WIDTH the densest
  // row does not; the round trip covers that).
  if (width == 0 || width >= FAX_MAX_LOAD_WIDTH || height == 0) return out;
  if (static_cast<uint64_t>(width) * height > kMaxPixels) height = kMaxPixels / width;
  const uint32_t row_bytes = (width + 7) / 8;
  const uint32_t load_flags = lsb_first ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u;

  if (mode == 0) {
    const PeerDecoded peer = PeerDecode(PeerCoding{format, false, lsb_first}, width, height, rest);
    const StripLoad ours = LoadStripRows(format, width, static_cast<int32_t>(height), load_flags, rest);
    CheckPlainLoad(ours, static_cast<int32_t>(height), out.problem);
    out.result = ours.result;
    out.fault = ours.status.fault;
    out.rows = ours.check.rows;
    if (!out.problem.empty()) return out;
    // Rows the strict reference decoder reads are validly coded: we must
    // deliver every one of them as it reads them, and so must libtiff where it
    // decodes the stream without complaint. Past them the stream is no valid
    // coding (a run of 0 in mid-row, a T.4 row with no EOL in front, a make-up
    // code with no terminating code...), and decoders may part: libtiff, for
    // one, skips to the next EOL and drops runs of 0, where we decode what the
    // codes say.
    const StrictRows strict = StrictDecode(format, width, height, rest, lsb_first);
    if (ours.check.rows < strict.rows) {
      out.problem = std::to_string(strict.rows) + " rows are validly coded, we deliver " +
                    std::to_string(ours.check.rows) + " (fault " + std::to_string(ours.status.fault) + ")";
    } else if (const int32_t row = FirstDifferentRow(FirstRows(ours.check.runs, strict.rows), strict.runs); row >= 0) {
      out.problem = RowText(row) + " differs from the strict reference decoder";
    } else if (peer.clean) {
      const std::vector<uint16_t> theirs = PictureRuns(peer.pixels.data(), width, static_cast<uint32_t>(strict.rows));
      if (const int32_t r = FirstDifferentRow(theirs, strict.runs); r >= 0)
        out.problem = RowText(r) + " of libtiff's clean decode differs from the strict reference decoder";
    }
    if (out.problem.empty()) out.problem = StrictReportCheck(format, width, height, load_flags, rest, strict);
    return out;
  }

  const std::vector<uint8_t> pixels = MakePicture((options >> 2) & 3, width, height, row_bytes, rest);
  const std::vector<uint16_t> want = PictureRuns(pixels.data(), width, height);
  if (mode == 1) {
    const std::vector<uint8_t> strip = PeerEncode(PeerCoding{format, (options & 2) != 0, lsb_first}, width, height, pixels);
    if (strip.empty()) return out;
    const StripLoad ours = LoadStripRows(format, width, static_cast<int32_t>(height), load_flags, strip);
    CheckPlainLoad(ours, static_cast<int32_t>(height), out.problem);
    out.result = ours.result;
    out.fault = ours.status.fault;
    out.rows = ours.check.rows;
    if (!out.problem.empty()) return out;
    if (ours.check.rows != static_cast<int32_t>(height))
      out.problem = Describe("rows decoded from libtiff's coding", ours.check.rows, height) + " (fault " +
                    std::to_string(ours.status.fault) + ")";
    else if (const int32_t row = FirstDifferentRow(ours.check.runs, want); row >= 0)
      out.problem = RowText(row) + " of libtiff's coding decodes differently";
    else if (const std::string s = StrictCheck(format, width, height, strip, lsb_first, want); !s.empty())
      out.problem = "libtiff's coding, strict reference decoder: " + s;
    return out;
  }

  const std::vector<uint8_t> stream = EncodePicture(format, lsb_first, width, height, pixels, out.problem);
  if (!out.problem.empty()) return out;
  const PeerDecoded peer = PeerDecode(PeerCoding{format, false, lsb_first}, width, height, stream);
  out.result = FAX_OK;
  out.rows = static_cast<int32_t>(height);
  if (const std::string s = StrictCheck(format, width, height, stream, lsb_first, want); !s.empty()) {
    out.problem = "our coding, strict reference decoder: " + s;
  } else if (!peer.clean && LibtiffRunLimit(format, width, pixels, row_bytes, height, peer.complaint)) {
    // Valid throughout (the strict reference decoder read every row as the
    // picture has it), but a row libtiff cannot hold: nothing to compare.
  } else if (!peer.clean) {
    out.problem = "libtiff does not accept our coding: " + (peer.complaint.empty() ? "short strip" : peer.complaint);
  } else if (const int32_t row = FirstDifferentRow(PictureRuns(peer.pixels.data(), width, height), want); row >= 0) {
    out.problem = RowText(row) + " of our coding decodes differently in libtiff";
  }
  return out;
}

}  // namespace faxfuzz
