#include "probe.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "commands.h"
#include "fax_load.h"
#include "fax_save.h"
#include "output_file.h"
#include "page_sink.h"

namespace fax::cli {

namespace {

// Rows looked at to find a Group 3 width, and rows a trial decodes at most.
constexpr int32_t kImplyRows = 32;
constexpr int32_t kTrialRows = 4096;
// A trial that fails after this many rows still counts, as a damaged stream.
constexpr int32_t kDamagedRowsNeeded = 64;
// Group 4 widths tried around the first rows' rightmost change, and the rows
// each such try decodes before the one that wins is verified.
constexpr int32_t kWidthScanLeft = 64;
constexpr int32_t kWidthScanRight = 4096;
constexpr int32_t kScanRows = 256;
// The furthest a vertical mode code places a1 from b1.
constexpr int32_t kVerticalReach = 3;
// Rows whose EOLs agree on a width that make a Group 3 reading well founded.
constexpr int32_t kEolRowsNeeded = 4;
// Widths coded back at most, per coding and fill order.
constexpr int kMaxRecodes = 64;
// Bytes at the end of a re-coded Group 4 stream that may differ from the
// stream: the byte the last row shares with EOFB, EOFB's three, and the
// fill that takes the output to a whole 16-bit word.
constexpr std::size_t kCodedTail = 6;

// What a trial decode saw.
struct TrialRows {
  int32_t width = 0;
  int32_t rows = 0;
  // Group 3 at the widest width: the width each row was coded at, while the
  // rows agree.
  int32_t implied_width = -1;
  bool implied_agree = true;
  // Group 4 at the widest width: the furthest right any row changes colour,
  // up to the first change that comes close to the right edge.
  int32_t rightmost_change = 0;
  bool reached_edge = false;
};

int32_t TrialCallback(FaxLoadProgress*, KernelBitmap*, const uint16_t* rows, uint32_t, int32_t, int32_t count,
                      void* user_data) {
  auto* t = static_cast<TrialRows*>(user_data);
  const uint16_t* row = rows;
  for (int32_t k = 0; k < count; ++k, row = NextRunRow(row)) {
    ++t->rows;
    const uint32_t n = RunCount(row);
    // A row that ended early at its EOL ends with a run to the right edge;
    // with fewer than two runs the row filled the whole width.
    const int32_t implied = n >= 2 ? t->width - Runs(row)[n - 1] : t->width;
    if (t->implied_width < 0)
      t->implied_width = implied;
    else if (implied != t->implied_width)
      t->implied_agree = false;
    // A change of a narrower page coded against its right edge (a vertical
    // mode code with the edge as b1) lands within 3 pixels of the trial's
    // edge instead, and the rows after such a row are out of step: only the
    // changes of the rows up to the first one that comes that close count,
    // and of that row only those left of it.
    if (!t->reached_edge) {
      const uint16_t* runs = Runs(row);
      int32_t x = 0;
      for (uint32_t i = 0; i + 1 < n; ++i) {  // the last run ends at the edge itself
        x += runs[i];
        if (x >= t->width - kVerticalReach) {
          t->reached_edge = true;
          break;
        }
        if (x > t->rightmost_change) t->rightmost_change = x;
      }
    }
  }
  return 1;
}

// Paints trial rows into an image, for coding them again.
struct RowCapture {
  BilevelImage* image;
};

int32_t CaptureRows(FaxLoadProgress*, KernelBitmap*, const uint16_t* rows, uint32_t, int32_t, int32_t count,
                    void* user_data) {
  BilevelImage& image = *static_cast<RowCapture*>(user_data)->image;
  const uint16_t* row = rows;
  for (int32_t k = 0; k < count; ++k, row = NextRunRow(row)) {
    image.bits.resize(image.bits.size() + image.RowBytes());
    FaxPaintRunRow(row, static_cast<uint32_t>(image.width), image.Row(image.height++));
  }
  return 1;
}

class Prober {
 public:
  Prober(const std::string& path, const ProbeConstraints& c)
      : path_(path), c_(c), file_(KernelFileOpen(path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE)) {}
  ~Prober() {
    if (file_ >= 0) KernelFileClose(file_);
  }
  bool opened() const { return file_ >= 0; }

  TrialRows Trial(int format, int32_t width, bool lsb, int32_t rows, LoadResult& result) {
    TrialRows t;
    t.width = width;
    RawStreamInput stream_in;
    stream_in.path = path_;
    stream_in.format = format;
    stream_in.width = width;
    stream_in.rows = rows;
    stream_in.data_offset = c_.data_offset;
    stream_in.lsb_first = lsb;
    result = LoadOpenStream(file_, stream_in, TrialCallback, &t);
    return t;
  }

