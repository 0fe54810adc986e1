// SPDX-License-Identifier: MIT
// faxcodec._faxcodec: the Python extension over the plain C API. Decoding
// paints each row's changing elements straight into the numpy array the
// page is returned in (one byte per pixel, no packed bitmap in between);
// encoding packs each row of the caller's array on the fly. The GIL is
// released while the codec works. CCITT TIFF pages go through libtiff for
// the file structure and through faxcodec for the coded strips.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "faxcodec/fax.h"

namespace py = pybind11;

namespace {

[[noreturn]] void Raise(faxcodec_status s, const std::string& context = "") {
  throw py::value_error(context.empty() ? std::string(faxcodec_strerror(s))
                                        : context + ": " + faxcodec_strerror(s));
}

faxcodec_coding CodingFromName(const std::string& name) {
  if (name == "g4") return FAXCODEC_G4;
  if (name == "g3-1d" || name == "g3") return FAXCODEC_G3_1D;
  if (name == "g3-2d") return FAXCODEC_G3_2D;
  if (name == "mh-rle") return FAXCODEC_MH_RLE;
  if (name == "mh-rlew") return FAXCODEC_MH_RLEW;
  throw py::value_error("unknown coding '" + name + "' (g3-1d, g3-2d, g4, mh-rle, mh-rlew)");
}

const char* CodingName(int32_t c) {
  const char* name = faxcodec_coding_name(c);
  return name ? name : "?";
}

const char* EndMarkerName(int32_t m) {
  switch (m) {
    case FAXCODEC_END_RTC: return "rtc";
    case FAXCODEC_END_EOFB: return "eofb";
    case FAXCODEC_END_DATA_END: return "data_end";
    default: return "none";
  }
}

const char* DamageKindName(int32_t k) {
  switch (k) {
    case FAXCODEC_DAMAGE_INVALID_CODE: return "invalid_code";
    case FAXCODEC_DAMAGE_TRUNCATED: return "truncated";
    case FAXCODEC_DAMAGE_PREMATURE_EOL: return "premature_eol";
    case FAXCODEC_DAMAGE_ROW_TOO_LONG: return "row_too_long";
    case FAXCODEC_DAMAGE_ROW_TOO_SHORT: return "row_too_short";
    case FAXCODEC_DAMAGE_UNEXPECTED_EOL: return "unexpected_eol";
    default: return "none";
  }
}

py::dict ReportDict(const faxcodec_report& r) {
  py::dict d;
  d["rows"] = r.rows;
  d["damaged_rows"] = r.damaged_rows;
  d["longest_damaged_run"] = r.longest_damaged_run;
  d["first_damaged_row"] = r.first_damaged_row < 0 ? py::object(py::none()) : py::object(py::int_(r.first_damaged_row));
  d["end_marker"] = EndMarkerName(r.end_marker);
  d["first_damage_byte"] = r.first_damaged_row < 0 ? py::object(py::none()) : py::object(py::int_(r.first_damage_byte));
  d["first_damage_kind"] = DamageKindName(r.first_damage_kind);
  d["bytes_used"] = r.bytes_used;
  d["bytes_after_end"] = r.bytes_after_end;
  d["stopped_by_damage"] = r.stopped_by_damage != 0;
  d["error"] = r.status == FAXCODEC_OK ? py::object(py::none()) : py::object(py::str(faxcodec_strerror(r.status)));
  return d;
}

// Rows of one byte per pixel, grown by doubling while a page of no given
// height goes on; handed to numpy without a copy. kSlack bytes behind the
// last row take the short-span stores that reach past it.
class PixelRows {
 public:
  static constexpr size_t kSlack = 16;
  explicit PixelRows(size_t width) : width_(width) {}
  PixelRows(const PixelRows&) = delete;
  PixelRows& operator=(const PixelRows&) = delete;
  ~PixelRows() { std::free(data_); }
  uint8_t* Row(size_t y) {
    if (y >= capacity_) {
      const size_t rows = capacity_ ? capacity_ * 2 : 2400;
      if (width_ && rows > (SIZE_MAX - kSlack) / width_) return nullptr;
      void* bigger = std::realloc(data_, rows * width_ + kSlack);
      if (!bigger) return nullptr;
      data_ = static_cast<uint8_t*>(bigger);
      capacity_ = rows;
    }
    return data_ + y * width_;
  }
  void Reserve(size_t rows) {
    if (rows > capacity_ && (!width_ || rows <= (SIZE_MAX - kSlack) / width_)) {
      if (void* bigger = std::realloc(data_, rows * width_ + kSlack)) {
        data_ = static_cast<uint8_t*>(bigger);
        capacity_ = rows;
      }
    }
  }
  // A numpy bool array of `rows` rows that owns the memory.
  py::array ToArray(size_t rows) {
    if (rows == 0) return py::array_t<bool>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(width_)});
    uint8_t* data = data_;
    data_ = nullptr;
    py::capsule owner(data, [](void* p) { std::free(p); });
    return py::array(py::dtype::of<bool>(), {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width_)},
                     {static_cast<py::ssize_t>(width_), py::ssize_t{1}}, data, owner);
  }

 private:
  size_t width_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

