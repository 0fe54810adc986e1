#include "tools/probe.h"

#include <algorithm>

#include "core/run_row.h"
#include "faxcodec/faxcodec.h"
#include "kernel/kernel.h"
#include "tools/fax_load.h"

namespace fax::cli {

namespace {

// Rows looked at to find a Group 3 width, and rows a trial decodes at most.
constexpr int32_t kImplyRows = 32;
constexpr int32_t kTrialRows = 4096;
// A trial that fails after this many rows still counts, as a damaged stream.
constexpr int32_t kDamagedRowsNeeded = 64;

// What a trial decode saw.
struct TrialRows {
  int32_t width = 0;
  int32_t rows = 0;
  // Group 3 at the widest width: the width each row was coded at, while the
  // rows agree.
  int32_t implied_width = -1;
  bool implied_agree = true;
  // Group 4 at the widest width: the furthest right any row changes colour.
  int32_t rightmost_change = 0;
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
    // Runs alternate white, black, ...: with an odd count the row ends in
    // white, and its last change is where that white run starts.
    if (n >= 2) {
      const int32_t last_change = n % 2 == 1 ? t->width - Runs(row)[n - 1] : t->width;
      if (last_change > t->rightmost_change) t->rightmost_change = last_change;
    }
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
    RawStreamSpec spec;
    spec.path = path_;
    spec.format = format;
    spec.width = width;
    spec.rows = rows;
    spec.data_offset = c_.data_offset;
    spec.lsb_first = lsb;
    result = LoadOpenStream(file_, spec, TrialCallback, &t);
    return t;
  }

  // Decodes up to kTrialRows rows at this width and judges the result.
  ProbeCandidate Verify(int format, int32_t width, bool lsb) {
    LoadResult r;
    const TrialRows t = Trial(format, width, lsb, kTrialRows, r);
    ProbeCandidate cand;
    cand.format = format;
    cand.width = width;
    cand.lsb_first = lsb;
    cand.rows = t.rows;
    cand.fault = r.status.fault;
    cand.all_rows = r.status.fault == FAX_FAULT_DATA_END;
    cand.clean = r.result == 1 && t.rows > 0 &&
                 (r.status.fault == FAX_FAULT_DATA_END || (r.status.fault == FAX_FAULT_NONE && t.rows == kTrialRows));
    return cand;
  }

  static bool Usable(const ProbeCandidate& c) { return c.clean || c.rows >= kDamagedRowsNeeded; }

  // The best guess for one coding and fill order, if any.
  //
  // Group 3: the EOLs say where each row ends, so the width the rows imply
  // is tried first; a stream coded at a standard width implies that width.
  // (A standard width tried first would take a narrower stream too, since a
  // row that ends early at its EOL is white to the right edge.)
  // Group 4: the standard widths from the narrowest, then the narrowest
  // width that holds every change of the first rows.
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
    bool have_damaged = false;
    ProbeCandidate damaged;
    for (int32_t w : kStandardFaxWidths) {
      ProbeCandidate cand = Verify(format, w, lsb);
      cand.how = WidthSource::kStandard;
      if (cand.clean) {
        out = cand;
        return true;
      }
      if (Usable(cand) && (!have_damaged || cand.rows > damaged.rows)) {
        damaged = cand;
        have_damaged = true;
      }
    }
    if (format == FAX_G4) {
      LoadResult r;
      const TrialRows t = Trial(format, FAX_MAX_LOAD_WIDTH, lsb, kImplyRows, r);
      if (t.rows > 0 && t.rightmost_change >= 1 && t.rightmost_change < FAX_MAX_LOAD_WIDTH) {
        ProbeCandidate cand = Verify(format, t.rightmost_change, lsb);
        cand.how = WidthSource::kChanges;
        if (cand.clean) {
          out = cand;
          return true;
        }
        if (Usable(cand) && (!have_damaged || cand.rows > damaged.rows)) {
          damaged = cand;
          have_damaged = true;
        }
      }
    }
    if (have_damaged) out = damaged;
    return have_damaged;
  }

 private:
  std::string path_;
  ProbeConstraints c_;
  int32_t file_;
};

bool Better(const ProbeCandidate& a, const ProbeCandidate& b) {
  if (a.clean != b.clean) return a.clean;
  return a.rows > b.rows;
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
  for (std::size_t i = 1; i < found.size(); ++i)
    if (found[i].clean) result.others.push_back(found[i]);
  return result;
}

}  // namespace fax::cli