  // Decodes up to `rows` rows at this width and judges the result.
  ProbeCandidate Verify(int format, int32_t width, bool lsb, int32_t rows = kTrialRows) {
    LoadResult r;
    const TrialRows t = Trial(format, width, lsb, rows, r);
    ProbeCandidate cand;
    cand.format = format;
    cand.width = width;
    cand.lsb_first = lsb;
    cand.rows = t.rows;
    cand.fault = r.status.fault;
    cand.all_rows = r.status.fault == FAX_FAULT_DATA_END;
    cand.clean = r.result == 1 && t.rows > 0 &&
                 (r.status.fault == FAX_FAULT_DATA_END || (r.status.fault == FAX_FAULT_NONE && t.rows == rows));
    return cand;
  }

  static bool Usable(const ProbeCandidate& c) { return c.clean || c.rows >= kDamagedRowsNeeded; }

  // Group 4: at the widest width the rows decode as they were coded up to
  // the first one that comes close to the right edge, so the page is at
  // least as wide as their rightmost change. The widths to try from there.
  std::vector<int32_t> WidthsFromChanges(bool lsb) {
    LoadResult r;
    const TrialRows t = Trial(FAX_G4, FAX_MAX_LOAD_WIDTH, lsb, kTrialRows, r);
    std::vector<int32_t> widths;
    const int32_t from = t.rightmost_change;
    if (t.rows == 0 || from < 1 || from >= FAX_MAX_LOAD_WIDTH) return widths;
    // Outwards from there, then on to the right. Rows that decode out of
    // step without coming near the edge (one that ends with a horizontal-mode
    // run to its edge does at a wider width) may put garbage a little right
    // of the page's true edge.
    const auto add = [&widths](int32_t w) {
      if (w >= 1 && w <= FAX_MAX_LOAD_WIDTH && !IsStandardFaxWidth(w)) widths.push_back(w);  // those are tried on their own
    };
    add(from);
    for (int32_t d = 1; d <= kWidthScanLeft; ++d) {
      add(from + d);
      add(from - d);
    }
    for (int32_t w = from + kWidthScanLeft + 1; w <= from + kWidthScanRight; ++w) add(w);
    return widths;
  }

  // True when the first rows at this candidate's width, coded again by our
  // encoder, give the stream's own bytes (all but the last few, where the
  // stream goes on and the copy ends with EOFB).
  bool CodesBackTheSame(const ProbeCandidate& cand) {
    BilevelImage image;
    image.width = cand.width;
    RowCapture capture{&image};
    LoadResult r;
    RawStreamInput stream_in;
    stream_in.path = path_;
    stream_in.format = cand.format;
    stream_in.width = cand.width;
    stream_in.rows = kScanRows;
    stream_in.data_offset = c_.data_offset;
    stream_in.lsb_first = cand.lsb_first;
    r = LoadOpenStream(file_, stream_in, CaptureRows, &capture);
    if (r.result != 1 || image.height == 0) return false;
    const char* tmp = std::getenv("TMPDIR");
    ScratchFile scratch(std::string(tmp && *tmp ? tmp : "/tmp") + "/faxcodec-probe");
    if (!scratch.ok() || !SaveRawStream(image, cand.format, cand.lsb_first, scratch.path()).ok()) return false;
    std::vector<uint8_t> again, original;
    if (!ReadFileBytes(scratch.path(), 0, -1, again) || again.size() <= kCodedTail) return false;
    const int64_t compare = static_cast<int64_t>(again.size() - kCodedTail);
    if (!ReadFileBytes(path_, c_.data_offset, compare, original) || static_cast<int64_t>(original.size()) != compare)
      return false;
    return std::equal(original.begin(), original.end(), again.begin());
  }

