// SPDX-License-Identifier: MIT
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "faxcodec/faxcodec.h"

namespace fax::cli {

namespace {

// The first picture sample (row or column) of page sample `j` when `in`
// samples become `out`; page sample j averages [Start(j), End(j)), at least
// one sample, so that enlarging repeats samples and reducing averages them.
int32_t Start(int64_t j, int64_t in, int64_t out) { return static_cast<int32_t>(j * in / out); }
// Taking at least one sample keeps the range from being empty when enlarging. With 2 samples made
// 5, j = 2 gives Start 0 and End max(1, 6 / 5) = 1; with 5 made 2, the ranges are [0, 2) and [2,
// 5).
int32_t End(int64_t j, int64_t in, int64_t out) {
  return static_cast<int32_t>(std::max<int64_t>(Start(j, in, out) + 1, (j + 1) * in / out));
}

// The most memory a page reserves before its rows arrive: 64 MB, a page of
// about 22000 x 22000 pixels.
constexpr uint64_t kReserveLimit = uint64_t{64} << 20;

Outcome OutOfMemory() { return Outcome::Fail(kExitIo, "out of memory for the page"); }

}  // namespace

uint8_t GreyOverWhite(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
  const uint32_t luma = 299u * r + 587u * g + 114u * b;  // 0 .. 255000
  // luma * a + 255000 * (255 - a), over 255 * 1000, rounded: 0 .. 255.
  const uint64_t over_white = uint64_t{luma} * alpha + uint64_t{255000} * (255u - alpha);
  // Half the divisor is added before dividing, so the result is the nearest grey and tops out at
  // 255. Black at alpha 128 gives 32385000, which becomes 127.
  return static_cast<uint8_t>((over_white + 127500) / 255000);
}

Outcome PictureBuilder::Begin(uint64_t width, uint64_t height, Resolution resolution, bool bilevel) {
  if (width == 0 || height == 0)
    return Outcome::Fail(kExitIo, "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels: there is nothing to encode");
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > opt_.limits.max_pixels)
    return Outcome::Fail(kExitIo, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels exceeds --max-pixels " + std::to_string(opt_.limits.max_pixels));
  // The widths are judged here, from the header, before any row is read
  // or any row buffer is had: the page must fit the coder, and a picture
  // --fit-width scales must keep its rows to a few megabytes.
  if (opt_.fit_width == 0 && width > FAX_MAX_SAVE_WIDTH)
    return Outcome::Fail(kExitIo, "the picture is " + std::to_string(width) + " pixels wide: a page is at most " +
                                      std::to_string(FAX_MAX_SAVE_WIDTH) + " (--fit-width scales it)");
  if (width > kMaxScaledPictureWidth)
    return Outcome::Fail(kExitIo, "the picture is " + std::to_string(width) + " pixels wide: at most " +
                                      std::to_string(kMaxScaledPictureWidth) + " are read");
  in_width_ = static_cast<int32_t>(width);
  in_height_ = static_cast<int32_t>(height);
  int64_t out_w = in_width_, out_h = in_height_;
  page_.resolution = resolution;
  if (opt_.fit_width > 0 && opt_.fit_width != in_width_) {
    // Keep the picture's shape on paper: its pixels are square unless its
    // resolution says otherwise, the page's are output_resolution.
    const double sx = resolution.x > 0 && resolution.y > 0 ? resolution.x : 1.0;
    const double sy = resolution.x > 0 && resolution.y > 0 ? resolution.y : 1.0;
    const Resolution o = opt_.output_resolution;
    out_w = opt_.fit_width;
    const double h = static_cast<double>(in_height_) * out_w * sx * o.y / (static_cast<double>(in_width_) * sy * o.x);
    if (!(h < 2147483647.0)) return Outcome::Fail(kExitIo, "--fit-width makes the page too tall");
    out_h = std::max<int64_t>(1, std::llround(h));
    if (static_cast<uint64_t>(out_w) * static_cast<uint64_t>(out_h) > opt_.limits.max_pixels)
      return Outcome::Fail(kExitIo, "a page of " + std::to_string(out_w) + " x " + std::to_string(out_h) +
                                        " pixels exceeds --max-pixels " + std::to_string(opt_.limits.max_pixels));
    page_.resolution = o;
  } else if (opt_.fit_width > 0) {
    page_.resolution = opt_.output_resolution;
  }
  page_.width = static_cast<int32_t>(out_w);
  page_.height = static_cast<int32_t>(out_h);
  page_.bits.clear();
  dither_ = opt_.dither == Dither::kFloydSteinberg || (opt_.dither == Dither::kDefault && !bilevel);
  // Threshold 0 makes even black white, so only 1 to 255 keep 1-bit rows as they are.
  direct_ = bilevel && !dither_ && opt_.threshold > 0 && out_w == in_width_ && out_h == in_height_;
  try {
    // The page's own size is reserved, up to kReserveLimit: rows then append
    // without a move, and a header that claims more than that still costs
    // only the rows that really come (untouched reserved memory is free).
    const uint64_t page_bytes = uint64_t{page_.RowBytes()} * static_cast<uint64_t>(out_h);
    page_.bits.reserve(static_cast<std::size_t>(std::min<uint64_t>(page_bytes, kReserveLimit)));
    packed_.assign(page_.RowBytes(), 0);
    if (!direct_) {
      if (bilevel) grey_in_.assign(static_cast<std::size_t>(in_width_), 0);
      scaled_.assign(static_cast<std::size_t>(out_w), 0);
      sum_.assign(static_cast<std::size_t>(out_w), 0);
      out_grey_.assign(static_cast<std::size_t>(out_w), 0);
      if (dither_) {
        error_this_.assign(static_cast<std::size_t>(out_w) + 2, 0);
        error_next_.assign(static_cast<std::size_t>(out_w) + 2, 0);
      }
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  return Outcome::Ok();
}

Outcome PictureBuilder::AppendPackedRow(const uint8_t* bits) {
  try {
    page_.bits.insert(page_.bits.end(), bits, bits + page_.RowBytes());
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
  return Outcome::Ok();
}

Outcome PictureBuilder::AppendPageRow(const uint8_t* grey) {
  // Only black pixels set a bit below, so the last row's bits have to be cleared first; this also
  // leaves the padding bits zero.
  std::fill(packed_.begin(), packed_.end(), 0);
  const int32_t w = page_.width;
  if (!dither_) {
    for (int32_t x = 0; x < w; ++x)
      if (grey[x] < opt_.threshold) packed_[static_cast<std::size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  } else {
    // Floyd-Steinberg: the error of each pixel's choice goes 7/16 to the
    // right, 3/16, 5/16 and 1/16 to the row below. Errors are kept in
    // sixteenths; index x + 1 is column x.
    std::fill(error_next_.begin(), error_next_.end(), 0);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t want = grey[x] * 16 + error_this_[static_cast<std::size_t>(x) + 1];
      const bool black = want < opt_.threshold * 16;
      if (black) packed_[static_cast<std::size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      // The error is what was wanted less what was printed. Grey 100 at threshold 128 turns black
      // with e = 1600, which spreads as 700 to the right and 300, 500 and 100 below.
      const int32_t e = want - (black ? 0 : 255 * 16);
      error_this_[static_cast<std::size_t>(x) + 2] += e * 7 / 16;
      // Index x is column x - 1, so the first pixel writes into the left guard column and the last
      // one into the right, without a bounds test.
      error_next_[static_cast<std::size_t>(x)] += e * 3 / 16;
      error_next_[static_cast<std::size_t>(x) + 1] += e * 5 / 16;
      error_next_[static_cast<std::size_t>(x) + 2] += e / 16;
    }
    error_this_.swap(error_next_);
  }
  return AppendPackedRow(packed_.data());
}

Outcome PictureBuilder::AddBitRow(const uint8_t* bits) {
  // Surplus rows are ignored without an error.
  if (rows_in_ >= in_height_) return Outcome::Ok();
  if (direct_) {
    ++rows_in_;
    std::copy(bits, bits + page_.RowBytes(), packed_.begin());
    const unsigned spare = static_cast<unsigned>(page_.RowBytes() * 8 - static_cast<std::size_t>(page_.width));
    // The caller's padding bits may hold anything, so they are cleared in the copy. A width of 13
    // in two bytes leaves 3 spare bits and a mask of 0xF8.
    if (spare) packed_.back() &= static_cast<uint8_t>(0xFFu << spare);
    return AppendPackedRow(packed_.data());
  }
  for (int32_t x = 0; x < in_width_; ++x)
    grey_in_[static_cast<std::size_t>(x)] = ((bits[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
  // AddGreyRow counts this row, so rows_in_ is advanced here only on the direct path.
  return AddGreyRow(grey_in_.data());
}

Outcome PictureBuilder::AddGreyRow(const uint8_t* grey) {
  if (rows_in_ >= in_height_) return Outcome::Ok();
  const int32_t y = rows_in_++;
  const int64_t out_w = page_.width, out_h = page_.height;
  const bool same = out_w == in_width_ && out_h == in_height_;
  if (same) return AppendPageRow(grey);
  for (int64_t i = 0; i < out_w; ++i) {
    const int32_t a = Start(i, in_width_, out_w), b = End(i, in_width_, out_w);
    uint32_t s = 0;
    for (int32_t x = a; x < b; ++x) s += grey[x];
    // Rounded mean of the samples: 10 and 13 give (23 + 1) / 2 = 12.
    scaled_[static_cast<std::size_t>(i)] = static_cast<uint8_t>((s + static_cast<uint32_t>(b - a) / 2) / static_cast<uint32_t>(b - a));
  }
  // Enlarging, one picture row serves several page rows.
  while (next_out_ < out_h) {
    const int32_t a = Start(next_out_, in_height_, out_h), b = End(next_out_, in_height_, out_h);
    if (y < a) break;
    for (std::size_t i = 0; i < sum_.size(); ++i) sum_[i] += scaled_[i];
    ++summed_;
    // The page row needs further picture rows; sum_ and summed_ carry over to the next call.
    if (y + 1 < b) break;
    for (std::size_t i = 0; i < sum_.size(); ++i) out_grey_[i] = static_cast<uint8_t>((sum_[i] + summed_ / 2) / summed_);
    std::fill(sum_.begin(), sum_.end(), 0);
    summed_ = 0;
    ++next_out_;
    const Outcome o = AppendPageRow(out_grey_.data());
    if (!o.ok()) return o;
  }
  return Outcome::Ok();
}

// Nothing is left to flush: the last page row's range ends at in_height_, so the last picture row
// has already completed it.
Outcome PictureBuilder::Finish() {
  if (rows_in_ < in_height_)
    return Outcome::Fail(kExitIo, "truncated: " + std::to_string(rows_in_) + " of " + std::to_string(in_height_) +
                                      " rows");
  return Outcome::Ok();
}

}  // namespace fax::cli
