// SPDX-License-Identifier: MIT
// Pages to code: a numpy array's rows packed on the fly, and one page coded
// to bytes.
#ifndef FAXCODEC_PYTHON_PAGE_ENCODE_H
#define FAXCODEC_PYTHON_PAGE_ENCODE_H

#include <algorithm>
#include <string>
#include <vector>

#include "module_support.h"

namespace faxpy {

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

// Encode options for `coding` (a name, checked).
faxcodec_encode_options MakeEncodeOptions(const std::string& coding, int k, bool lsb, bool byte_aligned, bool rtc);

// The page's bytes; ValueError with the library's message on failure.
std::string EncodeToString(const faxcodec_encode_options& o, PackedSource& source);

}  // namespace faxpy

#endif  // FAXCODEC_PYTHON_PAGE_ENCODE_H
