// SPDX-License-Identifier: MIT
#include "tiff_io.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"

namespace fax::cli {

namespace {

// Reads the layout of a TIFF's directories into TiffDirectory records, and writes already coded
// fax data out as strips or tiles, without decoding or coding a row. Reading only records what the
// tags say; TiffDirectory::Problem judges afterwards whether a page can be used. Writing goes
// through WritePages, which opens the file and calls WriteCcittDirectory for each page in turn.
// libtiff reports errors through a callback, so the text waits in this per-thread string until
// TakeTiffError moves it into an Outcome. InstallTiffMessageHandlers has to run first, or failures
// carry only the fallback texts.
thread_local std::string tiff_error;

// Keeps the first message since the last clear, because later ones are often only consequences of
// it. Text beyond 511 characters is cut off.
void OnTiffError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (tiff_error.empty()) tiff_error = text;
}

// Warnings are dropped and not stored: WritePages takes a non-empty tiff_error after closing as a
// failed write.
void OnTiffWarning(const char*, const char*, va_list) {}

// Clears the message as it hands it over, so that a later failure on this thread does not report
// it again.
std::string TakeTiffError(const char* fallback) {
  std::string e = tiff_error.empty() ? std::string(fallback) : tiff_error;
  tiff_error.clear();
  return e;
}

// Closes the handle on every early return. Setting tif to null hands the closing back to the
// function, as WritePages does.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() {
    if (tif) TIFFClose(tif);
  }
};

// Gives dots per inch, or a default Resolution when a tag is absent or out of range.
Resolution ReadResolution(TIFF* tif) {
  Resolution res;
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  // A NaN fails these comparisons too, and the upper bound keeps the scaled value within int32_t:
  // 1e6 per centimetre is 2.54 million per inch.
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0 &&
      x < 1e6f && y < 1e6f) {
    // Adding 0.5 before the cast rounds to nearest: 77 per centimetre gives 195.58, then 196.08,
    // stored as 196.
    const float scale = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    // Without a unit the two numbers give only the pixels' aspect ratio, so they are not taken as
    // a resolution.
    if (unit != RESUNIT_NONE) {
      res.x = static_cast<int32_t>(x * scale + 0.5f);
      res.y = static_cast<int32_t>(y * scale + 0.5f);
    }
  }
  return res;
}

}  // namespace

// libtiff holds these handlers for the whole process, while the message they store is separate for
// each thread.
void InstallTiffMessageHandlers() {
  TIFFSetErrorHandler(OnTiffError);
  TIFFSetWarningHandler(OnTiffWarning);
}

int TiffDirectory::Format() const {
  if (compression == COMPRESSION_CCITTFAX4) return FAX_G4;
  // MH rows without EOLs (2: each from a byte, 32771: from a 16-bit word).
  if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW) return FAX_G3_1D;
  // Both Group 3 codings share one compression value; only this option bit tells them apart.
  if (compression == COMPRESSION_CCITTFAX3) return (t4_options & GROUP3OPT_2DENCODING) ? FAX_G3_2D : FAX_G3_1D;
  return 0;
}

// Returns the first problem found, or an empty string. The order matters, since later checks rely
// on earlier ones: the tile sizes are known to be nonzero before they divide.
std::string TiffDirectory::Problem() const {
  if (Format() == 0) return "not a CCITT TIFF (compression " + std::to_string(compression) + ")";
  if (bits_per_sample != 1 || samples_per_pixel != 1) return "not a 1-bit CCITT TIFF";
  if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)
    return "CCITT TIFF with photometric " + std::to_string(photometric) + " (only 0 and 1 are bilevel)";
  // Also catches the -1 that ReadTiffDirectories stores for a width too large for int32_t; the
  // next check does the same for the height.
  if (width < 1 || width > FAXCODEC_MAX_WIDTH) return "width must be 1 to " + std::to_string(FAXCODEC_MAX_WIDTH);
  if (height < 0) return "bad image length";
  if (offsets.empty() || offsets.size() != byte_counts.size()) return "no strip or tile offsets";
  if (tiled) {
    if (tile_width < 1 || tile_height < 1 || tile_width > FAXCODEC_MAX_WIDTH)
      return "bad tile size " + std::to_string(tile_width) + " x " + std::to_string(tile_height);
    // Rounds up so that partly filled edge tiles count: width 1728 with 512-wide tiles gives 2239
    // / 512 = 4 across. The 64-bit sums cannot wrap, and more offsets than needed are accepted.
    const uint64_t across = (static_cast<uint64_t>(width) + tile_width - 1) / tile_width;
    const uint64_t down = (static_cast<uint64_t>(height) + tile_height - 1) / tile_height;
    if (offsets.size() < across * down) return "fewer tile offsets than tiles";
  } else if (rows_per_strip < 1) {
    return "bad rows per strip";
  }
  for (uint64_t o : offsets)
    if (o > 0x7FFFFFFF) return "coded data beyond 2 GiB into the file";
  return {};
}

