// SPDX-License-Identifier: MIT
// Our encoder into our loader: every page of the peer table, saved in each
// coding and fill order with Qo_SaveRawFax, loads back through
// Qo_LoadRawFax to exactly the rows it came from, with no fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_test_support.h"
#include "encode_support.h"

namespace {

// Compares the loaded runs with the page's pixels; returns the first row
// that differs, or -1.
int32_t FirstDifferentRow(const faxtest::Page& page, const std::vector<faxtest::Runs>& rows) {
  for (int32_t y = 0; y < page.height; ++y) {
    if (static_cast<size_t>(y) >= rows.size()) return y;
    const std::vector<uint8_t> px = faxtest::RunsToPixels(rows[y], static_cast<uint32_t>(page.width));
    for (int32_t x = 0; x < page.width; ++x)
      if (px[x] != (page.Get(x, y) ? 1 : 0)) return y;
  }
  return -1;
}

TEST(EncodeRoundTrip, EveryPeerCaseLoadsBackBitExact) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      for (bool lsb : {false, true}) {
        const std::string what = c.name + ", format " + std::to_string(format) + (lsb ? ", lsb first" : "");
        const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, format, lsb);
        ASSERT_EQ(saved.result, 1) << what;
        faxtest::LoadOptions o;
        o.format = format;
        o.width = c.page.width;
        o.rows = c.page.height;
        o.flags = lsb ? FAX_LOAD_LSB_FIRST : 0;
        const faxtest::Loaded loaded = faxtest::LoadStream(saved.bytes, o);
        EXPECT_EQ(loaded.result, 1) << what;
        EXPECT_EQ(loaded.status.fault, FAX_FAULT_NONE) << what;
        EXPECT_EQ(loaded.rows.size(), static_cast<size_t>(c.page.height)) << what;
        EXPECT_EQ(FirstDifferentRow(c.page, loaded.rows), -1) << what;
      }
    }
  }
}

// Rows of 32765 pixels, the widest the saver writes and the loaders take,
// round-trip too, also one that changes colour at every pixel from a white
// first one (32765 changing elements, the most a row's list holds). Only
// the densest row of that width, a change at every pixel from a black first
// one, is saved but does not load: the page ends before it as for a coding
// error (result 1, a full list), the rows before it delivered.
TEST(EncodeRoundTrip, WidestRowsLoadBack) {
  faxtest::LedgerCheck check;
  constexpr int32_t kWidth = 32765;
  faxtest::Page page = faxtest::RandomPage(kWidth, 6, 0.5, 31);
  for (int32_t x = 0; x < kWidth; ++x) page.Set(x, 2, x % 2 == 1);  // every pixel, white first
  faxtest::Page densest = page;
  for (int32_t x = 0; x < kWidth; ++x) densest.Set(x, 4, x % 2 == 0);  // every pixel, black first
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    SCOPED_TRACE(format);
    for (const bool dense : {false, true}) {
      const faxtest::Page& p = dense ? densest : page;
      const faxtest::SaveOutcome saved = faxtest::SavePage(p, format);
      ASSERT_EQ(saved.result, 1);
      faxtest::LoadOptions o;
      o.format = format;
      o.width = kWidth;
      o.rows = p.height;
      const faxtest::Loaded loaded = faxtest::LoadStream(saved.bytes, o);
      EXPECT_EQ(loaded.result, FAX_OK);
      EXPECT_EQ(loaded.status.fault, dense ? FAX_FAULT_LIST_FULL : FAX_FAULT_NONE);
      EXPECT_EQ(loaded.rows.size(), dense ? 4u : 6u);
      EXPECT_EQ(FirstDifferentRow(p, loaded.rows), dense ? 4 : -1);
    }
  }
}

}  // namespace

