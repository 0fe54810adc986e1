// SPDX-License-Identifier: MIT
#include "pbm.h"

#include <cerrno>

#include "output_file.h"

namespace fax::cli {

bool PbmWriter::Check() {
  if (std::ferror(out_)) {
    if (error_.empty()) error_ = ErrnoText();
    return false;
  }
  return true;
}

// Room for the height when it is filled in later: INT32_MAX has 10 digits.
constexpr int kHeightField = 10;

bool PbmWriter::Begin(int32_t width, int32_t height, Resolution) {
  row_bytes_ = (static_cast<std::size_t>(width) + 7) / 8;
  if (height == kHeightToCome) {
    std::fprintf(out_, "P4\n%d ", width);
    height_at_ = std::ftell(out_);
    if (height_at_ < 0) {
      error_ = ErrnoText();
      return false;
    }
    std::fprintf(out_, "%*s\n", kHeightField, "");
  } else {
    std::fprintf(out_, "P4\n%d %d\n", width, height);
  }
  return Check();
}

bool PbmWriter::WriteRow(const uint8_t* row) {
  if (std::fwrite(row, 1, row_bytes_, out_) == row_bytes_) return true;
  error_ = ErrnoText();
  return false;
}

bool PbmWriter::Finish(int32_t rows) {
  if (height_at_ >= 0) {
    // Right-aligned, so the blanks in front of the number separate it from the width.
    if (std::fseek(out_, height_at_, SEEK_SET) != 0) {
      error_ = ErrnoText();
      return false;
    }
    std::fprintf(out_, "%*d", kHeightField, rows);
    if (!Check()) return false;
    if (std::fseek(out_, 0, SEEK_END) != 0) {
      error_ = ErrnoText();
      return false;
    }
  }
  if (std::fflush(out_) == 0) return Check();
  error_ = ErrnoText();
  return false;
}

}  // namespace fax::cli