// Lists the pages in file order, numbered from 1. Pages that cannot be used are listed as well, so
// the caller has to ask Problem about each.
Outcome ReadTiffDirectories(const std::string& path, std::vector<TiffDirectory>& pages) {
  pages.clear();
  tiff_error.clear();
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return Outcome::Fail(kExitIo, "not a readable TIFF: " + TakeTiffError("cannot open"));
  TiffCloser closer{tif};
  int page = 0;
  do {
    TiffDirectory d;
    d.page = ++page;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // A plain cast of a value above 0x7FFFFFFF would not keep it, so -1 marks it for Problem to
    // refuse. A missing tag leaves 0.
    d.width = w > 0x7FFFFFFF ? -1 : static_cast<int32_t>(w);
    d.height = h > 0x7FFFFFFF ? -1 : static_cast<int32_t>(h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits_per_sample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.samples_per_pixel);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric)) d.photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &d.fill_order);
    // The option tags belong to their codecs, so each is asked for only under its own compression.
    if (d.compression == COMPRESSION_CCITTFAX3) TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &d.t4_options);
    if (d.compression == COMPRESSION_CCITTFAX4) TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &d.t6_options);
    d.resolution = ReadResolution(tif);
    d.tiled = TIFFIsTiled(tif) != 0;
    uint32_t count = 0;
    if (d.tiled) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &d.tile_width);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &d.tile_height);
      count = TIFFNumberOfTiles(tif);
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &d.rows_per_strip);
      // The tag's default is the largest 32-bit value, meaning one strip for the whole image. A
      // 2200-row page without the tag thus gets 2200 here.
      if (d.rows_per_strip > h) d.rows_per_strip = h;
      count = TIFFNumberOfStrips(tif);
    }
    for (uint32_t i = 0; i < count; ++i) {
      int err = 0;
      const uint64_t off = TIFFGetStrileOffsetWithErr(tif, i, &err);
      const uint64_t len = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
      // Stops before either push, so the two lists stay the same length and an index names the
      // same strip or tile in both.
      if (err) break;
      d.offsets.push_back(off);
      d.byte_counts.push_back(len);
    }
    pages.push_back(std::move(d));
  } while (TIFFReadDirectory(tif));
  // Leaves no message from this read behind for a later call on the thread.
  tiff_error.clear();
  return Outcome::Ok();
}

