// SPDX-License-Identifier: MIT
// Where decoded rows go: packed rows at the page width, handed to a
// RowWriter in page order.
// With a known page height, or a writer that fills the height in at the end
// (PBM), rows stream straight to the writer; otherwise (PNG) they are held
// until the stream has ended and the height is known.
#ifndef FAXCODEC_TOOLS_PAGE_SINK_H
#define FAXCODEC_TOOLS_PAGE_SINK_H

#include <cstdint>
#include <string>
#include <vector>

#include "bilevel_image.h"
#include "row_writer.h"

namespace fax::cli {

class PageSink {
 public:
  // `known_height` < 0: the stream decides the height, at most `max_rows`
  // rows. `writer` may be null to only count rows.
  PageSink(int32_t width, int32_t known_height, uint64_t max_rows, RowWriter* writer, Resolution resolution);

  // One packed row of the page width (1 = the code's black) for page row
  // `page_row`. Returns 1 to go on, 0 to stop (a write failed or the row
  // limit was reached).
  int32_t TakePacked(int32_t page_row, const uint8_t* row);

  // True shows the code's black as white (TIFF min-is-black,
  // --black-is-zero); rows filled in later follow it.
  void SetShowsOnesLight(bool light) { invert_ = light; }

  // Completes the image: the rest of a page of known height is white; held
  // rows are written now. False when writing failed.
  bool Finish();

  // Page rows received, counted from the top: one past the lowest row given.
  int32_t rows() const { return next_row_; }
  int32_t height() const { return known_height_ >= 0 ? known_height_ : next_row_; }
  bool write_failed() const { return write_failed_; }
  bool limit_reached() const { return limit_reached_; }
  std::string write_error() const { return writer_ ? writer_->Error() : std::string(); }

 private:
  bool Emit(const uint8_t* row);
  const uint8_t* Blank();
  bool Start(int32_t height);

  int32_t width_;
  int32_t known_height_;
  uint64_t max_rows_;
  RowWriter* writer_;
  Resolution resolution_;
  std::size_t row_bytes_;
  int32_t next_row_ = 0;
  bool started_ = false;
  bool write_failed_ = false;
  bool limit_reached_ = false;
  bool invert_ = false;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> blank_;  // a row the code calls white, as shown
  std::vector<uint8_t> held_;  // rows waiting for the height
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PAGE_SINK_H