struct Decoded {
  faxcodec_status status = FAXCODEC_OK;
  faxcodec_report report{};
  size_t rows = 0;
};

faxcodec_params MakeParams(const std::string& coding, int width, std::optional<int> height, bool lsb,
                           bool byte_aligned, bool black_is_1, const std::string& damage) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = CodingFromName(coding);
  p.columns = width;
  if (height) {
    if (*height < 0) throw py::value_error("height must not be negative");
    p.rows = *height;
  }
  p.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  p.encoded_byte_align = byte_aligned;
  p.black_is_1 = black_is_1;
  if (damage == "stop")
    p.damage = FAXCODEC_DAMAGE_STOP;
  else if (damage == "resync")
    p.damage = FAXCODEC_DAMAGE_RESYNC;
  else
    throw py::value_error("unknown damage policy '" + damage + "' (stop, resync)");
  return p;
}

// The parameters of a decode call, checked.
faxcodec_params DecodeParams(const std::string& coding, int width, std::optional<int> height, bool lsb,
                             bool byte_aligned, bool black_is_1, const std::string& damage,
                             const std::string& bad_rows, int max_bad_rows) {
  faxcodec_params p = MakeParams(coding, width, height, lsb, byte_aligned, black_is_1, damage);
  if (bad_rows == "white")
    p.bad_rows = FAXCODEC_BAD_ROWS_WHITE;
  else if (bad_rows != "previous")
    throw py::value_error("unknown bad_rows '" + bad_rows + "' (previous, white)");
  if (max_bad_rows < 0) throw py::value_error("max_bad_rows must not be negative");
  p.damaged_rows_before_error = max_bad_rows;
  if (p.columns < 1 || p.columns > FAXCODEC_MAX_WIDTH) Raise(FAXCODEC_E_WIDTH);
  return p;
}

// The bytes of a buffer the caller passed as the stream, read in place: only
// a C-contiguous buffer runs forward from its first byte (a view with a
// negative or gapped stride does not; the package copies those first).
std::pair<const uint8_t*, size_t> StreamBytes(const py::buffer_info& in) {
  if (!PyBuffer_IsContiguous(in.view(), 'C')) throw py::value_error("data must be contiguous bytes");
  const Py_ssize_t length = in.view()->len;
  if (length < 0) throw py::value_error("data has a negative length");
  return {static_cast<const uint8_t*>(in.ptr), static_cast<size_t>(length)};
}

// The C API's blocks for arrays that numpy then owns (freed with std::free).
void* MallocBlock(void*, size_t size) { return std::malloc(size); }
void FreeBlock(void*, void* block) { std::free(block); }

