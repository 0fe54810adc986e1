// SPDX-License-Identifier: MIT
// Qo_LoadTiledFax against libtiff on tiled and multi-strip CCITT TIFFs that
// libtiff's own tiffcp writes: a page from a table of bitmaps is stored as an
// uncompressed 1-bit TIFF, tiffcp recodes it into tiles (or strips) in one of
// the CCITT codings, the tile offsets come from the TIFF directory, and the
// page we assemble from them must equal libtiff's decoding of the same file
// bit for bit.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "module_fixtures.h"
#include "test_support.h"

namespace {

using faxtest::LedgerCheck;
using faxtest::TempFile;
using Page = faxtest::KernelPage;
using faxtest::Pattern;

// A TIFF opened with libtiff, closed when it goes.
class Tiff {
 public:
  Tiff(const std::string& path, const char* mode) : tif_(TIFFOpen(path.c_str(), mode)) {}
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  ~Tiff() {
    if (tif_) TIFFClose(tif_);
  }
  TIFF* get() const { return tif_; }

 private:
  TIFF* tif_;
};

// The page as an uncompressed bilevel TIFF, 1 = black (min-is-white), one strip.
bool WriteUncompressed(const std::string& path, const Page& page) {
  Tiff out(path, "w");
  TIFF* t = out.get();
  if (!t) return false;
  const auto width = static_cast<uint32_t>(page.width());
  const auto height = static_cast<uint32_t>(page.height());
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> line((width + 7) / 8);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0);
    for (uint32_t x = 0; x < width; ++x)
      if (page.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y))) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0) return false;
  }
  return true;
}

// What a CCITT TIFF says about its page, and libtiff's decoding of it as a
// packed raster ((width + 7) / 8 bytes a row, 1 = black, most significant bit
// first), assembled from its tiles or strips.
struct TiffPage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  bool lsb_first = false;
  bool tiled = false;
  uint32_t segment_width = 0;   // tile width, or the page width for strips
  uint32_t segment_height = 0;  // tile length, or rows per strip
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> raster;

  bool Pixel(int32_t x, int32_t y) const {
    const size_t row_bytes = static_cast<size_t>(width + 7) / 8;
    return (raster[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
  }
};

::testing::AssertionResult ReadWithLibtiff(const std::string& path, TiffPage& page) {
  Tiff in(path, "r");
  TIFF* t = in.get();
  if (!t) return ::testing::AssertionFailure() << "libtiff cannot open " << path;
  uint32_t width = 0, height = 0;
  uint16_t compression = 0, fill_order = FILLORDER_MSB2LSB, photometric = 0;
  uint32_t t4_options = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill_order);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  if (photometric != PHOTOMETRIC_MINISWHITE) return ::testing::AssertionFailure() << "photometric " << photometric;
  page.width = static_cast<int32_t>(width);
  page.height = static_cast<int32_t>(height);
  page.lsb_first = fill_order == FILLORDER_LSB2MSB;
  if (compression == COMPRESSION_CCITTFAX4) {
    page.format = FAX_G4;
  } else if (compression == COMPRESSION_CCITTFAX3) {
    TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &t4_options);
    page.format = (t4_options & GROUP3OPT_2DENCODING) ? FAX_G3_2D : FAX_G3_1D;
  } else {
    return ::testing::AssertionFailure() << "compression " << compression;
  }

  page.tiled = TIFFIsTiled(t) != 0;
  uint64_t* offsets = nullptr;
  uint32_t segments = 0;
  if (page.tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &page.segment_width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &page.segment_height);
    TIFFGetField(t, TIFFTAG_TILEOFFSETS, &offsets);
    segments = TIFFNumberOfTiles(t);
  } else {
    page.segment_width = width;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &page.segment_height);
    TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets);
    segments = TIFFNumberOfStrips(t);
  }
  if (!offsets || segments == 0) return ::testing::AssertionFailure() << "no segment offsets";
  for (uint32_t i = 0; i < segments; ++i) {
    if (offsets[i] > UINT32_MAX) return ::testing::AssertionFailure() << "offset past 4 GiB";
    page.offsets.push_back(static_cast<uint32_t>(offsets[i]));
  }

  // libtiff decodes each segment; the segments are placed in the page raster.
  const size_t row_bytes = (width + 7) / 8;
  page.raster.assign(row_bytes * height, 0);
  if (page.tiled) {
    const auto tile_row_bytes = static_cast<size_t>(TIFFTileRowSize(t));
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
    for (uint32_t ty = 0; ty < height; ty += page.segment_height)
      for (uint32_t tx = 0; tx < width; tx += page.segment_width) {
        if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0)
          return ::testing::AssertionFailure() << "libtiff cannot decode the tile at " << tx << "," << ty;
        for (uint32_t y = 0; y < page.segment_height && ty + y < height; ++y)
          for (uint32_t x = 0; x < page.segment_width && tx + x < width; ++x)
            if ((tile[y * tile_row_bytes + x / 8] >> (7 - x % 8)) & 1)
              page.raster[(ty + y) * row_bytes + (tx + x) / 8] |= static_cast<uint8_t>(0x80 >> ((tx + x) % 8));
      }
  } else {
    for (uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(t, page.raster.data() + y * row_bytes, y, 0) < 0)
        return ::testing::AssertionFailure() << "libtiff cannot decode row " << y;
  }
  return ::testing::AssertionSuccess();
}

