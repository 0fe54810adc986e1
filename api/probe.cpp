// SPDX-License-Identifier: MIT
// faxcodec_probe: the coding, fill order and width of a raw stream, found by
// trial decodes of the whole stream.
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
// width is taken when the whole stream decodes at it without a fault and its
// rows, coded again by our encoder, give the stream's own bits: T.6 leaves
// an encoder no choice of codes, so only the width the page was coded at
// does that, or a wider one when the page has a white right margin.
//
// A width is only ever confirmed over the whole stream. A page whose first
// rows are narrow (a letterhead on the left) decodes and codes back at a
// narrower width until its first wide row; there the rows stop decoding,
// and that width is a wrong guess, not a damaged stream, as long as some
// other width decodes the whole stream. Only when none does is the reading
// that decodes most rows kept, and called damaged or doubtful.
#include "faxcodec/fax.h"

#include <cstdio>
#include <cstring>

#include "api/api_support.h"

using namespace fax;
using namespace fax::api;

namespace {

constexpr int32_t kStandardFaxWidths[] = {1728, 2048, 2432, 3456, 4864};

// Rows looked at to find a Group 3 width.
constexpr uint32_t kImplyRows = 32;
// A reading that fails after this many rows still counts, as a damaged stream.
constexpr uint32_t kDamagedRowsNeeded = 64;
// Group 4 widths tried around the first rows' rightmost change, and the rows
// each such try decodes before the whole stream is decoded at it.
constexpr int32_t kWidthScanLeft = 64;
constexpr int32_t kWidthScanRight = 4096;
constexpr uint32_t kScanRows = 256;
// The furthest a vertical mode code places a1 from b1.
constexpr int32_t kVerticalReach = 3;
// Rows whose EOLs agree on a width that make a Group 3 reading well founded.
constexpr uint32_t kEolRowsNeeded = 4;
// New rightmost changes kept from a trial at the widest width.
constexpr uint32_t kMaxSteps = 256;
// Widths coded back at most, per coding and fill order.
constexpr int kMaxRecodes = 64;
// Bytes at the end of a re-coded Group 4 stream that may differ from the
// stream: the byte the last row shares with EOFB, EOFB's three, and the
// fill that takes the output to a whole 16-bit word.
constexpr size_t kCodedTail = 6;

bool IsStandardFaxWidth(int32_t w) {
  for (int32_t s : kStandardFaxWidths)
    if (s == w) return true;
  return false;
}

// What a trial decode saw.
struct TrialRows {
  uint32_t rows = 0;
  faxcodec_status status = FAXCODEC_OK;  // FAXCODEC_OK: clean end, or the rows asked for
  // Group 3 at the widest width: the width each row was coded at, while the
  // rows agree.
  int32_t implied_width = -1;
  bool implied_agree = true;
  // Group 4 at the widest width: the furthest right any row changes colour,
  // up to the first change that comes close to the right edge.
  int32_t rightmost_change = 0;
  bool reached_edge = false;
  // Each new rightmost change, in the order the rows reached it: the rows up
  // to the first one that runs past the page's own right edge decode as
  // coded, so the page's width is one of the first of these; the rows after
  // it are out of step and only add garbage further right.
  int32_t steps[kMaxSteps];
  uint32_t step_count = 0;
};

struct Candidate {
  faxcodec_coding coding = FAXCODEC_G4;
  int32_t width = 0;
  bool lsb = false;
  uint32_t rows = 0;
  faxcodec_status status = FAXCODEC_OK;
  bool clean = false;    // the whole stream (or the rows asked for) decoded without a fault
  faxcodec_width_source how = FAXCODEC_WIDTH_GIVEN;
  bool recoded = false;  // Group 4: the rows code back to the stream's own bits
};

class Prober {
 public:
  Prober(std::span<const uint8_t> data, const faxcodec_allocator& allocator)
      : data_(data), allocator_(allocator), kernel_allocator_(ToKernel(allocator)) {}

  // Decodes up to `rows` rows (0: the whole stream); `stats` gathers what
  // the width search needs.
  TrialRows Trial(faxcodec_coding coding, int32_t width, bool lsb, uint32_t rows, bool stats) {
    TrialRows t;
    faxcodec_params p;
    faxcodec_params_init(&p);
    p.coding = coding;
    p.columns = width;
    p.rows = static_cast<int32_t>(rows);
    p.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
    AllocatorScope scope(&kernel_allocator_);
    RowStream stream;
    Input input;
    input.memory = data_;
    if ((t.status = stream.Open(p, input, /*tolerant=*/true)) != FAXCODEC_OK) return t;
    for (;;) {
      const uint16_t* row = nullptr;
      const faxcodec_status s = stream.Next(row);
      if (s != FAXCODEC_OK) {
        t.status = s == FAXCODEC_END ? FAXCODEC_OK : s;
        break;
      }
      ++t.rows;
      if (stats) Note(t, row, width);
    }
    return t;
  }