// The page as the C API's image, packed (1 bit a pixel) or as bytes (one a
// pixel, 1 for black, 0 with black_is_1 = False: numpy's bool), handed to
// numpy as it is, with the report. Raises ValueError when not a single row
// decoded.
py::tuple DecodeToArray(py::buffer data, const std::string& coding, int width, std::optional<int> height, bool lsb,
                        bool byte_aligned, bool eol, bool black_is_1, const std::string& damage,
                        const std::string& bad_rows, int max_bad_rows, bool packed) {
  faxcodec_params p = DecodeParams(coding, width, height, lsb, byte_aligned, black_is_1, damage, bad_rows, max_bad_rows);
  p.end_of_line = eol;
  const py::buffer_info in = data.request();
  const auto [bytes, size] = StreamBytes(in);
  const faxcodec_allocator allocator{MallocBlock, FreeBlock, nullptr};
  faxcodec_image image;
  faxcodec_report report;
  faxcodec_status s;
  {
    py::gil_scoped_release release;
    s = packed ? faxcodec_decode_image(&p, bytes, size, &allocator, &image, &report)
               : faxcodec_decode_image_bytes(&p, bytes, size, &allocator, &image, &report);
  }
  if (s == FAXCODEC_E_NO_MEMORY) {
    faxcodec_image_free(&image);
    throw std::bad_alloc();
  }
  if (s != FAXCODEC_OK && report.rows == 0) {
    faxcodec_image_free(&image);
    Raise(s);
  }
  const py::dtype type = packed ? py::dtype::of<uint8_t>() : py::dtype::of<bool>();
  const auto rows = static_cast<py::ssize_t>(image.height);
  const auto stride = static_cast<py::ssize_t>(packed ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width));
  py::array pixels;
  if (image.pixels == nullptr) {
    pixels = py::array(type, std::vector<py::ssize_t>{0, stride});
  } else {
    py::capsule owner(image.pixels, [](void* block) { std::free(block); });
    pixels = py::array(type, {rows, stride}, {stride, py::ssize_t{1}}, image.pixels, owner);
  }
  return py::make_tuple(pixels, ReportDict(report));
}

// (bool pixels, report).
py::tuple Decode(py::buffer data, const std::string& coding, int width, std::optional<int> height, bool lsb,
                 bool byte_aligned, bool eol, bool black_is_1, const std::string& damage, const std::string& bad_rows,
                 int max_bad_rows) {
  return DecodeToArray(data, coding, width, height, lsb, byte_aligned, eol, black_is_1, damage, bad_rows,
                       max_bad_rows, false);
}

// (packed rows, report): (width + 7) / 8 bytes a row, the first pixel in the
// top bit (numpy.unpackbits(axis=1, count=width) gives decode's bool array).
py::tuple DecodePacked(py::buffer data, const std::string& coding, int width, std::optional<int> height, bool lsb,
                       bool byte_aligned, bool eol, bool black_is_1, const std::string& damage,
                       const std::string& bad_rows, int max_bad_rows) {
  return DecodeToArray(data, coding, width, height, lsb, byte_aligned, eol, black_is_1, damage, bad_rows,
                       max_bad_rows, true);
}

