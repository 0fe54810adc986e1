// SPDX-License-Identifier: MIT
// CCITT TIFF pages through libtiff for the file structure, from memory (a
// path, bytes and a file object all arrive as bytes), and through faxcodec
// for the coded strips: each strip read within its byte count, cut at the
// end of the data (a truncated file gives the rows its bytes hold), and
// decoded on its own, so a damaged strip loses only its own rows.
#include "tiff_read.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace faxpy {

namespace {

// ---- The file in memory, as libtiff's client procedures ----

struct MemoryFile {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t at = 0;
};

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->at >= f->size) return 0;
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->at);
  std::memcpy(buffer, f->data + f->at, static_cast<size_t>(count));
  f->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  const uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  // Past the end is allowed (a read there gives nothing); wrapping is not.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->at = base + offset;
  return f->at;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }  // reads go through ReadProc
void UnmapProc(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// ---- One page ----

faxcodec_coding PageCoding(TIFF* t, const std::string& where) {
  uint16_t compression = 1;
  uint32_t t4 = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &t4);
  switch (compression) {
    case COMPRESSION_CCITTFAX4: return FAXCODEC_G4;
    case COMPRESSION_CCITTFAX3: return (t4 & GROUP3OPT_2DENCODING) ? FAXCODEC_G3_2D : FAXCODEC_G3_1D;
    case COMPRESSION_CCITTRLE: return FAXCODEC_MH_RLE;
    case COMPRESSION_CCITTRLEW: return FAXCODEC_MH_RLEW;
    default: throw py::value_error(where + ": not a CCITT TIFF (compression " + std::to_string(compression) + ")");
  }
}

// The page's resolution in dots per inch, None without one (or with
// ResolutionUnit none, which gives only an aspect).
py::object PageDpi(TIFF* t) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_NONE || !TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) ||
      !(x > 0 && y > 0 && x < 1e6f && y < 1e6f))
    return py::none();
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  return py::make_tuple(x * scale, y * scale);
}

// Every coded row takes one bit at least (a T.6 V0 row; T.4 rows take an
// EOL more, MH rows a byte), so N bytes code at most 8 N rows: the most a
// page's pixels are ever allocated for, whatever height it claims.
uint64_t RowsTheBytesCanHold(uint64_t bytes) { return bytes > UINT64_MAX / 8 ? UINT64_MAX : bytes * 8; }

// Adds a strip's report (its rows from page row `first`) to the page's:
// damage counted over all strips, the first damaged row (and its kind) in
// page rows. Byte offsets are the strip's own, so they are left out.
void AddStripReport(faxcodec_report& total, faxcodec_status status, const faxcodec_report& r, uint64_t first) {
  total.rows += r.rows;
  total.damaged_rows += r.damaged_rows;
  total.longest_damaged_run = std::max(total.longest_damaged_run, r.longest_damaged_run);
  if (r.first_damaged_row >= 0 && total.first_damaged_row < 0) {
    total.first_damaged_row = static_cast<int64_t>(first) + r.first_damaged_row;
    total.first_damage_kind = r.first_damage_kind;
  }
  if (r.end_marker != FAXCODEC_END_NONE) total.end_marker = r.end_marker;
  if (status != FAXCODEC_OK) {
    if (total.status == FAXCODEC_OK) {
      total.status = status;
      if (total.first_damaged_row < 0) total.first_damaged_row = static_cast<int64_t>(first + r.rows);
    }
    total.stopped_by_damage = 1;
  }
}

// A page whose strips delivered fewer rows than its height is damaged,
// however cleanly their data ended: the rows below are lost (white in the
// page). The report says so, with the message the error gives; empty for a
// whole page.
std::string JudgeShortPage(faxcodec_report& total, uint64_t height, uint64_t page_rows) {
  if (total.rows >= height) return "";
  const bool clean_end = total.status == FAXCODEC_OK;
  if (clean_end) {
    total.status = FAXCODEC_E_TRUNCATED;
    total.stopped_by_damage = 1;
    if (total.first_damaged_row < 0) {
      total.first_damaged_row = total.rows;
      total.first_damage_kind = FAXCODEC_DAMAGE_TRUNCATED;
    }
  }
  const std::string decoded = std::to_string(total.rows) + " of " + std::to_string(height) + " rows decoded";
  if (page_rows < height)
    return "the page claims more rows than its data can code: " + decoded + "; the pixels hold the first " +
           std::to_string(page_rows);
  const std::string why = clean_end ? "the data ends after row " + std::to_string(total.rows)
                                    : std::string(faxcodec_strerror(total.status));
  return why + ": " + decoded + "; the rest is white";
}

struct PageShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t per_strip = 0;
  faxcodec_coding coding = FAXCODEC_G4;
  bool lsb = false;
  bool black_is_1 = true;  // Photometric min-is-black shows the codes' white as black
};

