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

// Rows of 32764 pixels, the widest the loader takes, round-trip too.
TEST(EncodeRoundTrip, WidestLoadableRowsLoadBack) {
  faxtest::LedgerCheck check;
  const faxtest::Page page = faxtest::RandomPage(32764, 6, 0.5, 31);
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    const faxtest::SaveOutcome saved = faxtest::SavePage(page, format);
    ASSERT_EQ(saved.result, 1);
    faxtest::LoadOptions o;
    o.format = format;
    o.width = page.width;
    o.rows = page.height;
    const faxtest::Loaded loaded = faxtest::LoadStream(saved.bytes, o);
    EXPECT_EQ(loaded.status.fault, FAX_FAULT_NONE) << format;
    EXPECT_EQ(FirstDifferentRow(page, loaded.rows), -1) << format;
  }
}

}  // namespace
