// SPDX-License-Identifier: MIT
#include "pnm.h"

#include <cstdio>
#include <new>
#include <vector>

#include "output_file.h"
#include "stdio_file.h"

namespace fax::cli {

namespace {

// Decodes a Netpbm file row by row and feeds the rows to a PictureBuilder, which makes the page.
// The header is parsed through PnmReader, whose file position is shared with the direct reads of
// binary rows, so the numbers must be taken in order and nothing may read ahead. Bilevel rows go
// on as packed bits; grey and colour samples are first scaled to 0 .. 255. The builder's Begin
// comes before the first row and its Finish after the last, and a failure at any step ends the
// read.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class PnmReader {
 public:
  explicit PnmReader(std::FILE* f) : f_(f) {}

  // The next byte, a comment read as the end of its line (netpbm's pm_getc).
  int Get() {
    int c = std::getc(f_);
    if (c == '#') {
      do c = std::getc(f_);
      while (c != EOF && c != '\n' && c != '\r');
    }
    return c;
  }

  // An unsigned decimal number after whitespace and comments; the byte that
  // ends it is taken, as netpbm does. At most 10 digits.
  bool Number(uint64_t& out) {
    int c;
    do c = Get();
    while (IsSpace(c));
    if (c < '0' || c > '9') return false;
    out = 0;
    for (int digits = 0; c >= '0' && c <= '9'; c = Get()) {
      // Ten digits keep the value below 10^10, so the 64-bit sum cannot overflow; leading zeros
      // count too.
      if (++digits > 10) return false;
      out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  }

  // A plain PBM pixel: '0' or '1' after whitespace and comments.
  int PlainBit() {
    int c;
    do c = Get();
    while (IsSpace(c));
    // Only one byte is taken, so pixels may stand side by side, as in "0110". End of file (-1) is
    // kept apart from a wrong byte (-2) for the caller's message.
    return c == '0' ? 0 : c == '1' ? 1 : c == EOF ? -1 : -2;
  }

  std::FILE* file() { return f_; }

 private:
  std::FILE* f_;
};

Outcome Truncated() { return Outcome::Fail(kExitIo, "truncated picture data"); }

}  // namespace

Outcome ReadPnm(const std::string& path, const PictureOptions& options, BilevelImage& image) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
  FileCloser closer{f};
  const int p = std::getc(f);
  const int kind = std::getc(f);
  if (p != 'P' || kind < '1' || kind > '6') return Outcome::Fail(kExitIo, "not a PBM, PGM or PPM picture");
  const bool bilevel = kind == '1' || kind == '4';
  const bool plain = kind <= '3';
  const int channels = kind == '3' || kind == '6' ? 3 : 1;
  const char* name = bilevel ? "PBM" : channels == 1 ? "PGM" : "PPM";
  PnmReader in(f);
  uint64_t width = 0, height = 0, maxval = 1;
  // A PBM header has no maxval, so it stays 1 and passes the range check below.
  if (!in.Number(width) || !in.Number(height) || (!bilevel && !in.Number(maxval)))
    return Outcome::Fail(kExitIo, std::string("bad ") + name + " header");
  if (maxval < 1 || maxval > 65535) return Outcome::Fail(kExitIo, std::string("bad ") + name + " maxval " + std::to_string(maxval));
  PictureBuilder builder(options, image);
  // The size is judged here, before the row buffers are sized from the width.
  Outcome begun = builder.Begin(width, height, {}, bilevel);
  if (!begun.ok()) return begun;
  const std::size_t w = static_cast<std::size_t>(width);
  const int bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw, row;
  try {
    row.assign(bilevel ? (w + 7) / 8 : w, 0);
    if (!plain) raw.assign(bilevel ? (w + 7) / 8 : w * static_cast<std::size_t>(channels * bytes), 0);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(kExitIo, "out of memory for a row of " + std::to_string(width) + " pixels");
  }
  auto scale = [&](uint64_t v) -> uint8_t {
    // A sample above maxval counts as white; unclamped, it could wrap in the cast to 8 bits.
    if (v > maxval) v = maxval;
    // Half of maxval is added to round to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  };
  for (uint64_t y = 0; y < height; ++y) {
    Outcome added;
    if (bilevel) {
      if (plain) {
        // Pixels are only ORed in, so the last row's bits must be cleared first.
        std::fill(row.begin(), row.end(), 0);
        for (std::size_t x = 0; x < w; ++x) {
          const int bit = in.PlainBit();
          if (bit < 0) return bit == -1 ? Truncated() : Outcome::Fail(kExitIo, "bad PBM pixel");
          if (bit) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        added = builder.AddBitRow(row.data());
      } else {
        if (std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return Truncated();
        added = builder.AddBitRow(raw.data());
      }
    } else {
      for (std::size_t x = 0; x < w; ++x) {
        uint64_t s[3] = {0, 0, 0};
        for (int c = 0; c < channels; ++c) {
          if (plain) {
            if (!in.Number(s[c])) return std::feof(f) ? Truncated() : Outcome::Fail(kExitIo, std::string("bad ") + name + " sample");
          } else if (x == 0 && c == 0 && std::fread(raw.data(), 1, raw.size(), f) != raw.size()) {
            return Truncated();
          }
          if (!plain) {
            // For 16-bit PPM, pixel 2's green sample starts at byte (2 * 3 + 1) * 2 = 14, high
            // byte first.
            const uint8_t* q = raw.data() + (x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * static_cast<std::size_t>(bytes);
            s[c] = bytes == 2 ? (uint64_t{q[0]} << 8 | q[1]) : q[0];
          }
        }
        row[x] = channels == 1 ? scale(s[0]) : GreyOverWhite(scale(s[0]), scale(s[1]), scale(s[2]), 255);
      }
      added = builder.AddGreyRow(row.data());
    }
    if (!added.ok()) return added;
  }
  return builder.Finish();
}

}  // namespace fax::cli