PageShape ReadShape(TIFF* t, const std::string& where) {
  PageShape s;
  uint16_t bits = 1, fill = FILLORDER_MSB2LSB, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  s.coding = PageCoding(t, where);
  if (bits != 1) throw py::value_error(where + ": not 1 bit per pixel");
  if (TIFFIsTiled(t))
    throw py::value_error(where + ": a tiled CCITT page (the command-line tool reads these: faxcodec decode)");
  if (s.width < 1 || s.width > FAXCODEC_MAX_WIDTH) Raise(FAXCODEC_E_WIDTH, where);
  s.per_strip = s.height;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &s.per_strip);
  if (s.per_strip == 0 || s.per_strip > s.height) s.per_strip = s.height;
  s.lsb = fill == FILLORDER_LSB2MSB;
  s.black_is_1 = photometric != PHOTOMETRIC_MINISBLACK;
  return s;
}

// The bytes of strip `s` the data holds: its StripByteCounts, cut at the
// end of the data.
std::pair<const uint8_t*, size_t> StripBytes(TIFF* t, uint32_t s, const MemoryFile& file) {
  const uint64_t offset = TIFFGetStrileOffset(t, s);
  const uint64_t count = TIFFGetStrileByteCount(t, s);
  if (offset >= file.size) return {file.data, 0};
  return {file.data + offset, static_cast<size_t>(std::min(count, file.size - offset))};
}

// One CCITT page of the current directory: (pixels, report).
py::tuple ReadPage(TIFF* t, const MemoryFile& file, const std::string& where, const DamageOptions& damage) {
  const PageShape shape = ReadShape(t, where);
  const uint32_t width = shape.width;
  const uint8_t white = shape.black_is_1 ? 0 : 1;
  // The rows the pixels are allocated for: the height, unless that is more
  // than the data's bytes can code.
  const uint64_t page_rows = std::min<uint64_t>(shape.height, RowsTheBytesCanHold(file.size));
  PixelRows rows(width);
  rows.Reserve(static_cast<size_t>(page_rows));
  const auto white_rows = [&](uint64_t from, uint64_t to) {
    for (uint64_t y = from; y < to; ++y) {
      uint8_t* row = rows.Row(static_cast<size_t>(y));
      if (!row) throw std::bad_alloc();
      std::memset(row, white, width);
    }
  };
  faxcodec_report total{};
  total.first_damaged_row = -1;
  const uint32_t strips = TIFFNumberOfStrips(t);
  uint64_t written = 0;  // rows of the pixels set so far
  for (uint32_t s = 0; s < strips && uint64_t{s} * shape.per_strip < page_rows; ++s) {
    const uint64_t first = uint64_t{s} * shape.per_strip;
    const auto [bytes, size] = StripBytes(t, s, file);
    // The strip's rows, no more than its own bytes can code, nor than the
    // API's signed 32-bit row count holds.
    const uint64_t count = std::min({uint64_t{shape.per_strip}, shape.height - first, page_rows - first,
                                     RowsTheBytesCanHold(size), uint64_t{INT32_MAX}});
    white_rows(written, first);  // rows an earlier strip could not code
    written = first;
    if (count == 0) continue;
    const faxcodec_params p = MakeParams(shape.coding, static_cast<int>(width), static_cast<int>(count), shape.lsb,
                                         false, shape.black_is_1, damage);
    // The strip's rows straight into the page's, one byte a pixel (white
    // below the rows the strip delivers).
    if (!rows.Row(static_cast<size_t>(first + count - 1))) throw std::bad_alloc();
    faxcodec_report report;
    faxcodec_status status;
    {
      py::gil_scoped_release release;
      status = faxcodec_decode_bytes(&p, bytes, size, rows.Row(static_cast<size_t>(first)), width,
                                     static_cast<uint32_t>(count), nullptr, &report);
    }
    if (status == FAXCODEC_E_NO_MEMORY) throw std::bad_alloc();
    AddStripReport(total, status, report, first);
    written = first + count;
  }
  white_rows(written, page_rows);  // rows no strip covers
  const std::string short_page = JudgeShortPage(total, shape.height, page_rows);
  py::dict report = ReportDict(total);
  if (!short_page.empty()) report["error"] = short_page;
  report["coding"] = faxcodec_coding_name(shape.coding);
  return py::make_tuple(rows.ToArray(static_cast<size_t>(page_rows)), report);
}

bool Wanted(const std::optional<std::vector<int>>& pages, int number) {
  return !pages || std::find(pages->begin(), pages->end(), number) != pages->end();
}

}  // namespace

py::list ReadTiff(py::buffer data, const std::string& name, const DamageOptions& damage,
                  const std::optional<std::vector<int>>& pages) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  const py::buffer_info in = data.request();
  const auto [bytes, size] = StreamBytes(in);
  MemoryFile file{bytes, size, 0};
  TiffFile tif(TIFFClientOpen(name.c_str(), "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                              UnmapProc));
  if (!tif) throw py::value_error(name + ": not a TIFF libtiff can open (its header or first directory is damaged)");
  py::list out;
  int number = 0;
  do {
    ++number;
    if (!Wanted(pages, number)) continue;
    const std::string where = name + " page " + std::to_string(number);
    const py::tuple page = ReadPage(tif.get(), file, where, damage);
    out.append(py::make_tuple(number, page[0], page[1], PageDpi(tif.get())));
  } while (TIFFReadDirectory(tif.get()));
  if (pages)
    for (const int p : *pages)
      if (p < 1 || p > number)
        throw py::value_error(name + ": no page " + std::to_string(p) + " (the file has " + std::to_string(number) +
                              ")");
  return out;
}

}  // namespace faxpy
