// SPDX-License-Identifier: MIT
// faxcodec_probe: the coding, fill order, width and row layout of a raw
// stream, found cheaply first and confirmed over the whole stream last.
//
// First the EOLs, by their bit pattern alone (EolCensus): a stream with an
// EOL in front of every row is Group 3 with EOLs, and a Group 3 row decoded
// at the widest width ends early at its EOL with one last run that reaches
// the right edge: the width less that run is the width the row was coded
// at. A stream with no EOLs between its rows is Group 4, or Group 3 rows
// without EOLs (Modified Huffman or READ rows one after another, aligned to
// bytes or not, MH-RLE among them).
//
// A Group 4 stream records no width, and it may decode without error at
// many widths, most of them giving garbage. The standard fax widths are
// tried from the narrowest, then the widths around the rightmost change of
// the first rows (decoded at the widest width, they come out as coded until
// a change coded against the page's right edge lands near the trial's).
// Every width is first a trial of a few rows (ProbeDecodes::Trial, which
// allocates nothing); only the widths whose first rows decode go on to the
// whole stream, decoded as a decode would, and coded again by our encoder:
// T.6 leaves an encoder no choice of codes, so only the width the page was
// coded at gives the stream's own bits, or a wider one when the page has a
// white right margin. The same holds for Modified Huffman rows without
// EOLs, whose widths off the standard ones are where the first row's runs
// add up to (FirstRowRunEnds). At a standard width the first rows are coded
// again; at a width a scan found, all of them.
//
// A width is confirmed over the whole stream. A page whose first rows are
// narrow (a letterhead on the left) decodes and codes back at a narrower
// width until its first wide row; there the rows stop decoding, and that
// width is a wrong guess, not a damaged stream. A cut stream (the most
// common damage a fax archive holds) decodes at its own width up to the end
// of its data, and its rows code back to the bytes they came from: that
// reading is taken, cut, before any that stops decoding further up.
#include "faxcodec/fax.h"

#include <cstdio>
#include <cstring>

#include "api/eol_census.h"
#include "api/first_row_runs.h"
#include "api/probe_trials.h"

using namespace fax;
using namespace fax::api;

namespace {

constexpr int32_t kStandardFaxWidths[] = {1728, 2048, 2432, 3456, 4864};

// Rows looked at to find a Group 3 width from its EOLs.
constexpr uint32_t kImplyRows = 32;
// Rows a trial at a candidate width decodes before the whole stream is.
constexpr uint32_t kTrialRows = 16;
// Rows whose EOLs agree on a width that make a Group 3 reading well
// founded; also the row EOLs that make a stream one with EOLs.
constexpr uint32_t kEolRowsNeeded = 4;
// A reading that fails after this many rows still counts, as a damaged stream.
constexpr uint32_t kDamagedRowsNeeded = 64;
// Group 4 widths tried around the first rows' rightmost change, and the
// rows the first trial at the widest width decodes to find it.
constexpr int32_t kWidthScanLeft = 64;
constexpr int32_t kWidthScanRight = 4096;
constexpr uint32_t kChangeRows = 4096;
// Rows a trial in the rightmost-change scan decodes.
constexpr uint32_t kScanRows = 64;
// Widths the first row's runs of an EOL-less Group 3 stream may end at,
// tried at most.
constexpr std::size_t kMaxRunEnds = 512;
// Whole-stream readings that decode to the end but are not confirmed, at
// most, per layout.
constexpr int kMaxConfirmations = 64;

bool IsStandardFaxWidth(int32_t w) {
  for (int32_t s : kStandardFaxWidths)
    if (s == w) return true;
  return false;
}

// Strong evidence: Group 3 rows whose EOLs agree on the width, or rows that
// code back to the stream's bits (all of them, or all up to the cut), at
// least a few: a row or two coding back says little.
bool Confirmed(const Candidate& c) {
  if (c.recoded) return (c.clean || c.cut) && c.rows >= kEolRowsNeeded;
  return c.clean && c.how == FAXCODEC_WIDTH_EOLS && c.rows >= kEolRowsNeeded;
}

// Also Group 3 rows whose EOLs agree on the width over all the rows looked
// at, damaged further down (a page whose last bytes are no codes, say).
bool Usable(const Candidate& c) {
  return c.clean || Confirmed(c) || c.rows >= kDamagedRowsNeeded ||
         (c.how == FAXCODEC_WIDTH_EOLS && c.rows >= kImplyRows);
}

// A trial that goes on to the whole stream: its rows decoded cleanly (or
// all the rows asked), ran to the end of the data, or many did.
bool Promising(const TrialRows& t) {
  return t.status == FAXCODEC_OK || (t.status == FAXCODEC_E_TRUNCATED && t.rows > 0) || t.rows >= kDamagedRowsNeeded;
}

// Well founded readings first; then clean ones; then the one that runs
// to the data's end; then the one that decodes more rows (a few rows of
// garbage may decode without error, hundreds hardly ever do).
bool Better(const Candidate& a, const Candidate& b) {
  if (Confirmed(a) != Confirmed(b)) return Confirmed(a);
  if (a.clean != b.clean) return a.clean;
  if (a.cut != b.cut) return a.cut;
  return a.rows > b.rows;
}

// The best reading of one layout: the first confirmed, else the first
// clean, else the best damaged.
class LayoutSearch {
 public:
  LayoutSearch(ProbeDecodes& decodes, const StreamLayout& layout) : decodes_(decodes), layout_(layout) {}