  Candidate Verify(faxcodec_coding coding, int32_t width, bool lsb, uint32_t rows = 0) {
    const TrialRows t = Trial(coding, width, lsb, rows, false);
    Candidate c;
    c.coding = coding;
    c.width = width;
    c.lsb = lsb;
    c.rows = t.rows;
    c.status = t.status;
    c.clean = t.status == FAXCODEC_OK && t.rows > 0;
    return c;
  }

  static bool Usable(const Candidate& c) { return c.clean || c.rows >= kDamagedRowsNeeded; }

  // True when the whole stream, decoded at this candidate's width and coded
  // again by our encoder, gives the stream's own bytes (all but the last few,
  // where the stream may end differently).
  bool CodesBackTheSame(const Candidate& c) {
    faxcodec_params p;
    faxcodec_params_init(&p);
    p.coding = c.coding;
    p.columns = c.width;
    p.fill_order = c.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
    faxcodec_image image;
    if (faxcodec_decode_image(&p, data_.data(), data_.size(), &allocator_, &image, nullptr) != FAXCODEC_OK) {
      faxcodec_image_free(&image);
      return false;
    }
    faxcodec_encode_options o;
    faxcodec_encode_options_init(&o);
    o.coding = c.coding;
    o.fill_order = p.fill_order;
    faxcodec_buffer again;
    const faxcodec_status s =
        faxcodec_encode(&o, image.pixels, image.stride, image.width, image.height, &allocator_, &again);
    faxcodec_image_free(&image);
    const bool same = s == FAXCODEC_OK && again.size > kCodedTail && again.size - kCodedTail <= data_.size() &&
                      std::memcmp(again.data, data_.data(), again.size - kCodedTail) == 0;
    faxcodec_buffer_free(&again);
    return same;
  }

  // The best reading for one coding and fill order, if any.
  //
  // Group 3: the EOLs say where each row ends, so the width the rows imply
  // is tried first. Group 4: the standard widths from the narrowest, then the
  // widths from the first rows' rightmost change on; the first width at which
  // the whole stream decodes and codes back is taken.
  bool TryCoding(faxcodec_coding coding, bool lsb, int32_t given_width, Candidate& out) {
    if (given_width > 0) {
      out = Verify(coding, given_width, lsb);
      out.how = FAXCODEC_WIDTH_GIVEN;
      if (coding == FAXCODEC_G4 && out.clean) out.recoded = CodesBackTheSame(out);
      return Usable(out);
    }
    if (coding != FAXCODEC_G4) {
      const TrialRows t = Trial(coding, FAXCODEC_MAX_WIDTH, lsb, kImplyRows, true);
      // A Group 3 reading needs rows that ended at their EOLs: an implied
      // width below the trial's (a row that fills the trial's whole width
      // met no EOL where a row of the page should end).
      if (t.rows > 0 && t.implied_agree && t.implied_width >= 1 && t.implied_width < FAXCODEC_MAX_WIDTH) {
        out = Verify(coding, t.implied_width, lsb);
        out.how = FAXCODEC_WIDTH_EOLS;
        if (out.clean) return true;
        if (Usable(out)) {
          damaged_ = out;
          have_damaged_ = true;
        }
      }
    }
    have_first_clean_ = false;
    recodes_left_ = kMaxRecodes;
    for (int32_t w : kStandardFaxWidths) {
      Candidate c = Verify(coding, w, lsb);
      c.how = FAXCODEC_WIDTH_STANDARD;
      if (Consider(c, out)) return true;
    }
    if (coding == FAXCODEC_G4) {
      const TrialRows t = Trial(FAXCODEC_G4, FAXCODEC_MAX_WIDTH, lsb, 4096, true);
      std::memset(tried_, 0, sizeof tried_);
      const auto scan = [&](int32_t w) {
        if (w < 1 || w > FAXCODEC_MAX_WIDTH || IsStandardFaxWidth(w)) return false;
        uint8_t& bit_byte = tried_[w / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (w % 8));
        if (bit_byte & bit) return false;
        bit_byte |= bit;
        const Candidate first_rows = Verify(coding, w, lsb, kScanRows);
        if (!Usable(first_rows)) return false;
        Candidate c = Verify(coding, w, lsb);
        c.how = FAXCODEC_WIDTH_CHANGES;
        return Consider(c, out);
      };
      // First each new rightmost change in the order the rows reached it
      // (and the widths within a vertical code's reach right of it): a page
      // whose first rows are narrow reaches its own width only further down.
      for (uint32_t i = 0; i < t.step_count; ++i)
        for (int32_t d = 0; d <= kVerticalReach; ++d)
          if (scan(t.steps[i] + d)) return true;
      const int32_t from = t.rightmost_change;
      if (t.rows > 0 && from >= 1 && from < FAXCODEC_MAX_WIDTH) {
        // Then outwards from the rightmost change, and on to the right. Rows
        // that decode out of step without coming near the edge may put
        // garbage a little right of the page's true edge.
        if (scan(from)) return true;
        for (int32_t d = 1; d <= kWidthScanLeft; ++d)
          if (scan(from + d) || scan(from - d)) return true;
        for (int32_t w = from + kWidthScanLeft + 1; w <= from + kWidthScanRight; ++w)
          if (scan(w)) return true;
      }
    }
    // No width decodes the whole stream and codes back the same (an encoder
    // that chose other codes, or a damaged stream): the first that decodes
    // the whole stream, in the order tried; else the one that got furthest.
    if (have_first_clean_) {
      out = first_clean_;
      return true;
    }
    if (have_damaged_) out = damaged_;
    return have_damaged_;
  }

