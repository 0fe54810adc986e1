// SPDX-License-Identifier: MIT
// Pages for the benchmark: PBM input, the built-in smoke page, row
// comparison, and the code-word counter.
#include <cstdio>
#include <cstring>

#include <optional>
#include <utility>

#include "bench/bench.h"
#include "faxcodec/faxcodec.h"
#include "support/pbm.h"

namespace fax::bench {

namespace {

// A small deterministic generator for the smoke page.
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

void SetPixel(Page& p, uint32_t x, uint32_t y) {
  p.bits[std::size_t{y} * p.RowBytes() + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

bool GetPixel(const Page& p, const uint8_t* row, uint32_t x) {
  (void)p;
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Columns where the row changes colour (the pixel left of column 0 counts as
// white), followed by two copies of the width.
void Changes(const Page& p, uint32_t y, std::vector<uint32_t>& out) {
  out.clear();
  const uint8_t* row = p.Row(static_cast<int32_t>(y));
  const auto width = static_cast<uint32_t>(p.width);
  bool black = false;
  for (uint32_t x = 0; x < width; ++x) {
    const bool b = GetPixel(p, row, x);
    if (b != black) {
      out.push_back(x);
      black = b;
    }
  }
  out.push_back(width);
  out.push_back(width);
}

// Make-up and terminating codes for one run.
uint64_t RunCodes(uint32_t run) { return run / 2560 + ((run % 2560) >= 64 ? 1 : 0) + 1; }

uint64_t OneDimensionalCodes(const std::vector<uint32_t>& changes, uint32_t width) {
  uint64_t codes = 0;
  uint32_t prev = 0;
  for (std::size_t i = 0;; ++i) {
    const uint32_t c = changes[i];
    codes += RunCodes(c - prev);
    if (c >= width) break;
    prev = c;
  }
  return codes;
}

// T.4 two-dimensional coding of `cur` against `ref`, counting codes only.
uint64_t TwoDimensionalCodes(const std::vector<uint32_t>& cur, const std::vector<uint32_t>& ref, uint32_t width) {
  uint64_t codes = 0;
  int64_t a0 = -1;
  unsigned colour = 0;  // 0: a0 is white
  std::size_t ia = 0;   // first element of cur right of a0
  std::size_t ib = 0;   // first element of ref right of a0
  while (a0 < static_cast<int64_t>(width)) {
    while (cur[ia] < width && static_cast<int64_t>(cur[ia]) <= a0) ++ia;
    const int64_t a1 = cur[ia];
    // b1: first element of ref right of a0 that changes to the colour
    // opposite a0's, that is at an index of a0's colour parity.
    // a0 only moves right, so the first element right of it does too.
    while (ref[ib] < width && static_cast<int64_t>(ref[ib]) <= a0) ++ib;
    const std::size_t i1 = (ib & 1) == colour || ref[ib] >= width ? ib : ib + 1;
    const int64_t b1 = ref[i1];
    const int64_t b2 = ref[i1] < width ? ref[i1 + 1] : width;
    if (b2 < a1) {
      ++codes;  // pass
      a0 = b2;
    } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
      ++codes;  // vertical
      a0 = a1;
      colour ^= 1;
    } else {
      const int64_t a2 = cur[ia] < width ? cur[ia + 1] : width;
      const int64_t start = a0 < 0 ? 0 : a0;
      codes += 1 + RunCodes(static_cast<uint32_t>(a1 - start)) + RunCodes(static_cast<uint32_t>(a2 - a1));
      a0 = a2;
    }
  }
  return codes;
}

}  // namespace

bool LoadPbm(const std::string& path, Page& page, std::string& error) {
  std::optional<Page> read = faxtest::ReadPbm(path);
  if (!read || read->width < 1 || read->height < 1) {
    error = path + ": not a binary PBM (P4), empty, or cut short";
    return false;
  }
  page = std::move(*read);
  // Clear the padding bits so that row comparisons never see them.
  page.FillPadding(0);
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pbm") == 0) name.resize(name.size() - 4);
  page.name = name;
  return true;
}

Page SmokePage() {
  Page p;
  p.name = "smoke";
  constexpr uint32_t width = 1728;
  p.width = width;
  p.height = 64;
  p.bits.assign(p.RowBytes() * static_cast<std::size_t>(p.height), 0);
  Lcg rng{12345};
  // Rows 4..19: text-like strokes of 1 to 6 pixels with gaps of 2 to 40.
  for (uint32_t y = 4; y < 20; ++y) {
    uint32_t x = 40 + rng.Next() % 16;
    while (x < width - 60) {
      const uint32_t w = 1 + rng.Next() % 6;
      for (uint32_t i = 0; i < w; ++i) SetPixel(p, x + i, y);
      x += w + 2 + rng.Next() % 39;
    }
  }
  // Rows 20..35: a horizontal grey ramp, 4x4 ordered dither.
  static constexpr uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (uint32_t y = 20; y < 36; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (x * 16 / width > kBayer[y % 4][x % 4]) SetPixel(p, x, y);
  // Rows 36..43: black with a white gap; the row starts black.
  for (uint32_t y = 36; y < 44; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (x < 700 || x >= 2900 - y * 50) SetPixel(p, x, y);
  // Rows 44..59: noise, a quarter black. Rows 60..63 stay white.
  for (uint32_t y = 44; y < 60; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (rng.Next() % 4 == 0) SetPixel(p, x, y);
  return p;
}

const char* CodingName(Coding c) {
  switch (c) {
    case Coding::kG31D: return "G3-1D";
    case Coding::kG32D: return "G3-2D";
    case Coding::kG4: return "G4";
  }
  return "?";
}

int OurFormat(Coding c) {
  switch (c) {
    case Coding::kG31D: return FAX_G3_1D;
    case Coding::kG32D: return FAX_G3_2D;
    case Coding::kG4: return FAX_G4;
  }
  return FAX_G4;
}

uint64_t CountCodeWords(const Page& page, Coding coding) {
  std::vector<uint32_t> cur, ref;
  const auto width = static_cast<uint32_t>(page.width);
  ref = {width, width};  // the all-white reference line
  uint64_t codes = 0;
  for (uint32_t y = 0; y < static_cast<uint32_t>(page.height); ++y) {
    Changes(page, y, cur);
    const bool one_dimensional = coding == Coding::kG31D || (coding == Coding::kG32D && y % 4 == 0);
    codes += one_dimensional ? OneDimensionalCodes(cur, width) : TwoDimensionalCodes(cur, ref, width);
    if (coding != Coding::kG4) ++codes;  // the EOL
    std::swap(cur, ref);
  }
  return codes;
}

}  // namespace fax::bench