  // Confirms `width` when its first rows decode (or at once when `given`).
  // True when the search is over: a confirmed reading, or no memory.
  bool Try(int32_t width, faxcodec_width_source how, uint32_t trial_rows) {
    if (decodes_.out_of_memory()) return true;
    if (how != FAXCODEC_WIDTH_GIVEN) {
      const TrialRows t = decodes_.Trial(layout_, width, trial_rows, false);
      if (decodes_.out_of_memory()) return true;
      if (!Promising(t)) return false;
      if (confirmations_left_ == 0) return false;
    }
    bool whole_recode = false;
    if (Scanned(how)) {
      const ScanCheck check = CheckWholeStream(width);
      if (check == ScanCheck::kSkip) return decodes_.out_of_memory();
      whole_recode = check == ScanCheck::kToTheEnd;
    }
    const Candidate c = decodes_.Confirm(layout_, width, how, whole_recode);
    if (decodes_.out_of_memory()) return true;
    // Only readings that decode to the end count against the budget: a
    // width whose rows stop decoding costs no more than those rows.
    if ((c.clean || c.cut) && !Confirmed(c) && confirmations_left_ > 0) --confirmations_left_;
    if (!Usable(c)) return false;
    if (!have_ || Better(c, best_)) {
      best_ = c;
      have_ = true;
    }
    return Confirmed(c);
  }

  bool found() const { return have_; }
  const Candidate& best() const { return best_; }

 private:
  static bool Scanned(faxcodec_width_source how) {
    return how == FAXCODEC_WIDTH_CHANGES || how == FAXCODEC_WIDTH_RUNS;
  }

  // The scans try hundreds or thousands of widths, and many decode a narrow
  // page's first rows: the whole stream as RunRows first, read as a decode
  // reads it, which costs no painting and no coding. Every row is coded
  // back only when the rows decode to the end; a reading damaged inside the
  // stream can never be confirmed, and goes on only when it gets further
  // than the best so far.
  enum class ScanCheck : uint8_t { kSkip, kDamaged, kToTheEnd };
  ScanCheck CheckWholeStream(int32_t width) {
    const TrialRows whole = decodes_.Trial(layout_, width, 0, false, /*strict=*/true);
    if (decodes_.out_of_memory() || !Promising(whole)) return ScanCheck::kSkip;
    if (whole.status == FAXCODEC_OK || whole.status == FAXCODEC_E_TRUNCATED) return ScanCheck::kToTheEnd;
    return !have_ || whole.rows > best_.rows ? ScanCheck::kDamaged : ScanCheck::kSkip;
  }