 private:
  // True when `c` is taken.
  bool Consider(Candidate c, Candidate& out) {
    if (!Usable(c)) return false;
    if (!c.clean) {
      if (!have_damaged_ || c.rows > damaged_.rows) {
        damaged_ = c;
        have_damaged_ = true;
      }
      return false;
    }
    if (c.coding != FAXCODEC_G4) {
      out = c;
      return true;
    }
    if (recodes_left_ > 0) {
      --recodes_left_;
      c.recoded = CodesBackTheSame(c);
      if (c.recoded) {
        out = c;
        return true;
      }
    }
    if (!have_first_clean_) {
      first_clean_ = c;
      have_first_clean_ = true;
    }
    return false;
  }

  static void Note(TrialRows& t, const uint16_t* row, int32_t width) {
    const uint32_t n = RunCount(row);
    const uint16_t* runs = Runs(row);
    // A row that ended early at its EOL ends with a run to the right edge;
    // with fewer than two runs the row filled the whole width.
    const int32_t implied = n >= 2 ? width - runs[n - 1] : width;
    if (t.implied_width < 0)
      t.implied_width = implied;
    else if (implied != t.implied_width)
      t.implied_agree = false;
    // A change of a narrower page coded against its right edge lands within
    // 3 pixels of the trial's edge instead, and the rows after such a row are
    // out of step: only the changes of the rows up to the first one that
    // comes that close count, and of that row only those left of it.
    if (t.reached_edge) return;
    int32_t x = 0;
    for (uint32_t i = 0; i + 1 < n; ++i) {  // the last run ends at the edge itself
      x += runs[i];
      if (x >= width - kVerticalReach) {
        t.reached_edge = true;
        return;
      }
      if (x > t.rightmost_change) {
        t.rightmost_change = x;
        if (t.step_count < kMaxSteps) t.steps[t.step_count++] = x;
      }
    }
  }

  std::span<const uint8_t> data_;
  faxcodec_allocator allocator_;
  KernelAllocator kernel_allocator_;
  Candidate damaged_;
  bool have_damaged_ = false;
  Candidate first_clean_;
  bool have_first_clean_ = false;
  int recodes_left_ = kMaxRecodes;
  uint8_t tried_[(FAXCODEC_MAX_WIDTH + 8) / 8];  // Group 4 widths tried in the search

 public:
  void ResetPerCoding() { have_damaged_ = false; }
};

// Strong evidence: Group 3 rows whose EOLs agree on the width, or Group 4
// rows that code back to the stream's bits.
bool Confirmed(const Candidate& c) {
  return c.clean && (c.recoded || (c.how == FAXCODEC_WIDTH_EOLS && c.rows >= kEolRowsNeeded));
}

// Well founded readings first; then the one that decodes more rows (a few
// rows of garbage may decode without error, hundreds hardly ever do: a G4
// stream read as Group 3 at the widest width ends "cleanly" after a row or
// two at its EOFB).
bool Better(const Candidate& a, const Candidate& b) {
  if (Confirmed(a) != Confirmed(b)) return Confirmed(a);
  if (a.rows != b.rows) return a.rows > b.rows;
  return a.clean && !b.clean;
}

}  // namespace

