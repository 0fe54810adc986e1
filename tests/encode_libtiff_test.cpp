// SPDX-License-Identifier: MIT
// libtiff as the peer: every page of the peer table, saved with
// Qo_SaveRawFax in each coding and fill order, is wrapped as the single strip
// of a TIFF whose tags say what the stream is (Compression 3 with the 2-D and
// fill-bits options as written, or 4; the fill order) and must decode in
// libtiff to exactly the original rows. For Group 4 our bytes must also equal
// libtiff's own Group 4 coding of the same rows: T.6 leaves no choice of
// modes, so the only difference allowed is the padding after EOFB (we store
// the last bits as a whole 16-bit unit, libtiff pads to a byte).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "encode_support.h"

namespace {

using faxtest::Page;
using faxtest::TempFile;

std::string& LastTiffError() {
  static std::string message;
  return message;
}

void CaptureTiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  LastTiffError() = std::string(module ? module : "") + ": " + buf;
}

class LibtiffPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    TIFFSetErrorHandler(CaptureTiffError);
    TIFFSetWarningHandler(nullptr);
    LastTiffError().clear();
  }
};

// How a TIFF names a stream: Compression and, for Compression 3, T4Options.
struct TiffForm {
  uint16_t compression = COMPRESSION_CCITTFAX4;
  uint32_t group3_options = 0;
};

// The classic forms our saver writes: every EOL ends on a byte boundary
// (fill bits), and FAX_G3_2D rows carry the 1-D/2-D tag bit.
TiffForm FormOf(int format) {
  if (format == FAX_G3_1D || format == FAX_G3_2D)
    return {COMPRESSION_CCITTFAX3,
            static_cast<uint32_t>(GROUP3OPT_FILLBITS | (format == FAX_G3_2D ? GROUP3OPT_2DENCODING : 0))};
  return {};
}

void SetPageTags(TIFF* tif, const Page& page, TiffForm form, bool lsb) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 = black, as we code it
  TIFFSetField(tif, TIFFTAG_FILLORDER, lsb ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, form.compression);
  if (form.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, form.group3_options);
}

// Wraps `stream` as the one strip of a TIFF and lets libtiff decode it.
// Returns false (with the reason in *error) when libtiff refuses.
bool DecodeWithLibtiff(const std::vector<uint8_t>& stream, const Page& page, TiffForm form, bool lsb, Page* out,
                       std::string* error) {
  TempFile f({}, ".tif");
  LastTiffError().clear();
  {
    TIFF* tif = TIFFOpen(f.c_str(), "w");
    if (!tif) return *error = "cannot create " + f.path(), false;
    SetPageTags(tif, page, form, lsb);
    std::vector<uint8_t> copy = stream;
    const tmsize_t n = TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(tif);
    if (n != static_cast<tmsize_t>(copy.size())) return *error = "raw strip not written: " + LastTiffError(), false;
  }
  TIFF* tif = TIFFOpen(f.c_str(), "r");
  if (!tif) return *error = "cannot reopen: " + LastTiffError(), false;
  *out = Page(page.width, page.height);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  bool ok = line.size() >= static_cast<size_t>(page.RowBytes());
  for (int32_t y = 0; ok && y < page.height; ++y) {
    ok = TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) == 1;
    if (ok) std::copy(line.begin(), line.begin() + page.RowBytes(), out->Row(y));
  }
  TIFFClose(tif);
  if (!ok) *error = "libtiff: " + LastTiffError();
  return ok;
}

// libtiff's own Group 4 coding of the page, as stored in the strip.
std::vector<uint8_t> LibtiffGroup4(const Page& page, bool lsb) {
  TempFile f({}, ".tif");
  {
    TIFF* tif = TIFFOpen(f.c_str(), "w");
    if (!tif) return {};
    SetPageTags(tif, page, FormOf(FAX_G4), lsb);
    std::vector<uint8_t> line(static_cast<size_t>(page.RowBytes()));
    for (int32_t y = 0; y < page.height; ++y) {
      std::copy(page.Row(y), page.Row(y) + page.RowBytes(), line.begin());
      if (TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0) != 1) {
        TIFFClose(tif);
        return {};
      }
    }
    TIFFClose(tif);
  }
  TIFF* tif = TIFFOpen(f.c_str(), "r");
  if (!tif) return {};
  std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
  const tmsize_t n = TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(tif);
  if (n < 0) return {};
  raw.resize(static_cast<size_t>(n));
  return raw;
}

int32_t FirstDifferentPixelRow(const Page& a, const Page& b) {
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if (a.Get(x, y) != b.Get(x, y)) return y;
  return -1;
}

