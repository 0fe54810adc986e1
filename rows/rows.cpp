// SPDX-License-Identifier: MIT
#include "faxcodec/rows.h"

extern "C" void FaxPaintRunRow(const uint16_t* run_row, uint32_t width, uint8_t* row) {
  if (!run_row || !row || width == 0) return;
  fax::RunPainter painter(width);
  painter.Paint(row, 0, width, run_row);
  // The painter leaves the pixels outside the row alone; here they are 0.
  if (const uint32_t rest = width % 8) row[width / 8] &= static_cast<uint8_t>(0xFFu << (8 - rest));
}

extern "C" void FaxReverseBits(uint8_t* bytes, size_t count) {
  if (bytes) fax::ReverseBits(std::span<uint8_t>(bytes, count));
}