namespace {

// One directory: the tags and the coded bytes of `page`.
bool WriteCcittDirectory(TIFF* tif, const CcittTiffPage& page, int page_number, int page_count) {
  // Failures are gathered over all the tags and tested once, before any coded data is written.
  bool ok = true;
  ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(FILETYPE_PAGE)) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width)) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height)) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.black_is_zero ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE) != 0;
  ok &= TIFFSetField(tif, TIFFTAG_FILLORDER, page.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB) != 0;
  // A nonzero value is itself the compression tag to write, and it takes precedence over
  // page.format.
  if (page.rle_compression != 0) {
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, page.rle_compression) != 0;
  } else if (page.format == FAX_G4) {
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) != 0;
    ok &= TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, static_cast<uint32_t>(0)) != 0;
  } else {
    uint32_t options = 0;
    if (page.format == FAX_G3_2D) options |= GROUP3OPT_2DENCODING;
    if (page.uncompressed_mode) options |= GROUP3OPT_UNCOMPRESSED;
    if (page.eols_byte_aligned) options |= GROUP3OPT_FILLBITS;
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3) != 0;
    ok &= TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, options) != 0;
  }
  // The fax tags belong to the CCITT codecs, so they can be set only after
  // the compression.
  if (page.clean_fax_data >= 0) {
    ok &= TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, static_cast<uint16_t>(page.clean_fax_data)) != 0;
    if (page.bad_fax_lines >= 0)
      ok &= TIFFSetField(tif, TIFFTAG_BADFAXLINES, static_cast<uint32_t>(page.bad_fax_lines)) != 0;
    if (page.consecutive_bad_fax_lines >= 0)
      ok &= TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, static_cast<uint32_t>(page.consecutive_bad_fax_lines)) != 0;
  }
  // Page numbers in this tag count from 0, and a single page goes without it.
  if (page_count > 1)
    ok &= TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page_number), static_cast<uint16_t>(page_count)) != 0;
  if (page.resolution.x > 0 && page.resolution.y > 0) {
    ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.resolution.x)) != 0;
    ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.resolution.y)) != 0;
    ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 0;
  }
  ok &= TIFFSetField(tif, TIFFTAG_SOFTWARE, "faxcodec " FAXCODEC_VERSION) != 0;
  if (page.tiled) {
    ok &= TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tile_width) != 0;
    ok &= TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tile_height) != 0;
  } else {
    // Zero rows per strip is not a usable layout, so it is written as 1.
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rows_per_strip ? page.rows_per_strip : 1u) != 0;
  }
  if (!ok) return false;
  // The position in `segments` is the strip or tile number, so the segments must be in the order
  // TIFF numbers them.
  for (std::size_t i = 0; i < page.segments.size(); ++i) {
    const std::vector<uint8_t>& s = page.segments[i];
    // The raw writers store the bytes as given: no coding and no bit reversal.
    const tmsize_t n = page.tiled
                           ? TIFFWriteRawTile(tif, static_cast<uint32_t>(i), const_cast<uint8_t*>(s.data()),
                                              static_cast<tmsize_t>(s.size()))
                           : TIFFWriteRawStrip(tif, static_cast<uint32_t>(i), const_cast<uint8_t*>(s.data()),
                                               static_cast<tmsize_t>(s.size()));
    if (n != static_cast<tmsize_t>(s.size())) return false;
  }
  // Also leaves the handle with a fresh directory, so the next page sets all its tags anew.
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

namespace {

Outcome WritePages(const std::string& path, const CcittTiffPage* pages, std::size_t count) {
  tiff_error.clear();
  // Comes before the open, which would truncate a file already at this path.
  if (count == 0) return Outcome::Fail(kExitIo, "no pages to write");
  // BigTIFF only when the coded data would not fit the classic 4 GiB.
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& s : pages[i].segments) bytes += s.size() + 16;
  // Switches at 2 GiB, half the classic limit, which leaves ample room for tags and offset tables.
  // The sum above allows 16 bytes per segment on top of its data.
  TIFF* tif = TIFFOpen(path.c_str(), bytes > (uint64_t{1} << 31) ? "w8" : "w");
  if (!tif) return Outcome::Fail(kExitIo, TakeTiffError("cannot create"));
  TiffCloser closer{tif};
  // The page number tag holds 16-bit values, so the total is capped: 70000 pages are recorded as
  // 65535.
  const int numbered = static_cast<int>(std::min<std::size_t>(count, 65535));
  for (std::size_t i = 0; i < count; ++i)
    if (!WriteCcittDirectory(tif, pages[i], static_cast<int>(i), numbered))
      return Outcome::Fail(kExitIo, TakeTiffError("write failed"));
  // Disarmed first so the handle is not closed twice. The close is done here because it can still
  // flush data and returns no status: a failure shows only as a message in tiff_error.
  closer.tif = nullptr;
  TIFFClose(tif);
  if (!tiff_error.empty()) return Outcome::Fail(kExitIo, TakeTiffError("write failed"));
  return Outcome::Ok();
}

}  // namespace

Outcome WriteCcittTiff(const std::string& path, const CcittTiffPage& page) { return WritePages(path, &page, 1); }

Outcome WriteCcittTiffPages(const std::string& path, const std::vector<CcittTiffPage>& pages) {
  return WritePages(path, pages.data(), pages.size());
}

}  // namespace fax::cli