// Packed rows (1 = black) from a 2-D array of bool or uint8 (nonzero black).
class PackedSource {
 public:
  explicit PackedSource(const py::array& a) {
    if (a.ndim() != 2) throw py::value_error("pixels must be a 2-D array");
    if (a.itemsize() != 1) throw py::value_error("pixels must be bool or uint8");
    info_ = a.request();
    // The API counts rows and columns in 32 bits: a larger shape is refused
    // here, never cut to its low bits.
    if (info_.shape[0] < 0 || static_cast<uint64_t>(info_.shape[0]) > UINT32_MAX)
      throw py::value_error("pixels: " + std::to_string(info_.shape[0]) + " rows is more than a page holds");
    if (info_.shape[1] < 0 || static_cast<uint64_t>(info_.shape[1]) > UINT32_MAX)
      throw py::value_error("pixels: " + std::to_string(info_.shape[1]) + " columns is more than a page holds");
    height = static_cast<uint32_t>(info_.shape[0]);
    width = static_cast<uint32_t>(info_.shape[1]);
    // Room for a row as wide as the codec codes; a wider page is refused
    // by the encoder before any row is asked for (and Row gives none).
    row_.resize((std::min<size_t>(width, kMaxRowPixels) + 7) / 8);
  }
  static const uint8_t* Row(void* user, uint32_t y) {
    auto* s = static_cast<PackedSource*>(user);
    if (s->width > kMaxRowPixels) return nullptr;
    const auto* base = static_cast<const uint8_t*>(s->info_.ptr);
    const py::ssize_t step = s->info_.strides[1];
    const uint8_t* src = base + static_cast<py::ssize_t>(y) * s->info_.strides[0];
    std::fill(s->row_.begin(), s->row_.end(), 0);
    for (uint32_t x = 0; x < s->width; ++x, src += step)
      if (*src) s->row_[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    return s->row_.data();
  }
  uint32_t width = 0;
  uint32_t height = 0;

 private:
  static constexpr size_t kMaxRowPixels = 0x10000;
  py::buffer_info info_;
  std::vector<uint8_t> row_;
};

faxcodec_encode_options MakeEncodeOptions(const std::string& coding, int k, bool lsb, bool byte_aligned, bool rtc) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = CodingFromName(coding);
  o.k = k;
  o.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  o.byte_aligned = byte_aligned;
  o.rtc = rtc;
  return o;
}

int AppendBytes(void* user, const uint8_t* data, size_t size) {
  auto* out = static_cast<std::string*>(user);
  out->append(reinterpret_cast<const char*>(data), size);
  return 0;
}

std::string EncodeToString(const faxcodec_encode_options& o, PackedSource& source) {
  std::string out;
  faxcodec_status s;
  {
    py::gil_scoped_release release;
    s = faxcodec_encode_rows(&o, source.width, source.height, PackedSource::Row, &source, AppendBytes, &out, nullptr);
  }
  if (s != FAXCODEC_OK) Raise(s);
  return out;
}

py::bytes Encode(const py::array& pixels, const std::string& coding, int k, bool lsb, bool byte_aligned, bool eol,
                 bool rtc) {
  PackedSource source(pixels);
  faxcodec_encode_options options = MakeEncodeOptions(coding, k, lsb, byte_aligned, rtc);
  options.no_eol = !eol;
  return py::bytes(EncodeToString(options, source));
}

py::dict Probe(py::buffer data) {
  const py::buffer_info in = data.request();
  const auto [bytes, size] = StreamBytes(in);
  faxcodec_probe_result r;
  faxcodec_status s;
  {
    py::gil_scoped_release release;
    s = faxcodec_probe(bytes, size, nullptr, nullptr, &r);
  }
  if (s != FAXCODEC_OK) throw py::value_error(r.message[0] ? std::string(r.message) : faxcodec_strerror(s));
  py::dict d;
  d["coding"] = CodingName(r.coding);
  d["width"] = r.columns;
  d["lsb"] = r.fill_order == FAXCODEC_LSB_FIRST;
  d["rows"] = r.rows;
  d["confident"] = r.confidence == FAXCODEC_CONFIRMED;
  d["clean"] = r.decode_status == FAXCODEC_OK;
  d["width_doubtful"] = r.width_doubtful != 0;
  d["eol"] = r.end_of_line != 0;
  d["byte_aligned"] = r.byte_aligned != 0;
  d["k"] = r.k;
  d["data_cut"] = r.data_cut != 0;
  d["message"] = std::string(r.message);
  py::list others;
  for (int32_t i = 0; i < r.alternatives && i < FAXCODEC_PROBE_MAX_ALTERNATIVES; ++i) {
    py::dict o;
    o["coding"] = CodingName(r.alternative[i].coding);
    o["width"] = r.alternative[i].columns;
    o["lsb"] = r.alternative[i].fill_order == FAXCODEC_LSB_FIRST;
    o["rows"] = r.alternative[i].rows;
    others.append(o);
  }
  d["alternatives"] = others;
  return d;
}

