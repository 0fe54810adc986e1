// Differential harness against libtiff.
//
// Input: mode u8 | format u8 (0: 66, 1: 67, 2: 68) | width u16 | height u16 |
// options u8 (bit 0: least-significant-bit first; bit 1: libtiff's encoder
// ends every EOL on a byte boundary; bits 2-3: picture source) | then the
// stream (mode 0) or the picture source bytes (modes 1 and 2).
//   mode 0: the bytes are a stream; where libtiff decodes it without error or
//           warning, our loader must deliver every row and the same rows.
//   mode 1: libtiff codes the picture; our loader must give it back.
//   mode 2: we code the picture; libtiff must decode it without complaint and
//           give it back.
#include <algorithm>

#include "core/bit_reverse.h"
#include "faxcodec/faxcodec.h"
#include "fuzz/harness.h"
#include "fuzz/harness_support.h"
#include "fuzz/tiff_peer.h"
#include "kernel/kernel.h"

namespace faxfuzz {
namespace {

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
  if (width == 0 || width > FAX_MAX_LOAD_WIDTH || height == 0) return out;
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
    if (!out.problem.empty() || !peer.clean) return out;
    // A run of 0 inside a row is no valid coding: T.4 and T.6 code only the
    // changes of colour. We keep such a row as its codes give it, and it is
    // the reference for the next row as it stands (two equal changing
    // elements), where libtiff drops the empty run; so the two decoders
    // agree up to that row and may part after it. Only the rows up to it
    // are compared.
    const int32_t malformed = FirstRowWithInnerZeroRun(ours.check.runs);
    int32_t compared = malformed < 0 ? static_cast<int32_t>(height) : malformed + 1;
    // T.4 puts an EOL in front of every row. libtiff relies on it: in front
    // of a row it skips whatever comes before the next EOL without a word,
    // unless an EOL ended the row before. We decode a row whether an EOL came
    // first or not (T.4 streams written without them exist), so the
    // comparison ends in front of the first row that neither follows an EOL
    // nor a row an EOL ended: among the rows we delivered, and the row after
    // them (where we stopped and libtiff may have gone on).
    if (format == FAX_G3_1D || format == FAX_G3_2D) {
      const std::vector<uint64_t> row_ends =
          RowEndBits(format, static_cast<uint16_t>(width), lsb_first, rest, static_cast<uint32_t>(ours.check.rows));
      for (std::size_t r = 0; r <= row_ends.size() && static_cast<int32_t>(r) < compared; ++r) {
        const uint64_t start = r == 0 ? 0 : row_ends[r - 1];
        // The row before ended with an EOL (and, for two-dimensional
        // coding, the tag bit after it).
        const bool after_eol_end = r > 0 && (EolEndsAt(rest, lsb_first, start) ||
                                             (format == FAX_G3_2D && EolEndsAt(rest, lsb_first, start - 1)));
        if (!after_eol_end && ZeroBitsFrom(rest, lsb_first, start) < 11) {
          compared = static_cast<int32_t>(r);
          break;
        }
      }
    }
    const std::vector<uint16_t> want = PictureRuns(peer.pixels.data(), width, static_cast<uint32_t>(compared));
    if (ours.check.rows < compared) {
      out.problem = "libtiff decodes all " + std::to_string(height) + " rows cleanly, we deliver " +
                    std::to_string(ours.check.rows) + " (fault " + std::to_string(ours.status.fault) + ")";
    } else if (const int32_t row = FirstDifferentRow(FirstRows(ours.check.runs, compared), want); row >= 0) {
      out.problem = RowText(row) + " differs from libtiff's clean decode";
    }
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
    return out;
  }

  const std::vector<uint8_t> stream = EncodePicture(format, lsb_first, width, height, pixels, out.problem);
  if (!out.problem.empty()) return out;
  const PeerDecoded peer = PeerDecode(PeerCoding{format, false, lsb_first}, width, height, stream);
  out.result = FAX_OK;
  out.rows = static_cast<int32_t>(height);
  if (!peer.clean) {
    out.problem = "libtiff does not accept our coding: " + (peer.complaint.empty() ? "short strip" : peer.complaint);
  } else if (const int32_t row = FirstDifferentRow(PictureRuns(peer.pixels.data(), width, height), want); row >= 0) {
    out.problem = RowText(row) + " of our coding decodes differently in libtiff";
  }
  return out;
}

}  // namespace faxfuzz