namespace {

// Every stream form our saver writes loads back through the loader told the
// same form, bit-exact and reported clean. Asked for more rows than the page
// has and to end at the end marker, the load ends exactly after the page
// with RTC or EOFB reported and nothing after it decoded.
TEST(EncodeRoundTrip, EveryStreamFormLoadsBackBitExact) {
  faxtest::LedgerCheck check;
  struct Form {
    const char* name;
    int32_t format;
    uint32_t save_flags;
    uint32_t load_flags;
    int32_t marker;  // FaxEndMarker the page ends with
  };
  const Form forms[] = {
      {"mh-rle", FAX_G3_1D, FAX_SAVE_MH_RLE, FAX_LOAD_MH_RLE, FAX_END_DATA_END},
      {"mh-rlew", FAX_G3_1D, FAX_SAVE_MH_RLEW, FAX_LOAD_MH_RLEW, FAX_END_DATA_END},
      {"g3-1d no EOL", FAX_G3_1D, FAX_SAVE_NO_EOL, FAX_LOAD_NO_EOL, FAX_END_DATA_END},
      {"g3-1d no EOL, aligned", FAX_G3_1D, FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN, FAX_LOAD_NO_EOL | FAX_LOAD_BYTE_ALIGN,
       FAX_END_DATA_END},
      {"g3-1d aligned", FAX_G3_1D, FAX_SAVE_BYTE_ALIGN, FAX_LOAD_BYTE_ALIGN, FAX_END_DATA_END},
      {"g3-1d RTC", FAX_G3_1D, FAX_SAVE_RTC, 0, FAX_END_RTC},
      {"g3-1d no EOL, RTC", FAX_G3_1D, FAX_SAVE_NO_EOL | FAX_SAVE_RTC, FAX_LOAD_NO_EOL, FAX_END_RTC},
      {"g3-2d no EOL", FAX_G3_2D, FAX_SAVE_NO_EOL, FAX_LOAD_NO_EOL, FAX_END_DATA_END},
      {"g3-2d no EOL, aligned, k 3", FAX_G3_2D, FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN | FAX_SAVE_K(3),
       FAX_LOAD_NO_EOL | FAX_LOAD_BYTE_ALIGN, FAX_END_DATA_END},
      {"g3-2d aligned, k 1", FAX_G3_2D, FAX_SAVE_BYTE_ALIGN | FAX_SAVE_K(1), FAX_LOAD_BYTE_ALIGN, FAX_END_DATA_END},
      {"g3-2d RTC, k 7", FAX_G3_2D, FAX_SAVE_RTC | FAX_SAVE_K(7), 0, FAX_END_RTC},
      {"g3-1d", FAX_G3_1D, 0, 0, FAX_END_DATA_END},
      {"g3-2d", FAX_G3_2D, 0, 0, FAX_END_DATA_END},
      {"g4", FAX_G4, 0, 0, FAX_END_EOFB},
      {"g4 aligned", FAX_G4, FAX_SAVE_BYTE_ALIGN, FAX_LOAD_BYTE_ALIGN, FAX_END_EOFB},
  };
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    if (c.page.width > 4864) continue;  // the widest are covered above
    for (const Form& f : forms) {
      for (bool lsb : {false, true}) {
        for (bool to_marker : {false, true}) {
          const std::string what = c.name + ", " + f.name + (lsb ? ", lsb first" : "") + (to_marker ? ", to the end marker" : "");
          const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, f.format, lsb, KERNEL_VIEW_TOP_DOWN, f.save_flags);
          ASSERT_EQ(saved.result, 1) << what;
          faxtest::LoadOptions o;
          o.format = f.format;
          o.width = c.page.width;
          o.rows = to_marker ? c.page.height + 100 : c.page.height;
          o.flags = (lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u) | f.load_flags | (to_marker ? uint32_t{FAX_LOAD_END_AT_MARKER} : 0u);
          const faxtest::Loaded loaded = faxtest::LoadStream(saved.bytes, o);
          FaxLoadReport report{};
          ASSERT_EQ(Qo_GetLoadReport(&report), 1);
          EXPECT_EQ(loaded.result, 1) << what;
          EXPECT_EQ(loaded.status.fault, to_marker ? FAX_FAULT_DATA_END : FAX_FAULT_NONE) << what;
          ASSERT_EQ(loaded.rows.size(), static_cast<size_t>(c.page.height)) << what;
          EXPECT_EQ(FirstDifferentRow(c.page, loaded.rows), -1) << what;
          EXPECT_EQ(report.rows, c.page.height) << what;
          EXPECT_EQ(report.damaged_rows, 0) << what;
          EXPECT_EQ(report.first_damaged_row, -1) << what;
          if (to_marker) {
            EXPECT_EQ(report.end_marker, f.marker) << what;
            // Only the 16-bit unit padding of the last store may follow.
            EXPECT_LE(report.bytes_after_end, 1u) << what;
          }
        }
      }
    }
  }
}

}  // namespace
