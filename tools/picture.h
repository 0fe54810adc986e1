// SPDX-License-Identifier: MIT
// Pictures to bilevel pages: every picture reader hands its rows, one at a
// time, to a PictureBuilder, which scales them to the fax width when asked
// (--fit-width), turns grey into black and white by a threshold or by
// Floyd-Steinberg error diffusion, and appends the packed rows to the page as
// they come. Only a band of rows of the picture is ever held: memory grows
// with the rows that have arrived, at one bit a pixel, so a header that
// claims a huge picture costs nothing until its data is really there.
#ifndef FAXCODEC_TOOLS_PICTURE_H
#define FAXCODEC_TOOLS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "bilevel_image.h"
#include "outcome.h"

namespace fax::cli {

// The widest picture read at all (--fit-width scales it to the page): a
// row of it as RGBA takes 4 MiB.
inline constexpr uint64_t kMaxScaledPictureWidth = uint64_t{1} << 20;

// The most bytes of a picture that must be held whole before its first row
// is complete (an interlaced PNG, as 8-bit grey): past it the picture is
// refused from its header.
inline constexpr uint64_t kMaxHeldPictureBytes = uint64_t{64} << 20;

enum class Dither { kDefault, kNone, kFloydSteinberg };

struct PictureOptions {
  int threshold = 128;                // grey below it is black (0 .. 255 scale)
  Dither dither = Dither::kDefault;   // kDefault: none for 1-bit pictures, else Floyd-Steinberg
  int32_t fit_width = 0;              // 0: the picture's own width
  Resolution output_resolution{204, 196};  // the page's, for --fit-width's aspect ratio
  ImageLimits limits;
};

// The grey (0 black .. 255 white) of an 8-bit sRGB pixel with alpha laid
// over white paper: Rec. 601 luma, as netpbm's ppmtopgm, rounded.
uint8_t GreyOverWhite(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);

class PictureBuilder {
 public:
  PictureBuilder(const PictureOptions& options, BilevelImage& page) : opt_(options), page_(page) {}

  // The picture's size, its resolution ({0, 0} when unknown) and whether its
  // samples are 1-bit, as its header says, before any row is read. Refuses
  // an empty picture, one over --max-pixels, and one too wide for a page
  // (or, under --fit-width, wider than kMaxScaledPictureWidth).
  Outcome Begin(uint64_t width, uint64_t height, Resolution resolution, bool bilevel);
  // One picture row of `width` grey samples.
  Outcome AddGreyRow(const uint8_t* grey);
  // One picture row of packed 1-bit pixels, 1 = black, most significant bit first.
  Outcome AddBitRow(const uint8_t* bits);
  // Every row has come; the page is complete.
  Outcome Finish();

  int32_t picture_rows() const { return rows_in_; }

 private:
  Outcome AppendPageRow(const uint8_t* grey);  // a grey row of the page's width
  Outcome AppendPackedRow(const uint8_t* bits);

  PictureOptions opt_;
  BilevelImage& page_;
  int32_t in_width_ = 0, in_height_ = 0;
  int32_t rows_in_ = 0;
  bool direct_ = false;  // 1-bit picture at its own size: rows copied as they are
  bool dither_ = false;
  // Scaling: page row j takes the picture rows [RowStart(j), RowEnd(j)).
  int32_t next_out_ = 0;
  std::vector<uint8_t> grey_in_;     // a 1-bit row made grey
  std::vector<uint8_t> scaled_;      // a picture row resampled to the page width
  std::vector<uint32_t> sum_;        // sums of the picture rows of the page row being made
  uint32_t summed_ = 0;
  std::vector<uint8_t> out_grey_;
  std::vector<int32_t> error_this_, error_next_;  // diffused error, 1/16 units, 1 guard column each side
  std::vector<uint8_t> packed_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PICTURE_H