TEST_F(LibtiffPeer, EveryCaseDecodesToTheOriginalRowsInEveryCodingAndFillOrder) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      for (bool lsb : {false, true}) {
        const std::string what = c.name + ", format " + std::to_string(format) + (lsb ? ", lsb first" : "");
        const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, format, lsb);
        ASSERT_EQ(saved.result, 1) << what;
        Page decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithLibtiff(saved.bytes, c.page, FormOf(format), lsb, &decoded, &error)) << what << ": " << error;
        EXPECT_EQ(FirstDifferentPixelRow(c.page, decoded), -1) << what;
      }
    }
  }
}

TEST_F(LibtiffPeer, OurGroup4BytesAreLibtiffsUpToThePaddingAfterEofb) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (bool lsb : {false, true}) {
      const std::string what = c.name + (lsb ? ", lsb first" : "");
      const std::vector<uint8_t> ours = faxtest::SavePage(c.page, FAX_G4, lsb).bytes;
      const std::vector<uint8_t> theirs = LibtiffGroup4(c.page.Clean(), lsb);
      ASSERT_FALSE(theirs.empty()) << what << ": " << LastTiffError();
      // libtiff ends on a byte, we on a 16-bit unit: at most one more byte,
      // and it is zero.
      ASSERT_GE(ours.size(), theirs.size()) << what;
      ASSERT_LE(ours.size(), theirs.size() + 1) << what;
      EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin())) << what;
      if (ours.size() > theirs.size()) {
        EXPECT_EQ(ours.back(), 0) << what;
      }
    }
  }
}

// The stream forms beyond the classic three, each named to libtiff as TIFF
// names it: MH-RLE as Compression 2 (libtiff reads it in whole rows, so a
// row that does not start on its byte breaks every row after it), RTC and
// other K values as Compression 3 with T4Options (libtiff follows the tag
// bits, whatever K was). MH-RLEW (32771) is checked by its structure below:
// libtiff's word alignment drops the look-ahead it has already taken, so it
// skips a row whenever a row's last code ends less than 13 bits before the
// next word.
TEST_F(LibtiffPeer, StreamVariantsDecodeToTheOriginalRows) {
  faxtest::LedgerCheck check;
  struct Variant {
    const char* name;
    int32_t format;
    uint32_t flags;
    TiffForm form;
  };
  const Variant variants[] = {
      {"mh-rle", FAX_G3_1D, FAX_SAVE_MH_RLE, {COMPRESSION_CCITTRLE, 0}},
      {"g3-1d rtc", FAX_G3_1D, FAX_SAVE_RTC, FormOf(FAX_G3_1D)},
      {"g3-2d rtc", FAX_G3_2D, FAX_SAVE_RTC, FormOf(FAX_G3_2D)},
      {"g3-2d k 1", FAX_G3_2D, FAX_SAVE_K(1), FormOf(FAX_G3_2D)},
      {"g3-2d k 2", FAX_G3_2D, FAX_SAVE_K(2), FormOf(FAX_G3_2D)},
      {"g3-2d k 255 rtc", FAX_G3_2D, FAX_SAVE_K(255) | FAX_SAVE_RTC, FormOf(FAX_G3_2D)},
  };
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (const Variant& v : variants) {
      for (bool lsb : {false, true}) {
        const std::string what = c.name + ", " + v.name + (lsb ? ", lsb first" : "");
        const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, v.format, lsb, KERNEL_VIEW_TOP_DOWN, v.flags);
        ASSERT_EQ(saved.result, 1) << what;
        Page decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithLibtiff(saved.bytes, c.page, v.form, lsb, &decoded, &error)) << what << ": " << error;
        EXPECT_EQ(FirstDifferentPixelRow(c.page, decoded), -1) << what;
      }
    }
  }
}

// MH-RLEW is MH-RLE with every row padded to a 16-bit word: the page's bytes
// are those of each row saved on its own as a one-row MH-RLE page (which our
// saver ends on a whole 16-bit unit), one after the other.
TEST(SaveVariants, MhRlewIsMhRleRowsEachPaddedToAWord) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    if (c.page.height > 5) continue;  // one save per row: the small pages are enough
    for (bool lsb : {false, true}) {
      const std::string what = c.name + (lsb ? ", lsb first" : "");
      const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, FAX_G3_1D, lsb, KERNEL_VIEW_TOP_DOWN, FAX_SAVE_MH_RLEW);
      ASSERT_EQ(saved.result, 1) << what;
      std::vector<uint8_t> rows;
      for (int32_t y = 0; y < c.page.height; ++y) {
        Page one(c.page.width, 1);
        std::copy(c.page.Row(y), c.page.Row(y) + c.page.RowBytes(), one.Row(0));
        const faxtest::SaveOutcome row = faxtest::SavePage(one, FAX_G3_1D, lsb, KERNEL_VIEW_TOP_DOWN, FAX_SAVE_MH_RLE);
        ASSERT_EQ(row.bytes.size() % 2, 0u) << what;
        rows.insert(rows.end(), row.bytes.begin(), row.bytes.end());
      }
      EXPECT_EQ(saved.bytes, rows) << what;
    }
  }
}

}  // namespace
