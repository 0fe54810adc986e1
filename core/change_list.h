// SPDX-License-Identifier: MIT
// ChangeList: the working form of a row while it is coded.
//
// A row is a list of its changing elements, left to right, each stored as a
// count-down position: a change at column c of a row w pixels wide is stored
// as w - c. The left edge is therefore w and the right edge (the imaginary
// element just past the last pixel) is 0, so "end of row" is a test for zero
// and the run in front of an element is the difference of two neighbours.
// Even-indexed elements turn the row from white to black, odd ones back.
// A list ends with 0 and at least two more zero words behind it.
#ifndef FAXCODEC_CORE_CHANGE_LIST_H
#define FAXCODEC_CORE_CHANGE_LIST_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace fax {

// A position counted down from the row width: width at the left edge, 0 at
// the right edge. Never mixed with left-to-right columns.
using CountDown = uint16_t;

inline constexpr std::size_t kChangeListBytes = 0x10000;
inline constexpr std::size_t kChangeListEntries = kChangeListBytes / sizeof(uint16_t);  // 32768

// Zero words a list keeps behind its last element (its terminating 0 and two
// more), so readers looking one or two elements ahead stay inside the row.
inline constexpr std::size_t kListTerminatorWords = 3;

// Most elements one row may store so that its terminator still fits.
inline constexpr std::size_t kMaxRowElements = kChangeListEntries - kListTerminatorWords;  // 32765

// Widest rows the decoders and encoders accept: every row of up to
// kMaxDecodeWidth pixels decodes (w + 1 elements at most), and the encoder's
// scan stores at most w.
inline constexpr int kMaxDecodeWidth = 32764;
inline constexpr int kMaxEncodeWidth = 32765;
// Widest rows the module's loaders take: the encoder's widest, so that every
// page it writes loads back. At this width only the densest rows (a change at
// every pixel, from a black first pixel: w + 1 elements) outgrow a list, and
// end the page as a full list does; one row's RunRow (w + 3 words at most)
// still fits a RowBuffer.
inline constexpr int kMaxLoadWidth = kMaxEncodeWidth;
static_assert(kMaxDecodeWidth + 1 == static_cast<int>(kMaxRowElements) && kMaxLoadWidth + 1 > static_cast<int>(kMaxRowElements));

// Makes `list` the empty row (three zero words): an all-white reference line.
inline void SetAllWhiteRow(std::span<uint16_t> list) {
  for (std::size_t i = 0; i < kListTerminatorWords && i < list.size(); ++i) list[i] = 0;
}

}  // namespace fax

#endif  // FAXCODEC_CORE_CHANGE_LIST_H