// ---- CCITT TIFF through libtiff ----

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

void QuietTiff() {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
}

// The coding a CCITT page's Compression (and T4Options) names.
std::string PageCoding(TIFF* t, const std::string& where) {
  uint16_t compression = 1;
  uint32_t t4 = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &t4);
  switch (compression) {
    case COMPRESSION_CCITTFAX4: return "g4";
    case COMPRESSION_CCITTFAX3: return (t4 & GROUP3OPT_2DENCODING) ? "g3-2d" : "g3-1d";
    case COMPRESSION_CCITTRLE: return "mh-rle";
    case COMPRESSION_CCITTRLEW: return "mh-rlew";
    default: throw py::value_error(where + ": not a CCITT TIFF (compression " + std::to_string(compression) + ")");
  }
}

// Every coded row takes one bit at least (a T.6 V0 row; T.4 rows take an
// EOL more, MH rows a byte), so a file of N bytes codes at most 8 N rows:
// the most a page's pixels are ever allocated for, whatever height it claims.
uint64_t RowsTheBytesCanHold(uint64_t bytes) { return bytes > UINT64_MAX / 8 ? UINT64_MAX : bytes * 8; }

// The bytes of strip `s` the file holds: its StripByteCounts, cut at the end
// of the file.
uint64_t StripBytesInFile(TIFF* t, uint32_t s, uint64_t file_size) {
  const uint64_t offset = TIFFGetStrileOffset(t, s);
  const uint64_t count = TIFFGetStrileByteCount(t, s);
  return offset >= file_size ? 0 : std::min(count, file_size - offset);
}

// Adds a strip's report (its rows from page row `first`) to the page's:
// damage counted over all strips, the first damaged row (and its kind) in
// page rows. Byte offsets are the strip's own, so they are left out.
void AddStripReport(faxcodec_report& total, const Decoded& r, uint64_t first) {
  total.rows += r.report.rows;
  total.damaged_rows += r.report.damaged_rows;
  total.longest_damaged_run = std::max(total.longest_damaged_run, r.report.longest_damaged_run);
  if (r.report.first_damaged_row >= 0 && total.first_damaged_row < 0) {
    total.first_damaged_row = static_cast<int64_t>(first) + r.report.first_damaged_row;
    total.first_damage_kind = r.report.first_damage_kind;
  }
  if (r.status != FAXCODEC_OK) {
    if (total.status == FAXCODEC_OK) {
      total.status = r.status;
      if (total.first_damaged_row < 0) total.first_damaged_row = static_cast<int64_t>(first + r.report.rows);
    }
    total.stopped_by_damage = 1;
  }
}

// A page whose strips delivered fewer rows than its height is damaged, however
// cleanly their data ended: the rows below are lost (white in the page). The
// report says so, with the message the error gives; empty for a whole page.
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

