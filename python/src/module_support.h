// SPDX-License-Identifier: MIT
// What the extension's parts share: the library's errors as Python's,
// coding and damage options from their names, the report as a dict, and
// the pixel rows a page is returned in.
#ifndef FAXCODEC_PYTHON_MODULE_SUPPORT_H
#define FAXCODEC_PYTHON_MODULE_SUPPORT_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "faxcodec/fax.h"

namespace faxpy {

namespace py = pybind11;

// ValueError with the library's sentence for `s`, after `context` if given.
[[noreturn]] void Raise(faxcodec_status s, const std::string& context = "");

// A coding from its name, in any case, aliases included (the library's
// parser); ValueError naming the codings taken otherwise.
faxcodec_coding CodingFromName(const std::string& name);

// The damage handling a decode asks for. "auto" is the command-line tool's
// default: resync for Group 3 with EOLs, stop for the rest.
struct DamageOptions {
  std::string policy = "stop";  // "stop", "resync" or "auto"
  std::string bad_rows = "previous";
  int max_bad_rows = 0;
};

// Parameters for a stream of `coding`, checked: `height` rows (none: to the
// end marker), damage handled as `damage` asks.
faxcodec_params MakeParams(faxcodec_coding coding, int width, std::optional<int> height, bool lsb,
                           bool byte_aligned, bool black_is_1, const DamageOptions& damage);

// The report as the package's dict (the first damaged row 0-based).
py::dict ReportDict(const faxcodec_report& r);

// The bytes of a buffer the caller passed, read in place: only a
// C-contiguous buffer runs forward from its first byte (the package copies
// any other first).
std::pair<const uint8_t*, size_t> StreamBytes(const py::buffer_info& in);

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
  // Row `y`, growing the rows to hold it; null when memory runs out.
  uint8_t* Row(size_t y);
  void Reserve(size_t rows);
  // A numpy bool array of `rows` rows that owns the memory.
  py::array ToArray(size_t rows);

 private:
  bool Grow(size_t rows);
  size_t width_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace faxpy

#endif  // FAXCODEC_PYTHON_MODULE_SUPPORT_H
