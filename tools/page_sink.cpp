// SPDX-License-Identifier: MIT
#include "page_sink.h"

#include <cstring>

namespace fax::cli {

PageSink::PageSink(int32_t width, int32_t known_height, uint64_t max_rows, RowWriter* writer, Resolution resolution)
    : width_(width),
      known_height_(known_height),
      max_rows_(max_rows),
      writer_(writer),
      resolution_(resolution),
      row_bytes_((static_cast<std::size_t>(width) + 7) / 8),
      row_(row_bytes_),
      blank_(row_bytes_) {}

const uint8_t* PageSink::Blank() {
  std::memset(blank_.data(), invert_ ? 0xFF : 0x00, row_bytes_);
  const uint32_t spare = static_cast<uint32_t>(row_bytes_ * 8 - static_cast<std::size_t>(width_));
  blank_[row_bytes_ - 1] &= static_cast<uint8_t>(0xFFu << spare);
  return blank_.data();
}

bool PageSink::Start(int32_t height) {
  started_ = true;
  if (writer_ && !writer_->Begin(width_, height, resolution_)) write_failed_ = true;
  return !write_failed_;
}

bool PageSink::Emit(const uint8_t* row) {
  if (!writer_) return true;
  if (known_height_ < 0 && !writer_->TakesHeightLater()) {
    held_.insert(held_.end(), row, row + row_bytes_);
    return true;
  }
  if (!started_ && !Start(known_height_ < 0 ? kHeightToCome : known_height_)) return false;
  if (!write_failed_ && !writer_->WriteRow(row)) write_failed_ = true;
  return !write_failed_;
}

int32_t PageSink::TakePacked(int32_t page_row, const uint8_t* row) {
  if (write_failed_) return 0;
  if (page_row < next_row_) return 1;  // a row given twice: the first one stands
  if (known_height_ >= 0 && page_row >= known_height_) return 1;
  if (static_cast<uint64_t>(page_row) >= max_rows_) {
    limit_reached_ = true;
    return 0;
  }
  while (next_row_ < page_row) {
    if (!Emit(Blank())) return 0;
    ++next_row_;
  }
  // The decoders' rows hold 0 past the width, so a row shown as it is goes
  // to the writer as it came; an inverted one through the row kept here.
  if (invert_) {
    const uint32_t spare = static_cast<uint32_t>(row_bytes_ * 8 - static_cast<std::size_t>(width_));
    for (std::size_t i = 0; i < row_bytes_; ++i) row_[i] = static_cast<uint8_t>(~row[i]);
    row_[row_bytes_ - 1] &= static_cast<uint8_t>(0xFFu << spare);
    row = row_.data();
  }
  if (!Emit(row)) return 0;
  ++next_row_;
  return 1;
}

bool PageSink::Finish() {
  if (write_failed_) return false;
  if (!writer_) return true;
  if (known_height_ < 0) {
    if (!writer_->TakesHeightLater()) {
      if (!Start(next_row_)) return false;
      for (int32_t y = 0; y < next_row_; ++y)
        if (!writer_->WriteRow(held_.data() + static_cast<std::size_t>(y) * row_bytes_)) {
          write_failed_ = true;
          return false;
        }
    } else if (!started_ && !Start(kHeightToCome)) {
      return false;
    }
  } else {
    if (!started_ && !Start(known_height_)) return false;
    // A page of known height whose stream ended early: the rest is white,
    // shown with the page's polarity like every decoded row.
    const uint8_t* blank = Blank();
    for (int32_t y = next_row_; y < known_height_; ++y)
      if (!writer_->WriteRow(blank)) {
        write_failed_ = true;
        return false;
      }
  }
  if (!writer_->Finish(height())) {
    write_failed_ = true;
    return false;
  }
  return true;
}

}  // namespace fax::cli