  ProbeDecodes& decodes_;
  StreamLayout layout_;
  Candidate best_;
  bool have_ = false;
  int confirmations_left_ = kMaxConfirmations;
};

// Group 3 with EOLs: the width the EOLs imply, else the standard widths.
bool SearchEolRows(LayoutSearch& s, ProbeDecodes& d, const StreamLayout& layout) {
  const TrialRows t = d.Trial(layout, FAXCODEC_MAX_WIDTH, kImplyRows, true);
  if (d.out_of_memory()) return true;
  // A row that fills the trial's whole width met no EOL where a row of the
  // page should end: only an implied width below the trial's counts.
  if (t.rows > 0 && t.implied_agree && t.implied_width >= 1 && t.implied_width < FAXCODEC_MAX_WIDTH)
    if (s.Try(t.implied_width, FAXCODEC_WIDTH_EOLS, kTrialRows)) return true;
  for (int32_t w : kStandardFaxWidths)
    if (s.Try(w, FAXCODEC_WIDTH_STANDARD, kTrialRows)) return true;
  return false;
}

bool SearchStandardWidths(LayoutSearch& s) {
  for (int32_t w : kStandardFaxWidths)
    if (s.Try(w, FAXCODEC_WIDTH_STANDARD, kTrialRows)) return true;
  return false;
}

// Group 3 rows without EOLs off the standard widths: where the first row's
// runs add up to (FirstRowRunEnds), behind the tag bit that leads every T.4
// 2-D row without an EOL.
bool SearchRunEnds(LayoutSearch& s, ProbeDecodes& d, const StreamLayout& layout) {
  int32_t widths[kMaxRunEnds];
  const std::size_t n =
      FirstRowRunEnds(d.data(), layout.lsb, layout.coding == FAXCODEC_G3_2D ? 1 : 0, std::span<int32_t>(widths));
  for (std::size_t i = 0; i < n; ++i)
    if (!IsStandardFaxWidth(widths[i]) && s.Try(widths[i], FAXCODEC_WIDTH_RUNS, kTrialRows)) return true;
  return false;
}

// Group 4 off the standard widths: each new rightmost change of the first
// rows in the order the rows reached it (and the widths within a vertical
// code's reach right of it), for a page whose first rows are narrow reaches
// its own width only further down; then outwards from the rightmost change,
// and on to the right: rows that decode out of step without coming near the
// edge may put garbage a little right of the page's true edge.
bool SearchChanges(LayoutSearch& s, ProbeDecodes& d, const StreamLayout& layout) {
  const TrialRows t = d.Trial(layout, FAXCODEC_MAX_WIDTH, kChangeRows, true);
  if (d.out_of_memory()) return true;
  uint8_t tried[(FAXCODEC_MAX_WIDTH + 8) / 8] = {};
  const auto scan = [&](int32_t w) {
    if (w < 1 || w > FAXCODEC_MAX_WIDTH || IsStandardFaxWidth(w)) return false;
    uint8_t& bit_byte = tried[w / 8];
    const auto bit = static_cast<uint8_t>(1u << (w % 8));
    if (bit_byte & bit) return false;
    bit_byte |= bit;
    return s.Try(w, FAXCODEC_WIDTH_CHANGES, kScanRows);
  };
  for (uint32_t i = 0; i < t.step_count; ++i)
    for (int32_t dx = 0; dx <= kVerticalReach; ++dx)
      if (scan(t.steps[i] + dx)) return true;
  const int32_t from = t.rightmost_change;
  if (t.rows == 0 || from < 1 || from >= FAXCODEC_MAX_WIDTH) return false;
  if (scan(from)) return true;
  for (int32_t dx = 1; dx <= kWidthScanLeft; ++dx)
    if (scan(from + dx) || scan(from - dx)) return true;
  for (int32_t w = from + kWidthScanLeft + 1; w <= from + kWidthScanRight; ++w)
    if (scan(w)) return true;
  return false;
}

// What the caller's hints leave to find.
struct Scope {
  int32_t coding = 0;  // 0: any
  int32_t width = 0;   // 0: find it
  bool orders[2] = {true, true};  // msb first, lsb first
  bool Allows(faxcodec_coding c, bool eol, bool aligned) const {
    if (coding == 0) return true;
    if (coding == FAXCODEC_MH_RLE) return c == FAXCODEC_G3_1D && !eol && aligned;
    return coding == c;
  }
};

// Every layout the scope allows, searched stage by stage from the cheapest
// and likeliest; the readings found go into `found`.
class Search {
 public:
  Search(ProbeDecodes& decodes, const Scope& scope) : d_(decodes), scope_(scope) {}

