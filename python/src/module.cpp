// SPDX-License-Identifier: MIT
// faxcodec._faxcodec: the Python extension over the plain C API. Decoding
// paints each row's changing elements straight into the numpy array the
// page is returned in (one byte per pixel, no packed bitmap in between);
// encoding packs each row of the caller's array on the fly. The GIL is
// released while the codec works. CCITT TIFF pages are read and written in
// tiff_read.cpp and tiff_write.cpp.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "faxcodec/fax.h"
#include "module_support.h"
#include "page_encode.h"
#include "tiff_read.h"
#include "tiff_write.h"

namespace py = pybind11;
using namespace faxpy;

namespace {

// A code the library has no name for becomes "?", since building a Python string from a null
// pointer must be avoided.
const char* CodingName(int32_t c) {
  const char* name = faxcodec_coding_name(c);
  return name ? name : "?";
}

// The parameters of a decode call, checked.
faxcodec_params DecodeParams(const std::string& coding, int width, std::optional<int> height, bool lsb,
                             bool byte_aligned, bool black_is_1, const DamageOptions& damage) {
  faxcodec_params p = MakeParams(CodingFromName(coding), width, height, lsb, byte_aligned, black_is_1, damage);
  if (p.columns < 1 || p.columns > FAXCODEC_MAX_WIDTH) Raise(FAXCODEC_E_WIDTH);
  return p;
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
  faxcodec_params p =
      DecodeParams(coding, width, height, lsb, byte_aligned, black_is_1, DamageOptions{damage, bad_rows, max_bad_rows});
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

py::bytes Encode(const py::array& pixels, const std::string& coding, int k, bool lsb, bool byte_aligned, bool eol,
                 bool rtc) {
  PackedSource source(pixels);
  faxcodec_encode_options options = MakeEncodeOptions(coding, k, lsb, byte_aligned, rtc);
  // Python's argument says whether to write EOLs and the option says whether to leave them out,
  // hence the negation.
  options.no_eol = !eol;
  return py::bytes(EncodeToString(options, source));
}

// What faxcodec_probe finds, told what the caller knows already (None:
// find it).
py::dict Probe(py::buffer data, const std::optional<std::string>& coding, std::optional<int> width,
               std::optional<bool> lsb) {
  const py::buffer_info in = data.request();
  const auto [bytes, size] = StreamBytes(in);
  faxcodec_probe_hints hints{};
  if (coding) hints.coding = CodingFromName(*coding);
  if (width) hints.columns = *width;
  if (lsb) hints.fill_order = *lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  faxcodec_probe_result r;
  faxcodec_status s;
  {
    py::gil_scoped_release release;
    s = faxcodec_probe(bytes, size, &hints, nullptr, &r);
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

}  // namespace

PYBIND11_MODULE(_faxcodec, m) {
  m.doc() = "CCITT Group 3 and Group 4 fax streams to and from 1-bit images (the extension; use the faxcodec package)";
  m.def("decode", &Decode, py::arg("data"), py::arg("coding"), py::arg("width"), py::arg("height"), py::arg("lsb"),
        py::arg("byte_aligned"), py::arg("eol"), py::arg("black_is_1"), py::arg("damage"), py::arg("bad_rows"),
        py::arg("max_bad_rows"));
  m.def("decode_packed", &DecodePacked, py::arg("data"), py::arg("coding"), py::arg("width"), py::arg("height"),
        py::arg("lsb"), py::arg("byte_aligned"), py::arg("eol"), py::arg("black_is_1"), py::arg("damage"),
        py::arg("bad_rows"), py::arg("max_bad_rows"));
  m.def("encode", &Encode, py::arg("pixels"), py::arg("coding"), py::arg("k"), py::arg("lsb"),
        py::arg("byte_aligned"), py::arg("eol"), py::arg("rtc"));
  m.def("probe", &Probe, py::arg("data"), py::arg("coding") = py::none(), py::arg("width") = py::none(),
        py::arg("lsb") = py::none());
  m.def(
      "read_tiff",
      [](py::buffer data, const std::string& name, const std::string& damage, const std::string& bad_rows,
         int max_bad_rows, const std::optional<std::vector<int>>& pages) {
        return ReadTiff(data, name, DamageOptions{damage, bad_rows, max_bad_rows}, pages);
      },
      py::arg("data"), py::arg("name"), py::arg("damage"), py::arg("bad_rows"), py::arg("max_bad_rows"),
      py::arg("pages"));
  m.def("write_tiff", &WriteTiff, py::arg("path"), py::arg("pages"), py::arg("coding"));
  m.def("coding_name", [](const std::string& name) { return std::string(faxcodec_coding_name(CodingFromName(name))); },
        py::arg("name"));
  m.attr("version") = faxcodec_version();
}