// One CCITT page of the current directory: (pixels, report). `file_size`
// bounds what is read and allocated.
py::tuple ReadTiffPage(TIFF* t, const std::string& where, uint64_t file_size) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, fill = FILLORDER_MSB2LSB, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
  const std::string coding = PageCoding(t, where);
  if (bits != 1) throw py::value_error(where + ": not 1 bit per pixel");
  if (TIFFIsTiled(t)) throw py::value_error(where + ": tiled CCITT pages are not supported here");
  if (width < 1 || width > FAXCODEC_MAX_WIDTH) Raise(FAXCODEC_E_WIDTH, where);

  uint32_t per_strip = height;
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &per_strip);
  if (per_strip == 0 || per_strip > height) per_strip = height;
  const uint32_t strips = TIFFNumberOfStrips(t);
  // Photometric min-is-black: what the codes call white shows as black.
  const bool black_is_1 = photometric != PHOTOMETRIC_MINISBLACK;
  const uint8_t white = black_is_1 ? 0 : 1;
  // The rows the pixels are allocated for: the height, unless that is more
  // than the file's bytes can code.
  const uint64_t page_rows = std::min<uint64_t>(height, RowsTheBytesCanHold(file_size));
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
  std::vector<uint8_t> raw;
  uint64_t written = 0;  // rows of the pixels set so far
  for (uint32_t s = 0; s < strips && uint64_t{s} * per_strip < page_rows; ++s) {
    const uint64_t first = uint64_t{s} * per_strip;
    const uint64_t bytes = StripBytesInFile(t, s, file_size);
    // The strip's rows, no more than its own bytes can code, nor than the
    // API's signed 32-bit row count holds.
    const uint64_t count = std::min({uint64_t{per_strip}, height - first, page_rows - first,
                                     RowsTheBytesCanHold(bytes), uint64_t{INT32_MAX}});
    white_rows(written, first);  // rows an earlier strip could not code
    written = first;
    if (count == 0) continue;
    raw.resize(static_cast<size_t>(bytes));
    if (TIFFReadRawStrip(t, s, raw.data(), static_cast<tmsize_t>(bytes)) != static_cast<tmsize_t>(bytes))
      throw py::value_error(where + ": cannot read strip " + std::to_string(s));
    faxcodec_params p = MakeParams(coding, static_cast<int>(width), static_cast<int>(count),
                                   fill == FILLORDER_LSB2MSB, false, black_is_1, "stop");
    // The strip's rows straight into the page's, one byte a pixel (white
    // below the rows the strip delivers).
    if (!rows.Row(static_cast<size_t>(first + count - 1))) throw std::bad_alloc();
    Decoded r;
    {
      py::gil_scoped_release release;
      r.status = faxcodec_decode_bytes(&p, raw.data(), raw.size(), rows.Row(static_cast<size_t>(first)), width,
                                       static_cast<uint32_t>(count), nullptr, &r.report);
    }
    if (r.status == FAXCODEC_E_NO_MEMORY) throw std::bad_alloc();
    AddStripReport(total, r, first);
    written = first + count;
  }
  white_rows(written, page_rows);  // rows no strip covers
  const std::string short_page = JudgeShortPage(total, height, page_rows);
  py::dict report = ReportDict(total);
  if (!short_page.empty()) report["error"] = short_page;
  report["coding"] = coding;
  return py::make_tuple(rows.ToArray(static_cast<size_t>(page_rows)), report);
}

py::list ReadTiff(const std::string& path) {
  QuietTiff();
  TiffFile tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw py::value_error(path + ": cannot open as TIFF");
  struct stat st {};
  if (fstat(TIFFFileno(tif.get()), &st) != 0) throw py::value_error(path + ": cannot tell its size");
  py::list pages;
  int index = 0;
  do {
    ++index;
    pages.append(ReadTiffPage(tif.get(), path + " page " + std::to_string(index), static_cast<uint64_t>(st.st_size)));
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

// A file created beside the one it is to replace, renamed over it only once
// complete (Commit); removed if it never is. Its mode is what a file
// created in its place would have had (the old file's, else 0666 less the
// umask).
class TempBeside {
 public:
  explicit TempBeside(const std::string& path) : path_(path), temp_(path + ".XXXXXX") {
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) throw py::value_error(path + ": cannot create (" + std::strerror(errno) + ")");
    struct stat st {};
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
  }
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  ~TempBeside() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_.c_str());
  }
  const std::string& name() const { return temp_; }
  // A descriptor for libtiff, which closes it; ours stays open for the
  // final sync.
  int TakeDescriptor() const { return dup(fd_); }
  // Syncs the whole file (a write the kernel deferred fails here) and
  // renames it over the path.
  void Commit() {
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || std::rename(temp_.c_str(), path_.c_str()) != 0)
      throw py::value_error(path_ + ": cannot write (" + std::strerror(errno) + ")");
    committed_ = true;
  }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// One page's tags and its single strip; false when libtiff cannot write them.