extern "C" faxcodec_status faxcodec_probe(const void* data, size_t size, const faxcodec_probe_hints* hints,
                                          const faxcodec_allocator* allocator, faxcodec_probe_result* result) {
  if (!result) return FAXCODEC_E_ARGUMENT;
  *result = faxcodec_probe_result{};
  if (!data && size > 0) return FAXCODEC_E_ARGUMENT;
  faxcodec_probe_hints h{};
  if (hints) h = *hints;
  if (h.columns < 0 || h.columns > FAXCODEC_MAX_WIDTH) return FAXCODEC_E_WIDTH;
  if (h.coding != 0 && h.coding != FAXCODEC_G3_1D && h.coding != FAXCODEC_G3_2D && h.coding != FAXCODEC_G4)
    return h.coding == FAXCODEC_MH_RLE || h.coding == FAXCODEC_MH_RLEW ? FAXCODEC_E_UNSUPPORTED : FAXCODEC_E_ARGUMENT;
  if (h.fill_order != 0 && h.fill_order != FAXCODEC_MSB_FIRST && h.fill_order != FAXCODEC_LSB_FIRST)
    return FAXCODEC_E_ARGUMENT;

  Prober prober({static_cast<const uint8_t*>(data), size}, ResolveAllocator(allocator));
  bool orders[2];
  int n_orders = 0;
  if (h.fill_order != FAXCODEC_LSB_FIRST) orders[n_orders++] = false;
  if (h.fill_order != FAXCODEC_MSB_FIRST) orders[n_orders++] = true;
  faxcodec_coding codings[3];
  int n_codings = 0;
  if (h.coding) {
    codings[n_codings++] = static_cast<faxcodec_coding>(h.coding);  // checked above
  } else {
    codings[n_codings++] = FAXCODEC_G4;
    codings[n_codings++] = FAXCODEC_G3_1D;
    codings[n_codings++] = FAXCODEC_G3_2D;
  }

  Candidate found[6];
  int n_found = 0;
  for (int o = 0; o < n_orders; ++o)
    for (int k = 0; k < n_codings; ++k) {
      prober.ResetPerCoding();
      Candidate c;
      if (prober.TryCoding(codings[k], orders[o], h.columns, c)) found[n_found++] = c;
    }
  if (n_found == 0) {
    const char* unknown[3];
    int n = 0;
    if (!h.coding) unknown[n++] = "coding";
    if (!h.fill_order) unknown[n++] = "fill order";
    if (!h.columns) unknown[n++] = "width";
    if (n == 0) {
      std::snprintf(result->message, sizeof result->message, "it does not decode with these settings");
    } else {
      char what[64] = "";
      for (int i = 0; i < n; ++i) {
        std::strncat(what, i == 0 ? "" : i + 1 == n ? " or " : ", ", sizeof what - std::strlen(what) - 1);
        std::strncat(what, unknown[i], sizeof what - std::strlen(what) - 1);
      }
      std::snprintf(result->message, sizeof result->message,
                    "cannot tell the %s: nothing tried decodes its first rows without error", what);
    }
    return FAXCODEC_E_NOT_RECOGNISED;
  }
  int best = 0;
  for (int i = 1; i < n_found; ++i)
    if (Better(found[i], found[best])) best = i;
  const Candidate& b = found[best];
  for (int i = 0; i < n_found; ++i)
    if (i != best && found[i].clean && Confirmed(found[i]) == Confirmed(b) && 2 * found[i].rows >= b.rows &&
        found[i].rows >= (b.rows < kEolRowsNeeded ? b.rows : kEolRowsNeeded) &&
        result->alternatives < FAXCODEC_PROBE_MAX_ALTERNATIVES) {
      faxcodec_probe_reading& r = result->alternative[result->alternatives++];
      r.coding = found[i].coding;
      r.fill_order = found[i].lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
      r.columns = found[i].width;
      r.rows = found[i].rows;
    }

  result->coding = b.coding;
  result->fill_order = b.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  result->columns = b.width;
  result->rows = b.rows;
  result->confidence = Confirmed(b) ? FAXCODEC_CONFIRMED : FAXCODEC_GUESS;
  result->width_source = b.how;
  result->decode_status = b.status;
  // Rows that stop decoding at a width the stream did not say: more likely
  // the wrong width than a damaged stream.
  result->width_doubtful = !b.clean && b.how != FAXCODEC_WIDTH_GIVEN;
  const char* order = b.lsb ? "lsb first" : "msb first";
  if (b.clean)
    std::snprintf(result->message, sizeof result->message, "%s, %s, width %d (%s), %u rows", faxcodec_coding_name(b.coding),
                  order, b.width, Confirmed(b) ? "confirmed" : "a guess", b.rows);
  else if (result->width_doubtful)
    std::snprintf(result->message, sizeof result->message,
                  "%s, %s: the rows stop decoding after row %u at the guessed width %d; the width guess is likely "
                  "wrong (no width tried decodes the whole stream)",
                  faxcodec_coding_name(b.coding), order, b.rows, b.width);
  else
    std::snprintf(result->message, sizeof result->message, "%s, %s, width %d: %s after row %u",
                  faxcodec_coding_name(b.coding), order, b.width, faxcodec_strerror(b.status), b.rows);
  return FAXCODEC_OK;
}
