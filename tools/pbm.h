// SPDX-License-Identifier: MIT
// Portable bitmaps written (P4, 1 = black); reading is in pnm.h.
// A page whose height is not known yet is written with a blank-padded height
// field that is filled in when the rows have been counted (the format lets
// any run of whitespace separate the header's numbers).
#ifndef FAXCODEC_TOOLS_PBM_H
#define FAXCODEC_TOOLS_PBM_H

#include <cstdio>
#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "row_writer.h"

namespace fax::cli {

class PbmWriter final : public RowWriter {
 public:
  // `out` must be seekable when the height is given later.
  explicit PbmWriter(std::FILE* out) : out_(out) {}
  bool TakesHeightLater() const override { return true; }
  bool Begin(int32_t width, int32_t height, Resolution resolution) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish(int32_t rows) override;
  std::string Error() const override { return error_; }

 private:
  bool Check();
  std::FILE* out_;
  std::size_t row_bytes_ = 0;
  long height_at_ = -1;  // where the height field starts when it is filled in later
  std::string error_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PBM_H
