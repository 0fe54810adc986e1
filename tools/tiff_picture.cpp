// SPDX-License-Identifier: MIT
#include "tiff_picture.h"

#include <tiffio.h>

#include <algorithm>
#include <new>
#include <vector>


namespace fax::cli {

namespace {

// Upper limit on the rows converted to RGBA at once, so the pixel buffer grows with the picture's
// width but not with its full height.
constexpr uint32_t kBandRows = 64;

// Releases what TIFFRGBAImageBegin set up on every return path. It must be declared after the
// image it points to, so that it is destroyed first.
struct RgbaImageEnd {
  TIFFRGBAImage* image;
  ~RgbaImageEnd() { TIFFRGBAImageEnd(image); }
};

// Gives dots per inch, or a default Resolution when either axis is missing, the unit is
// RESUNIT_NONE, or a value is not above 0 and below 1e6. The range test also rejects NaN and keeps
// the casts within int32_t. For example, 80 dots per centimetre becomes 203.2 and rounds to 203.
Resolution ResolutionOf(TIFF* tif) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) return {};
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  if (unit == RESUNIT_NONE || !(x > 0 && y > 0 && x < 1e6 && y < 1e6)) return {};
  return {static_cast<int32_t>(x * scale + 0.5), static_cast<int32_t>(y * scale + 0.5)};
}

// The picture of the directory `tif` is at.
Outcome ReadTiffPictureHere(TIFF* tif, const PictureOptions& options, BilevelImage& image) {
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  // This getter supplies no default, so a directory without the tag keeps the min-is-white value
  // set above.
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool bilevel =
      bps == 1 && spp == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  // The size the directory gives is judged before libtiff reads or
  // allocates anything for the picture's rows.
  PictureBuilder builder(options, image);
  const Outcome begun = builder.Begin(w, h, ResolutionOf(tif), bilevel);
  if (!begun.ok()) return begun;
  // Tiled 1-bit pictures take the RGBA path below, because libtiff's scanline calls work only on
  // strips.
  if (bilevel && !TIFFIsTiled(tif)) {
    // 1-bit rows as they are stored, a row at a time.
    const tmsize_t scan = TIFFScanlineSize(tif);
    // AddBitRow gets a bare pointer with no length, so the buffer must cover the width: 1728
    // pixels need at least 216 bytes.
    if (scan <= 0 || static_cast<uint64_t>(scan) < (uint64_t{w} + 7) / 8) return Outcome::Fail(kExitIo, "bad TIFF scanline size");
    std::vector<uint8_t> line;
    try {
      line.assign(static_cast<std::size_t>(scan), 0);
    } catch (const std::bad_alloc&) {
      return Outcome::Fail(kExitIo, "out of memory for a row of " + std::to_string(w) + " pixels");
    }
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
        return Outcome::Fail(kExitIo, "bad TIFF data in row " + std::to_string(y + 1));
      // Min-is-white stores black as 1, as our rows do.
      if (photometric == PHOTOMETRIC_MINISBLACK)
        for (uint8_t& b : line) b = static_cast<uint8_t>(~b);
      const Outcome added = builder.AddBitRow(line.data());
      if (!added.ok()) return added;
    }
    return builder.Finish();
  }
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why))
    return Outcome::Fail(kExitIo, std::string("a TIFF picture this tool cannot read: ") + why);
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, why))
    return Outcome::Fail(kExitIo, std::string("a TIFF picture this tool cannot read: ") + why);
  RgbaImageEnd end{&rgba};
  // Set after TIFFRGBAImageBegin, which resets it to bottom-left. With top-left, row 0 of the band
  // is its topmost row, the order in which rows go to the builder.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<uint32_t> band;
  std::vector<uint8_t> grey;
  try {
    band.assign(static_cast<std::size_t>(w) * std::min(kBandRows, h), 0);
    grey.assign(w, 0);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(kExitIo, "out of memory for a band of " + std::to_string(w) + " pixels wide rows");
  }
  // A height of 150 gives bands starting at 0, 64 and 128, with 64, 64 and 22 rows.
  for (uint32_t y = 0; y < h; y += kBandRows) {
    const uint32_t rows = std::min(kBandRows, h - y);
    rgba.row_offset = static_cast<int>(y);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, band.data(), w, rows))
      return Outcome::Fail(kExitIo, "bad TIFF data in rows " + std::to_string(y + 1) + " to " + std::to_string(y + rows));
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* p = band.data() + static_cast<std::size_t>(r) * w;
      for (uint32_t x = 0; x < w; ++x)
        grey[x] = GreyOverWhite(static_cast<uint8_t>(TIFFGetR(p[x])), static_cast<uint8_t>(TIFFGetG(p[x])),
                                static_cast<uint8_t>(TIFFGetB(p[x])), static_cast<uint8_t>(TIFFGetA(p[x])));
      const Outcome added = builder.AddGreyRow(grey.data());
      if (!added.ok()) return added;
    }
  }
  return builder.Finish();
}

}  // namespace

Outcome ReadTiffPicture(const std::string& path, const PictureOptions& options, BilevelImage& image, int directory) {
  TiffPictureReader reader(path);
  return reader.Read(directory, options, image);
}

// A failed open leaves tif_ null and is reported only by Read. A successful one stands at
// directory 0.
TiffPictureReader::TiffPictureReader(const std::string& path) : tif_(TIFFOpen(path.c_str(), "r")) {}

TiffPictureReader::~TiffPictureReader() {
  if (tif_) TIFFClose(tif_);
}

int TiffPictureReader::directory() const { return tif_ ? static_cast<int>(TIFFCurrentDirectory(tif_)) : 0; }

// Asking for the current directory again moves nothing. From directory 2, a request for 5 takes
// three TIFFReadDirectory calls; if the file ends sooner, `now` stays short and the call fails.
// Going back uses TIFFSetDirectory, and a negative number is refused before the cast to tdir_t.
// Messages count pages from 1.
Outcome TiffPictureReader::Read(int directory, const PictureOptions& options, BilevelImage& image) {
  if (!tif_) return Outcome::Fail(kExitIo, "not a readable TIFF");
  // Forward a directory at a time from where the last page left off;
  // TIFFSetDirectory walks from the first, which makes n pages cost n^2.
  const int at = static_cast<int>(TIFFCurrentDirectory(tif_));
  bool there = at == directory;
  if (!there && at < directory) {
    int now = at;
    while (now < directory && TIFFReadDirectory(tif_)) ++now;
    there = now == directory;
  } else if (!there) {
    there = directory >= 0 && TIFFSetDirectory(tif_, static_cast<tdir_t>(directory)) != 0;
  }
  if (!there) return Outcome::Fail(kExitIo, "has no page " + std::to_string(directory + 1));
  return ReadTiffPictureHere(tif_, options, image);
}

}  // namespace fax::cli
