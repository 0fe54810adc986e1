// SPDX-License-Identifier: MIT
// Helpers for the encoder's tests: test pages, saving a page through the
// kernel's standard row access, a scripted row access that records its
// calls, and a deliberately simple reference encoder.
//
// The reference encoder works on pixels with left-to-right columns, straight
// from the T.4 definitions of a0, a1, a2, b1, b2 and the mode order, and
// builds the stream as a string of '0' and '1' from the code lists. It shares
// nothing with the fast encoder but the lists, so a fault in the count-down
// arithmetic, the tables built from the lists, the accumulator or the
// framing shows up as a difference.
#ifndef FAXCODEC_TESTS_ENCODE_SUPPORT_H
#define FAXCODEC_TESTS_ENCODE_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/code_lists.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "support/page.h"
#include "test_support.h"

namespace faxtest {

// Pages are the shared support library's Page (support/page.h). Bits past
// the width in each row's last byte are junk on purpose where FillPadding
// put it there: the encoder must ignore them.

// Pages from rows given as strings of '#' (black) and '.' (white).
inline Page PageFromText(const std::vector<std::string>& rows) {
  Page p(rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) p.Set(x, y, rows[y][x] == '#');
  return p;
}

inline Page RandomPage(int32_t w, int32_t h, double density, uint32_t seed) {
  Page p(w, h);
  std::mt19937 rng(seed);
  std::bernoulli_distribution black(density);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.Set(x, y, black(rng));
  return p;
}

// Something like printed text: lines of glyph-sized boxes made of vertical
// stems, horizontal bars and diagonals, with word gaps and margins.
inline Page TextLikePage(int32_t w, int32_t h, uint32_t seed) {
  Page p(w, h);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int margin = w > 200 ? w / 20 : 0;
  for (int top = 4; top + 20 < h || (top < h && h < 24); top += 30) {
    int x = margin;
    while (x < w - margin) {
      const int gw = pick(5, 16), gh = std::min(pick(12, 22), h - top);
      const int shape = pick(0, 3);
      for (int dy = 0; dy < gh; ++dy)
        for (int dx = 0; dx < gw && x + dx < w; ++dx) {
          bool on = false;
          switch (shape) {
            case 0: on = dx < 2 || dx >= gw - 2; break;                     // stems
            case 1: on = dy < 2 || dy >= gh - 2 || dy == gh / 2; break;      // bars
            case 2: on = std::abs(dx * gh - dy * gw) < 2 * gh; break;        // diagonal
            default: on = (dx < 2) || (dy < 2) || (dx + dy) % 7 == 0; break; // mixed
          }
          if (on && top + dy < h) p.Set(x + dx, top + dy, true);
        }
      x += gw + pick(1, 3);
      if (pick(0, 7) == 0) x += pick(6, 20);  // word gap
    }
  }
  return p;
}

// Vertical stripes whose period and phase change from band to band: long
// and short runs, vertical modes, pass modes at the band edges.
inline Page StripesPage(int32_t w, int32_t h) {
  Page p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    const int period = 1 + (y / 3) % 13;
    const int phase = y / 5;
    for (int32_t x = 0; x < w; ++x) p.Set(x, y, ((x + phase) / period) % 2 == 1);
  }
  return p;
}

// Bands of stripes three rows high between blank bands four rows high: blank
// rows under a blank and under a striped reference, at every row phase of
// the Group 3 two-dimensional cycle (k = 4) since 7 and 4 have no common
// factor.
inline Page BandsPage(int32_t w, int32_t h) {
  Page p(w, h);
  for (int32_t y = 0; y < h; ++y)
    if (y % 7 < 3)
      for (int32_t x = 0; x < w; ++x) p.Set(x, y, ((x + y) / 5) % 2 == 1);
  return p;
}