  // Most significant bit first throughout, then least: a stream read in
  // place costs its trials nothing but the rows they decode, while one to be
  // bit-reversed is reversed a block at a time for each.
  void Run() {
    for (bool lsb : {false, true}) {
      if (!scope_.orders[lsb ? 1 : 0]) continue;
      census_[lsb ? 1 : 0] = TakeEolCensus(d_.data(), lsb);
      // EOLs whose fill stands behind them, up to the byte the row starts
      // on, only when they do not all end a byte (where it changes nothing).
      const EolCensus& census = census_[lsb ? 1 : 0];
      if (census.row_eols >= kEolRowsNeeded) {
        for (bool aligned : {false, true})
          for (faxcodec_coding c : {FAXCODEC_G3_1D, FAXCODEC_G3_2D})
            if ((!aligned || !census.byte_aligned) &&
                Stage(c, lsb, true, aligned,
                      [&](LayoutSearch& s, const StreamLayout& l) { return SearchEolRows(s, d_, l); }))
              return;
      }
      for (bool aligned : {false, true})
        if (Stage(FAXCODEC_G4, lsb, true, aligned,
                  [](LayoutSearch& s, const StreamLayout&) { return SearchStandardWidths(s); }))
          return;
      for (faxcodec_coding c : {FAXCODEC_G3_1D, FAXCODEC_G3_2D})
        for (bool aligned : {false, true})
          if (Stage(c, lsb, false, aligned,
                    [](LayoutSearch& s, const StreamLayout&) { return SearchStandardWidths(s); }))
            return;
    }
    if (scope_.width > 0) return;  // the standard-width stages have read it
    for (bool lsb : {false, true})
      for (faxcodec_coding c : {FAXCODEC_G3_1D, FAXCODEC_G3_2D})
        for (bool aligned : {false, true})
          if (scope_.orders[lsb ? 1 : 0] &&
              Stage(c, lsb, false, aligned,
                    [&](LayoutSearch& s, const StreamLayout& l) { return SearchRunEnds(s, d_, l); }))
            return;
    for (bool aligned : {false, true})
      for (bool lsb : {false, true})
        if (scope_.orders[lsb ? 1 : 0] &&
            Stage(FAXCODEC_G4, lsb, true, aligned,
                  [&](LayoutSearch& s, const StreamLayout& l) { return SearchChanges(s, d_, l); }))
          return;
  }

  Candidate found[12];
  int n_found = 0;
  const EolCensus& census(bool lsb) const { return census_[lsb ? 1 : 0]; }

 private:
  // One layout. True when the search is over.
  template <typename Body>
  bool Stage(faxcodec_coding coding, bool lsb, bool eol, bool aligned, Body body) {
    if (!scope_.Allows(coding, eol, aligned)) return false;
    const StreamLayout layout{coding, lsb, coding == FAXCODEC_G4 || eol, aligned};
    LayoutSearch s(d_, layout);
    // A width given is all a layout tries.
    const bool over = scope_.width > 0 ? s.Try(scope_.width, FAXCODEC_WIDTH_GIVEN, 0) : body(s, layout);
    Keep(s);
    return over || d_.out_of_memory();
  }

  void Keep(const LayoutSearch& s) {
    if (!s.found()) return;
    for (int i = 0; i < n_found; ++i) {
      Candidate& f = found[i];
      if (f.layout.coding == s.best().layout.coding && f.layout.lsb == s.best().layout.lsb &&
          f.layout.eol == s.best().layout.eol && f.layout.aligned == s.best().layout.aligned) {
        if (Better(s.best(), f)) f = s.best();
        return;
      }
    }
    if (n_found < static_cast<int>(sizeof found / sizeof found[0])) found[n_found++] = s.best();
  }

