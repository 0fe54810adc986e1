// SPDX-License-Identifier: MIT
// PNG: read any bit depth and colour type (grey over white paper, then
// thresholded or dithered by the page builder), write 1-bit greyscale with the resolution
// in pHYs.
#ifndef FAXCODEC_TOOLS_PNG_IO_H
#define FAXCODEC_TOOLS_PNG_IO_H

#include <cstdio>
#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "picture.h"
#include "row_writer.h"

namespace fax::cli {

// Reads a PNG a row at a time (interlaced ones whole) into a page.
Outcome ReadPng(const std::string& path, const PictureOptions& options, BilevelImage& image);

class PngWriter final : public RowWriter {
 public:
  explicit PngWriter(std::FILE* out) : out_(out) {}
  ~PngWriter() override;
  bool TakesHeightLater() const override { return false; }
  bool Begin(int32_t width, int32_t height, Resolution resolution) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish(int32_t rows) override;
  std::string Error() const override { return error_; }

 private:
  std::FILE* out_;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  void* state_ = nullptr; // the error state the libpng callbacks jump through
  std::string error_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PNG_IO_H
