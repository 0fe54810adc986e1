// Portable bitmaps: P4 (binary) and P1 (plain) read, P4 written. 1 = black.
#ifndef FAXCODEC_TOOLS_PBM_H
#define FAXCODEC_TOOLS_PBM_H

#include <cstdio>
#include <string>

#include "tools/bilevel_image.h"
#include "tools/outcome.h"
#include "tools/row_writer.h"

namespace fax::cli {

// Reads a P4 or P1 file. The message of a failure names the problem only.
Outcome ReadPbm(const std::string& path, const ImageLimits& limits, BilevelImage& image);

class PbmWriter final : public RowWriter {
 public:
  explicit PbmWriter(std::FILE* out) : out_(out) {}
  bool Begin(int32_t width, int32_t height, Resolution resolution) override;
  bool WriteRow(const uint8_t* row) override;
  bool Finish() override;
  std::string Error() const override { return error_; }

 private:
  bool Check();
  std::FILE* out_;
  std::size_t row_bytes_ = 0;
  std::string error_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PBM_H
