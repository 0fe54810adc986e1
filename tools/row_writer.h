// SPDX-License-Identifier: MIT
// Where decoded rows go: an image file written row by row, top to bottom.
#ifndef FAXCODEC_TOOLS_ROW_WRITER_H
#define FAXCODEC_TOOLS_ROW_WRITER_H

#include <cstdint>
#include <string>

#include "bilevel_image.h"

namespace fax::cli {

// Height given to Begin when the rows are still to be counted.
inline constexpr int32_t kHeightToCome = -1;

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // True when Begin accepts kHeightToCome: the writer fills the height in at
  // Finish, so rows can stream out before the page's end is known.
  virtual bool TakesHeightLater() const = 0;
  // Starts an image of `height` rows; called once, before the first row.
  virtual bool Begin(int32_t width, int32_t height, Resolution resolution) = 0;
  // One packed row of (width + 7) / 8 bytes, 1 = black.
  virtual bool WriteRow(const uint8_t* row) = 0;
  // After the last row; `rows` is the number of rows written.
  virtual bool Finish(int32_t rows) = 0;
  // Why the last call failed.
  virtual std::string Error() const = 0;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_ROW_WRITER_H