inline Page SolidPage(int32_t w, int32_t h, bool black) {
  Page p(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.Set(x, y, black);
  return p;
}

// The table of pages every coding and fill order is checked on, against the
// peer decoder and our own loader: each content at widths around byte and
// code-table edges (1 to over 10000 pixels), one and five rows high, and a
// few full pages. (Pages without rows are the framing alone; their exact
// bytes are checked where the framing is.)
struct PageCase {
  std::string name;
  Page page;
};

inline std::vector<PageCase> PeerCases() {
  struct Content {
    const char* name;
    Page (*make)(int32_t w, int32_t h, uint32_t seed);
  };
  static const Content contents[] = {
      {"white", [](int32_t w, int32_t h, uint32_t) { return SolidPage(w, h, false); }},
      {"black", [](int32_t w, int32_t h, uint32_t) { return SolidPage(w, h, true); }},
      {"random 3%", [](int32_t w, int32_t h, uint32_t s) { return RandomPage(w, h, 0.03, s); }},
      {"random 50%", [](int32_t w, int32_t h, uint32_t s) { return RandomPage(w, h, 0.5, s); }},
      {"random 90%", [](int32_t w, int32_t h, uint32_t s) { return RandomPage(w, h, 0.9, s); }},
      {"text", [](int32_t w, int32_t h, uint32_t s) { return TextLikePage(w, h, s); }},
      {"stripes", [](int32_t w, int32_t h, uint32_t) { return StripesPage(w, h); }},
  };
  std::vector<PageCase> cases;
  uint32_t seed = 100;
  for (int32_t width : {1, 5, 7, 8, 9, 1728, 2560, 2561, 4864, 10007})
    for (int32_t height : {1, 5})
      for (const Content& c : contents)
        cases.push_back({std::string(c.name) + " " + std::to_string(width) + "x" + std::to_string(height),
                         c.make(width, height, seed++)});
  cases.push_back({"text page 1728x2292", TextLikePage(1728, 2292, 7)});
  cases.push_back({"sparse page 1728x2292", RandomPage(1728, 2292, 0.02, 8)});
  cases.push_back({"stripes page 2561x1200", StripesPage(2561, 1200)});
  cases.push_back({"bands page 1728x56", BandsPage(1728, 56)});
  cases.push_back({"bands page 2561x56", BandsPage(2561, 56)});
  // Junk behind the width of every row: the coders must not look at it.
  for (PageCase& c : cases) c.page.FillPadding(0x5A);
  return cases;
}

// ---------------------------------------------------------------------------
// Streams as bit strings.

// Bytes from a bit string, padded with zero bits to a whole number of 16-bit
// units (the encoder's store size), optionally least-significant-bit first.
inline std::vector<uint8_t> StreamBytes(std::string_view bits, bool lsb_first = false) {
  std::vector<uint8_t> out = Bits(bits);
  size_t n = 0;
  for (char c : bits) n += (c == '0' || c == '1');
  if (out.size() % 2) out.push_back(0);
  if (n == 0) out.clear();
  if (lsb_first)
    for (uint8_t& b : out) b = fax::kBitReverse[b];
  return out;
}

// The bits of a stream, first one first.
inline std::string BitString(const std::vector<uint8_t>& bytes, bool lsb_first = false) {
  std::string s;
  for (uint8_t b : bytes) {
    const uint8_t v = lsb_first ? fax::kBitReverse[b] : b;
    for (int i = 7; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  }
  return s;
}

// ---------------------------------------------------------------------------
// Reference encoder.

inline std::string RefCode(const fax::CodeWord* list, size_t n, uint32_t value) {
  for (size_t i = 0; i < n; ++i)
    if (list[i].value == value) return std::string(list[i].bits);
  ADD_FAILURE() << "no code for " << value;
  return "";
}

// The codes of one run, make-up first.
inline std::string RefRun(uint32_t run, bool black) {
  std::string s;
  const std::string long_code = RefCode(fax::kExtendedMakeUp.data(), fax::kExtendedMakeUp.size(), 2560);
  while (run >= 2560) {
    s += long_code;
    run -= 2560;
  }
  if (run >= 64) {
    const uint32_t m = run / 64 * 64;
    if (m >= 1792)
      s += RefCode(fax::kExtendedMakeUp.data(), fax::kExtendedMakeUp.size(), m);
    else if (black)
      s += RefCode(fax::kBlackMakeUp.data(), fax::kBlackMakeUp.size(), m);
    else
      s += RefCode(fax::kWhiteMakeUp.data(), fax::kWhiteMakeUp.size(), m);
    run -= m;
  }
  s += black ? RefCode(fax::kBlackTerminating.data(), 64, run) : RefCode(fax::kWhiteTerminating.data(), 64, run);
  return s;
}

// A row as pixels; columns outside 0..width-1 read white on the left.
struct RefLine {
  std::vector<bool> px;
  std::vector<int> changes;  // columns whose pixel differs from the one before (left of 0 is white)
  bool At(int x) const { return x >= 0 && x < static_cast<int>(px.size()) && px[x]; }
  int width() const { return static_cast<int>(px.size()); }
  // First changing element strictly right of x, or width.
  int NextChange(int x) const {
    const auto it = std::upper_bound(changes.begin(), changes.end(), x);
    return it == changes.end() ? width() : *it;
  }
};

inline RefLine RefLineOf(const Page& p, int32_t y) {
  RefLine l;
  l.px.resize(p.width);
  for (int32_t x = 0; x < p.width; ++x) {
    l.px[x] = p.Get(x, y);
    if (l.px[x] != l.At(x - 1)) l.changes.push_back(x);
  }
  return l;
}

inline std::string RefRow1D(const RefLine& cur) {
  std::string s;
  int x = 0;
  bool black = false;
  while (x < cur.width()) {
    int e = x;
    while (e < cur.width() && cur.At(e) == black) ++e;
    s += RefRun(static_cast<uint32_t>(e - x), black);
    x = e;
    black = !black;
  }
  if (cur.width() == 0) s += RefRun(0, false);
  return s;
}

inline std::string RefRow2D(const RefLine& ref, const RefLine& cur) {
  const std::string vcode[7] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
  std::string s;
  const int w = cur.width();
  int a0 = -1;
  bool a0_black = false;
  while (true) {
    const int a1 = cur.NextChange(a0);
    // b1: first change right of a0 whose colour (the pixel at it) is
    // opposite to a0's colour.
    int b1 = ref.NextChange(a0);
    while (b1 < w && ref.At(b1) == a0_black) b1 = ref.NextChange(b1);
    const int b2 = b1 < w ? ref.NextChange(b1) : w;
    if (b2 < a1) {
      s += "0001";
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      s += vcode[a1 - b1 + 3];
      a0 = a1;
      a0_black = !a0_black;
    } else {
      const int a2 = a1 < w ? cur.NextChange(a1) : w;
      s += "001";
      s += RefRun(static_cast<uint32_t>(a1 - std::max(a0, 0)), a0_black);
      s += RefRun(static_cast<uint32_t>(a2 - a1), !a0_black);
      a0 = a2;
    }
    if (a0 >= w) break;
  }
  return s;
}

struct RefStream {
  std::string bits;
  // Bytes the 16-bit store discipline would hold in a buffer that is never
  // cut inside a row (flushed only at row starts above 40000 bytes): the
  // most it ever holds.
  size_t peak_buffer = 0;
};

inline RefStream ReferenceEncode(const Page& page, int32_t format) {
  const bool g3 = format == 66 || format == 67;
  const std::string eol = "000000000001";
  RefStream r;
  std::string& s = r.bits;
  auto aligned_eol = [&] {
    while ((s.size() + 12) % 8) s += '0';
    s += eol;
  };
  size_t flushed = 0;
  auto buffered = [&] { return s.size() / 16 * 2 - flushed; };
  if (g3) s += "0000" + eol;
  RefLine ref;
  ref.px.assign(page.width, false);
  for (int32_t y = 0; y < page.height; ++y) {
    const RefLine cur = RefLineOf(page, y);
    const bool one_d = format == 66 || (format == 67 && y % 4 == 0);
    if (format == 67) s += one_d ? '1' : '0';
    if (buffered() > 40000) flushed += buffered();
    s += one_d ? RefRow1D(cur) : RefRow2D(ref, cur);
    if (g3) aligned_eol();
    r.peak_buffer = std::max(r.peak_buffer, buffered());
    ref = cur;
  }
  if (g3) {
    aligned_eol();
    aligned_eol();
  } else {
    s += eol + eol;
  }
  while (s.size() % 16) s += '0';
  return r;
}

// ---------------------------------------------------------------------------
// Saving.

struct SaveOutcome {
  int32_t result = 0;
  uint32_t total = 0xFFFFFFFFu;
  std::vector<uint8_t> bytes;
};

// Saves `page` with Qo_SaveRawFax through the kernel's standard row access.
// With view perspective 2 the page is stored bottom-up in the bitmap (memory
// row height - 1 is page row 0), so the saver must fetch it last row first.
inline SaveOutcome SavePage(const Page& page, int32_t format, bool lsb_first = false,
                            int32_t view = KERNEL_VIEW_TOP_DOWN, uint32_t extra_flags = 0) {
  SaveOutcome out;
  KernelBitmap bm;
  KernelInitBitmap(&bm, page.width, page.height, 1);
  bm.view_perspective = view;
  if (KernelAllocBitmap(&bm, KERNEL_ALLOC_BITMAP_FLAGS) != 1) {
    ADD_FAILURE() << "bitmap allocation failed";
    return out;
  }
  for (int32_t y = 0; y < page.height; ++y) {
    const int32_t memory_row = view == KERNEL_VIEW_BOTTOM_UP ? page.height - 1 - y : y;
    std::memcpy(KernelBitmapRow(&bm, memory_row), page.Row(y), static_cast<size_t>(page.RowBytes()));
  }
  FltSaveParams params{};
  params.bitmap = &bm;
  params.bits_per_pixel = 1;
  params.format = format;
  KernelUseStandardRowAccess(&params);
  TempFile f;
  {
    KernelFile file(f.path(), true);
    out.result = Qo_SaveRawFax(&params, file.get(), &bm, 1, format, 0, 0, 0, &out.total,
                               (lsb_first ? uint32_t{FAX_SAVE_LSB_FIRST} : 0u) | extra_flags, nullptr, nullptr);
  }
  KernelFreeBitmap(&bm);
  out.bytes = f.Read();
  return out;
}

// ---------------------------------------------------------------------------
// A scripted row access: the rows it hands out, the results it gives, and a
// log of every call. Begin stores the script's address in value A (it is
// handed Begin's address of A), so Get row and End find it through A.

struct ScriptedAccess {
  int32_t begin_result = 1;
  int32_t width = 0;
  uint8_t as_stored = 1;
  std::vector<std::vector<uint8_t>> rows;  // by row index
  int32_t stop_row = -1;                   // Get row returns stop_result for this index
  int32_t stop_result = 0;
  std::vector<std::string> calls;
  // What Begin hands out.
  FaxRowInfo info{};
  FaxRowAccess access{};
  std::vector<uint8_t> buffer;
  int32_t ends = 0;

  static int32_t Begin(KernelBitmap*, FaxRowInfo** row_info, int32_t one, uintptr_t* value_a, uint8_t** row_buffer,
                       int32_t one_again, uintptr_t value_b, uintptr_t, FaxRowAccess** access) {
    auto* s = reinterpret_cast<ScriptedAccess*>(value_b);
    s->calls.push_back("begin " + std::to_string(one) + std::to_string(one_again));
    *value_a = value_b;
    s->info.width = s->width;
    s->access.as_stored = s->as_stored;
    s->buffer.assign(static_cast<size_t>(std::max(s->width, 0) + 7) / 8 + 8, 0);
    *row_info = &s->info;
    *row_buffer = s->buffer.data();
    *access = &s->access;
    return s->begin_result;
  }
  static int32_t GetRow(KernelBitmap*, FaxRowInfo* row_info, uint8_t* row_buffer, int32_t row, int32_t one,
                        uintptr_t value_a, uintptr_t, uintptr_t, FaxRowAccess* access) {
    auto* s = reinterpret_cast<ScriptedAccess*>(value_a);
    s->calls.push_back("get " + std::to_string(row));
    EXPECT_EQ(one, 1);
    EXPECT_EQ(row_info, &s->info);
    EXPECT_EQ(row_buffer, s->buffer.data());
    EXPECT_EQ(access, &s->access);
    if (row == s->stop_row) return s->stop_result;
    if (row >= 0 && static_cast<size_t>(row) < s->rows.size())
      std::memcpy(row_buffer, s->rows[row].data(), s->rows[row].size());
    return 1;
  }
  static int32_t End(KernelBitmap*, FaxRowInfo** row_info, uintptr_t* value_a, uint8_t** row_buffer,
                     FaxRowAccess** access) {
    auto* s = reinterpret_cast<ScriptedAccess*>(*value_a);
    s->calls.push_back("end");
    ++s->ends;
    EXPECT_EQ(*row_info, &s->info);
    EXPECT_EQ(*row_buffer, s->buffer.data());
    EXPECT_EQ(*access, &s->access);
    return 1;
  }

  void SetRows(const Page& p) {
    width = p.width;
    rows.clear();
    for (int32_t y = 0; y < p.height; ++y) rows.emplace_back(p.Row(y), p.Row(y) + p.RowBytes());
  }

  FltSaveParams Params() {
    FltSaveParams params{};
    params.begin = Begin;
    params.get_row = GetRow;
    params.end = End;
    return params;
  }
};

struct ScriptedSave {
  int32_t result = 0;
  uint32_t total = 0xFFFFFFFFu;
  std::vector<uint8_t> bytes;
};

// Saves through `script`; the bitmap record only carries height and view.
inline ScriptedSave SaveScripted(ScriptedAccess& script, int32_t height, int32_t format, int32_t view = 0,
                                 FaxUserRowCallback user = nullptr, void* user_data = nullptr,
                                 uint32_t flags = 0) {
  KernelBitmap bm;
  KernelInitBitmap(&bm, script.width, height, 1);
  bm.view_perspective = view;
  FltSaveParams params = script.Params();
  TempFile f;
  ScriptedSave out;
  {
    KernelFile file(f.path(), true);
    out.result = Qo_SaveRawFax(&params, file.get(), &bm, 1, format, 0, reinterpret_cast<uintptr_t>(&script), 0,
                               &out.total, flags, user, user_data);
  }
  out.bytes = f.Read();
  return out;
}

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_ENCODE_SUPPORT_H
