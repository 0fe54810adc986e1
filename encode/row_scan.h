// The row scan: a packed 1-bit row (most significant bit first, 1 = black)
// into a ChangeList, the form both row encoders code from.
#ifndef FAXCODEC_ENCODE_ROW_SCAN_H
#define FAXCODEC_ENCODE_ROW_SCAN_H

#include <cstdint>
#include <span>

namespace fax {

// Stores the changing elements of the `width` pixels of `row` in `list`, as
// count-down positions (a change at column c is width - c; a row that starts
// black has width first), followed by the three zero words of the
// terminator. `row` holds at least (width + 7) / 8 bytes; bits past the width
// are never looked at. Returns the number of elements stored (the
// terminator not counted), at most width. Should the list be too short for
// the row (it never is for the encoder's lists and widths up to 32765), the
// scan stops where the terminator still fits.
uint32_t ScanRow(const uint8_t* row, uint16_t width, std::span<uint16_t> list);

}  // namespace fax

#endif  // FAXCODEC_ENCODE_ROW_SCAN_H