  ProbeDecodes& d_;
  Scope scope_;
  EolCensus census_[2];
};

// The coding a reading is named by: MH rows aligned and without EOLs, with
// no RTC behind them, are MH-RLE.
faxcodec_coding NamedCoding(const Candidate& c) {
  if (c.layout.coding == FAXCODEC_G3_1D && !c.layout.eol && c.layout.aligned && !c.rtc) return FAXCODEC_MH_RLE;
  return c.layout.coding;
}

// "g3-1d, msb first, rows without EOLs, byte-aligned rows".
void DescribeLayout(const Candidate& c, faxcodec_coding named, int32_t k, char* out, size_t size) {
  const char* order = c.layout.lsb ? "lsb first" : "msb first";
  const bool group3 = c.layout.coding != FAXCODEC_G4 && named != FAXCODEC_MH_RLE;
  char k_text[32] = "";
  if (k > 0) std::snprintf(k_text, sizeof k_text, ", K %d", static_cast<int>(k));
  std::snprintf(out, size, "%s, %s%s%s%s", faxcodec_coding_name(named), order,
                group3 && !c.layout.eol ? ", rows without EOLs" : "",
                c.layout.aligned && named != FAXCODEC_MH_RLE ? ", byte-aligned rows" : "", k_text);
}

void WriteMessage(const Candidate& b, const char* layout, faxcodec_probe_result& result) {
  char* m = result.message;
  const size_t n = sizeof result.message;
  if (b.clean)
    std::snprintf(m, n, "%s, width %d (%s), %u rows", layout, b.width, Confirmed(b) ? "confirmed" : "a guess",
                  b.rows);
  else if (b.cut)
    std::snprintf(m, n, "%s, width %d%s: the data ends inside row %u, after %u whole rows", layout, b.width,
                  Confirmed(b) ? " (confirmed up to the cut)" : "", b.rows + 1, b.rows);
  else if (result.width_doubtful)
    std::snprintf(m, n,
                  "%s: the rows stop decoding after row %u at the guessed width %d; the width guess is likely "
                  "wrong (no width tried decodes the whole stream)",
                  layout, b.rows, b.width);
  else
    std::snprintf(m, n, "%s, width %d: %s after row %u", layout, b.width, faxcodec_strerror(b.status), b.rows);
}

void NotRecognised(const faxcodec_probe_hints& h, faxcodec_probe_result& result) {
  const char* unknown[3];
  int n = 0;
  if (!h.coding) unknown[n++] = "coding";
  if (!h.fill_order) unknown[n++] = "fill order";
  if (!h.columns) unknown[n++] = "width";
  if (n == 0) {
    std::snprintf(result.message, sizeof result.message, "it does not decode with these settings");
    return;
  }
  char what[64] = "";
  for (int i = 0; i < n; ++i) {
    std::strncat(what, i == 0 ? "" : i + 1 == n ? " or " : ", ", sizeof what - std::strlen(what) - 1);
    std::strncat(what, unknown[i], sizeof what - std::strlen(what) - 1);
  }
  std::snprintf(result.message, sizeof result.message,
                "cannot tell the %s: nothing tried decodes its first rows without error", what);
}

void ListAlternatives(const Search& s, int best, faxcodec_probe_result& result) {
  const Candidate& b = s.found[best];
  for (int i = 0; i < s.n_found; ++i) {
    const Candidate& f = s.found[i];
    if (i == best || !f.clean || Confirmed(f) != Confirmed(b) || 2 * f.rows < b.rows ||
        f.rows < (b.rows < kEolRowsNeeded ? b.rows : kEolRowsNeeded) ||
        result.alternatives >= FAXCODEC_PROBE_MAX_ALTERNATIVES)
      continue;
    faxcodec_probe_reading& r = result.alternative[result.alternatives++];
    r.coding = NamedCoding(f);
    r.fill_order = f.layout.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
    r.columns = f.width;
    r.rows = f.rows;
  }
}

void FillResult(const Search& s, int best, faxcodec_probe_result& result) {
  const Candidate& b = s.found[best];
  const EolCensus& census = s.census(b.layout.lsb);
  ListAlternatives(s, best, result);
  const faxcodec_coding named = NamedCoding(b);
  const bool group3 = b.layout.coding != FAXCODEC_G4;
  result.coding = named;
  result.fill_order = b.layout.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  result.columns = b.width;
  result.rows = b.rows;
  result.confidence = Confirmed(b) ? FAXCODEC_CONFIRMED : FAXCODEC_GUESS;
  result.width_source = b.how;
  result.decode_status = b.status;
  result.end_of_line = group3 && b.layout.eol ? 1 : 0;
  // Group 3 EOLs that all end a byte: the rows behind them start on one.
  result.byte_aligned = b.layout.aligned || (result.end_of_line && census.byte_aligned) ? 1 : 0;
  result.k = b.layout.coding == FAXCODEC_G3_2D && b.layout.eol ? census.k : 0;
  result.data_cut = b.cut ? 1 : 0;
  // Rows that stop decoding short of the data's end at a width the stream
  // did not say: more likely the wrong width than a damaged stream.
  result.width_doubtful = !b.clean && !b.cut && b.how != FAXCODEC_WIDTH_GIVEN;
  char layout[96];
  DescribeLayout(b, named, result.k, layout, sizeof layout);
  WriteMessage(b, layout, result);
}

faxcodec_status CheckHints(const faxcodec_probe_hints& h) {
  if (h.columns < 0 || h.columns > FAXCODEC_MAX_WIDTH) return FAXCODEC_E_WIDTH;
  if (h.coding != 0 && h.coding != FAXCODEC_G3_1D && h.coding != FAXCODEC_G3_2D && h.coding != FAXCODEC_G4 &&
      h.coding != FAXCODEC_MH_RLE)
    return h.coding == FAXCODEC_MH_RLEW ? FAXCODEC_E_UNSUPPORTED : FAXCODEC_E_ARGUMENT;
  if (h.fill_order != 0 && h.fill_order != FAXCODEC_MSB_FIRST && h.fill_order != FAXCODEC_LSB_FIRST)
    return FAXCODEC_E_ARGUMENT;
  return FAXCODEC_OK;
}

}  // namespace