  // The best guess for one coding and fill order, if any.
  //
  // Group 3: the EOLs say where each row ends, so the width the rows imply
  // is tried first; a stream coded at a standard width implies that width.
  // (A standard width tried first would take a narrower stream too, since a
  // row that ends early at its EOL is white to the right edge.)
  // Group 4: the standard widths from the narrowest, then the widths from
  // the first rows' rightmost change on. Many widths may decode a Group 4
  // stream without error, most of them as garbage; the one that shows the
  // rows as they were coded is the one whose rows code back to the stream's
  // own bits (T.6 leaves an encoder no choice of codes), so the first width
  // that decodes and codes back is taken.
  bool TryCoding(int format, bool lsb, ProbeCandidate& out) {
    if (c_.width > 0) {
      out = Verify(format, c_.width, lsb);
      out.how = WidthSource::kGiven;
      return Usable(out);
    }
    if (format != FAX_G4) {
      LoadResult r;
      const TrialRows t = Trial(format, FAX_MAX_LOAD_WIDTH, lsb, kImplyRows, r);
      if (t.rows > 0 && t.implied_agree && t.implied_width >= 1 && t.implied_width <= FAX_MAX_LOAD_WIDTH) {
        out = Verify(format, t.implied_width, lsb);
        out.how = WidthSource::kEols;
        if (Usable(out)) return true;
      }
    }
    std::optional<ProbeCandidate> damaged;
    const auto note_damaged = [&damaged](const ProbeCandidate& cand) {
      if (Usable(cand) && (!damaged || cand.rows > damaged->rows)) damaged = cand;
    };
    std::optional<ProbeCandidate> first_clean;
    int recodes_left = kMaxRecodes;
    // True when `cand` is taken.
    // A damaged stream codes back too, up to its damage: at its own width
    // it is taken, damage and all, before any width that decodes garbage.
    const auto consider = [&](ProbeCandidate cand) {
      if (!cand.clean && !Usable(cand)) return false;
      if (format != FAX_G4) {
        if (cand.clean) out = cand;
        else note_damaged(cand);
        return cand.clean;
      }
      if (recodes_left > 0) {
        --recodes_left;
        cand.recoded = CodesBackTheSame(cand);
        if (cand.recoded) {
          out = cand;
          return true;
        }
      }
      if (!cand.clean)
        note_damaged(cand);
      else if (!first_clean)
        first_clean = cand;
      return false;
    };
    for (int32_t w : kStandardFaxWidths) {
      ProbeCandidate cand = Verify(format, w, lsb);
      cand.how = WidthSource::kStandard;
      if (consider(cand)) return true;
    }
    if (format == FAX_G4)
      for (int32_t w : WidthsFromChanges(lsb)) {
        const ProbeCandidate first_rows = Verify(format, w, lsb, kScanRows);
        if (!first_rows.clean && !Usable(first_rows)) continue;
        ProbeCandidate cand = Verify(format, w, lsb);
        cand.how = WidthSource::kChanges;
        if (consider(cand)) return true;
      }
    // No width codes back the same (an encoder that chose other codes, or a
    // damaged stream): the first that decodes, in the order tried.
    if (first_clean) {
      out = *first_clean;
      return true;
    }
    if (damaged) out = *damaged;
    return damaged.has_value();
  }

 private:
  std::string path_;
  ProbeConstraints c_;
  int32_t file_;
};

// Strong evidence: Group 3 rows whose EOLs agree on the width, or Group 4
// rows that code back to the stream's bits.
bool Confirmed(const ProbeCandidate& c) {
  return c.clean && (c.recoded || (c.how == WidthSource::kEols && c.rows >= kEolRowsNeeded));
}

// Well founded readings first; then the one that decodes more rows (a few
// rows of garbage may decode without error, hundreds hardly ever do).
bool Better(const ProbeCandidate& a, const ProbeCandidate& b) {
  if (Confirmed(a) != Confirmed(b)) return Confirmed(a);
  if (a.rows != b.rows) return a.rows > b.rows;
  return a.clean && !b.clean;
}

}  // namespace

bool IsStandardFaxWidth(int32_t width) {
  return std::find(std::begin(kStandardFaxWidths), std::end(kStandardFaxWidths), width) != std::end(kStandardFaxWidths);
}

const char* CodingName(int format) {
  if (format == FAX_G3_1D) return "g3-1d";
  if (format == FAX_G3_2D) return "g3-2d";
  return "g4";
}

ProbeResult ProbeStream(const std::string& path, const ProbeConstraints& constraints) {
  ProbeResult result;
  Prober prober(path, constraints);
  if (!prober.opened()) {
    result.reason = "cannot open";
    return result;
  }
  std::vector<bool> orders;
  if (constraints.fill_order != FillOrder::kLsbFirst) orders.push_back(false);
  if (constraints.fill_order != FillOrder::kMsbFirst) orders.push_back(true);
  std::vector<int> formats;
  if (constraints.format)
    formats.push_back(constraints.format);
  else
    formats = {FAX_G4, FAX_G3_1D, FAX_G3_2D};

  std::vector<ProbeCandidate> found;
  for (bool lsb : orders)
    for (int format : formats) {
      ProbeCandidate cand;
      if (prober.TryCoding(format, lsb, cand)) found.push_back(cand);
    }
  if (found.empty()) {
    std::vector<std::string> unknown;
    if (!constraints.format) unknown.push_back("coding");
    if (constraints.fill_order == FillOrder::kUnknown) unknown.push_back("fill order");
    if (!constraints.width) unknown.push_back("width");
    std::string what;
    for (std::size_t i = 0; i < unknown.size(); ++i)
      what += (i == 0 ? "" : i + 1 == unknown.size() ? " or " : ", ") + unknown[i];
    result.reason = what.empty() ? std::string("it does not decode with these settings")
                                 : "cannot tell the " + what + ": nothing tried decodes its first rows without error";
    return result;
  }
  std::stable_sort(found.begin(), found.end(), Better);
  result.found = true;
  result.best = found.front();
  // Other readings worth a mention: as well founded as the best one.
  for (std::size_t i = 1; i < found.size(); ++i)
    if (found[i].clean && Confirmed(found[i]) == Confirmed(result.best) && 2 * found[i].rows >= result.best.rows &&
        found[i].rows >= std::min(result.best.rows, kEolRowsNeeded))
      result.others.push_back(found[i]);
  return result;
}

}  // namespace fax::cli