struct PeerCase {
  const char* options;  // tiffcp's, for the coding and the layout
  int32_t width;
  int32_t height;
  Pattern pattern;
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(TiledTiffPeer, TilesAndStripsWrittenByTiffcpMatchLibtiffsDecoding) {
  const PeerCase cases[] = {
      // Tiles of 512 x 256: 1728 is 3 3/8 tiles wide and 300 rows 1 11/64 tiles high.
      {"-c g4 -t -w 512 -l 256", 1728, 300, Pattern::kText},
      {"-c g3:2d:fill -t -w 512 -l 256", 1728, 300, Pattern::kText},
      {"-c g3:1d:fill -t -w 512 -l 256", 1728, 300, Pattern::kText},
      {"-c g4 -t -w 512 -l 256", 1728, 300, Pattern::kNoise},
      {"-c g3:2d:fill -t -w 512 -l 256", 1728, 300, Pattern::kNoise},
      // (Not kEveryPixel: libtiff's own one-dimensional decoder reports a
      // buffer overflow on 512-pixel tile rows that change colour at every
      // pixel; such pages are checked against our encoder's in the tile
      // loader's own tests.)
      {"-c g3:1d:fill -t -w 512 -l 256", 1728, 300, Pattern::kBands},
      // Exact multiples, small tiles, a page narrower than its tile, and one
      // stored least significant bit first.
      {"-c g4 -t -w 256 -l 64", 1024, 256, Pattern::kBands},
      {"-c g3:2d:fill -t -w 16 -l 16", 77, 41, Pattern::kNoise},
      {"-c g4 -t -w 512 -l 64", 300, 100, Pattern::kText},
      {"-c g4 -f lsb2msb -t -w 128 -l 32", 1000, 90, Pattern::kNoise},
      {"-c g3:1d:fill -f lsb2msb -t -w 64 -l 48", 333, 100, Pattern::kText},
      // Strips, each coded on its own: one tile across.
      {"-c g4 -r 64", 1728, 300, Pattern::kText},
      {"-c g3:2d:fill -r 7", 640, 100, Pattern::kNoise},
      {"-c g3:1d:fill -r 1", 200, 30, Pattern::kEveryPixel},
      {"-c g3:2d -r 50", 1728, 120, Pattern::kText},
      {"-c g4 -f lsb2msb -r 33", 999, 100, Pattern::kBands},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + ", " + std::to_string(c.width) + "x" + std::to_string(c.height));
    LedgerCheck ledger;
    Page page(c.width, c.height);
    faxtest::Paint(page, c.pattern, static_cast<uint32_t>(c.width * 3 + c.height));
    TempFile source({}, ".tif");
    TempFile coded({}, ".tif");
    ASSERT_TRUE(WriteUncompressed(source.path(), page));
    const std::string command = std::string(FAXCODEC_TIFFCP) + " " + c.options + " " + Quoted(source.path()) + " " +
                                Quoted(coded.path());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    TiffPage tiff;
    ASSERT_TRUE(ReadWithLibtiff(coded.path(), tiff));
    ASSERT_EQ(tiff.width, c.width);
    ASSERT_EQ(tiff.height, c.height);
    ASSERT_EQ(tiff.tiled, std::string(c.options).find("-t") != std::string::npos);

    Page loaded(c.width, c.height);
    faxtest::Recorder recorder;
    const FaxLoadInfo info{tiff.format, static_cast<int32_t>(tiff.segment_width), c.height, 0, 0, 0, 0,
                           static_cast<uint32_t>(FAX_LOAD_VIEW_0) | (tiff.lsb_first ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u)};
    const FaxTileLayout layout{tiff.segment_width, tiff.segment_height, tiff.offsets.data()};
    FaxLoadProgress progress{};
    progress.total_rows = c.height;
    faxtest::KernelFile in(coded.path());
    ASSERT_GE(in.get(), 0);
    EXPECT_EQ(Qo_LoadTiledFax(nullptr, in.get(), &info, &layout, &progress, loaded.get(), faxtest::Recorder::Callback,
                              1, &recorder),
              FAX_OK);
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.fault, FAX_FAULT_NONE);
    EXPECT_EQ(status.rows, c.height);

    int32_t differ = 0;
    std::string first;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        if (loaded.Pixel(x, y) != tiff.Pixel(x, y) && differ++ == 0)
          first = std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(differ, 0) << "pixels that differ from libtiff's decoding, the first at " << first;
    // libtiff's decoding is the page itself: tiffcp lost nothing.
    EXPECT_EQ(faxtest::Difference(page, loaded), "");
  }
}

}  // namespace