extern "C" faxcodec_status faxcodec_probe(const void* data, size_t size, const faxcodec_probe_hints* hints,
                                          const faxcodec_allocator* allocator, faxcodec_probe_result* result) {
  if (!result) return FAXCODEC_E_ARGUMENT;
  *result = faxcodec_probe_result{};
  if (!data && size > 0) return FAXCODEC_E_ARGUMENT;
  faxcodec_probe_hints h{};
  if (hints) h = *hints;
  if (const faxcodec_status s = CheckHints(h); s != FAXCODEC_OK) return s;

  Scope scope;
  scope.coding = h.coding;
  scope.width = h.columns;
  scope.orders[0] = h.fill_order != FAXCODEC_LSB_FIRST;
  scope.orders[1] = h.fill_order != FAXCODEC_MSB_FIRST;
  ProbeDecodes decodes({static_cast<const uint8_t*>(data), size}, ResolveAllocator(allocator));
  Search search(decodes, scope);
  search.Run();
  if (decodes.out_of_memory()) {
    std::snprintf(result->message, sizeof result->message, "%s", faxcodec_strerror(FAXCODEC_E_NO_MEMORY));
    return FAXCODEC_E_NO_MEMORY;
  }
  if (search.n_found == 0) {
    NotRecognised(h, *result);
    return FAXCODEC_E_NOT_RECOGNISED;
  }
  int best = 0;
  for (int i = 1; i < search.n_found; ++i)
    if (Better(search.found[i], search.found[best])) best = i;
  FillResult(search, best, *result);
  return FAXCODEC_OK;
}
