#include "pbm.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "output_file.h"

namespace fax::cli {

namespace {

// A cursor over the header of a netpbm file: whitespace and '#' comments
// separate the tokens.
class HeaderReader {
 public:
  explicit HeaderReader(std::FILE* f) : f_(f) {}

  // Skips whitespace and comments; returns the next byte without taking it
  // (EOF at the end).
  int PeekToken() {
    for (;;) {
      int c = std::getc(f_);
      if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::getc(f_);
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
      if (c != EOF) std::ungetc(c, f_);
      return c;
    }
  }

  // A non-negative decimal number of at most 9 digits.
  bool Number(int64_t& out) {
    int c = PeekToken();
    if (c < '0' || c > '9') return false;
    out = 0;
    int digits = 0;
    while ((c = std::getc(f_)) >= '0' && c <= '9') {
      if (++digits > 9) return false;
      out = out * 10 + (c - '0');
    }
    // The single whitespace byte after the last header number is part of the header.
    if (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') std::ungetc(c, f_);
    return true;
  }

 private:
  std::FILE* f_;
};

struct FileCloser {
  std::FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

Outcome ReadPbm(const std::string& path, const ImageLimits& limits, BilevelImage& image) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
  FileCloser closer{f};
  const int p = std::getc(f);
  const int kind = std::getc(f);
  if (p != 'P' || (kind != '4' && kind != '1')) return Outcome::Fail(kExitIo, "not a PBM image");
  HeaderReader header(f);
  int64_t width = 0, height = 0;
  if (!header.Number(width) || !header.Number(height)) return Outcome::Fail(kExitIo, "bad PBM header");
  if (width < 1) return Outcome::Fail(kExitIo, "PBM width is 0");
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > limits.max_pixels)
    return Outcome::Fail(kExitIo, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels exceeds --max-pixels " + std::to_string(limits.max_pixels));
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  image.resolution = {};
  const std::size_t row_bytes = image.RowBytes();
  image.bits.assign(row_bytes * static_cast<std::size_t>(height), 0);
  if (kind == '4') {
    const std::size_t want = image.bits.size();
    if (std::fread(image.bits.data(), 1, want, f) != want) return Outcome::Fail(kExitIo, "truncated PBM data");
    // Clear the padding bits past the last pixel of every row.
    const unsigned spare = static_cast<unsigned>(row_bytes * 8 - static_cast<std::size_t>(width));
    if (spare) {
      const uint8_t keep = static_cast<uint8_t>(0xFFu << spare);
      for (int32_t y = 0; y < image.height; ++y) image.Row(y)[row_bytes - 1] &= keep;
    }
    return Outcome::Ok();
  }
  // P1: one '0' or '1' per pixel, whitespace and comments anywhere between.
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < image.width; ++x) {
      const int c = header.PeekToken();
      if (c != '0' && c != '1') return Outcome::Fail(kExitIo, c == EOF ? "truncated PBM data" : "bad PBM pixel");
      std::getc(f);
      if (c == '1') row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
  }
  return Outcome::Ok();
}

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