bool WriteTiffPage(TIFF* t, const py::handle& page, const std::string& coding, faxcodec_coding c, double xres,
                   double yres, uint16_t index, uint16_t count) {
  PackedSource source(py::cast<py::array>(page));
  const std::string bytes = EncodeToString(MakeEncodeOptions(coding, 4, false, false, true), source);
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, source.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, source.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, source.height);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(xres));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(yres));
  TIFFSetField(t, TIFFTAG_PAGENUMBER, index, count);
  if (c == FAXCODEC_G4) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  } else {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Our Group 3 rows end in byte-aligned EOLs: fill bits before each.
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS | (c == FAXCODEC_G3_2D ? GROUP3OPT_2DENCODING : 0));
  }
  return TIFFWriteRawStrip(t, 0, const_cast<char*>(bytes.data()), static_cast<tmsize_t>(bytes.size())) >= 0 &&
         TIFFWriteDirectory(t);
}

// PageNumber holds the page's index and the count in 16 bits each.
constexpr size_t kMaxTiffPages = 0xFFFF;

void WriteTiff(const std::string& path, const py::list& pages, const std::string& coding, double xres, double yres) {
  QuietTiff();
  const faxcodec_coding c = CodingFromName(coding);
  if (c != FAXCODEC_G4 && c != FAXCODEC_G3_1D && c != FAXCODEC_G3_2D)
    throw py::value_error("write_tiff codes g3-1d, g3-2d or g4");
  if (pages.size() > kMaxTiffPages)
    throw py::value_error(path + ": " + std::to_string(pages.size()) + " pages: a TIFF's PageNumber counts " +
                          std::to_string(kMaxTiffPages) + " at most");
  // Every page goes to a temporary first: an error on any of them leaves
  // what was at `path` as it was.
  TempBeside temp(path);
  const int fd = temp.TakeDescriptor();
  TiffFile tif(fd < 0 ? nullptr : TIFFFdOpen(fd, temp.name().c_str(), "w"));
  if (!tif) {
    if (fd >= 0) close(fd);
    throw py::value_error(path + ": cannot create");
  }
  const auto count = static_cast<uint16_t>(pages.size());
  uint16_t index = 0;
  for (const py::handle& h : pages) {
    if (!WriteTiffPage(tif.get(), h, coding, c, xres, yres, index, count))
      throw py::value_error(path + ": cannot write page " + std::to_string(index + 1));
    ++index;
  }
  const bool flushed = TIFFFlush(tif.get()) == 1;
  tif.reset();
  if (!flushed) throw py::value_error(path + ": cannot write");
  temp.Commit();
}

}  // namespace

PYBIND11_MODULE(_faxcodec, m) {
  m.doc() = "CCITT Group 3 and Group 4 fax streams to and from 1-bit images (the extension; use the faxcodec package)";
  m.def("decode", &Decode, py::arg("data"), py::arg("coding"), py::arg("width"), py::arg("height"), py::arg("lsb"),
        py::arg("byte_aligned"), py::arg("eol"), py::arg("black_is_1"), py::arg("damage"), py::arg("bad_rows"),
        py::arg("max_bad_rows"));
  m.def("decode_packed", &DecodePacked, py::arg("data"), py::arg("coding"), py::arg("width"), py::arg("height"),
        py::arg("lsb"), py::arg("byte_aligned"), py::arg("eol"), py::arg("black_is_1"), py::arg("damage"), py::arg("bad_rows"),
        py::arg("max_bad_rows"));
  m.def("encode", &Encode, py::arg("pixels"), py::arg("coding"), py::arg("k"), py::arg("lsb"),
        py::arg("byte_aligned"), py::arg("eol"), py::arg("rtc"));
  m.def("probe", &Probe, py::arg("data"));
  m.def("read_tiff", &ReadTiff, py::arg("path"));
  m.def("write_tiff", &WriteTiff, py::arg("path"), py::arg("pages"), py::arg("coding"), py::arg("xres"),
        py::arg("yres"));
  m.attr("version") = faxcodec_version();
}
