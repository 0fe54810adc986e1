// SPDX-License-Identifier: MIT
// Two-dimensional row coding (T.4 Modified READ, T.6).
//
//   reference line   . . . . # # # # # . . . . . . # # . .
//                              b1        b2
//   coding line      . . . . . . # # # # # # # . . . . . .
//                      a0          a1            a2
//
// a0 is the changing element coding has reached (at the start of a row an
// imaginary white element just before the first pixel); a1 the next change
// on the coding line after a0, a2 the one after a1; b1 the first change on
// the reference line right of a0 whose colour is opposite to a0's, b2 the
// change after b1. For each a1 the modes are tried in the order T.4 fixes:
//
//   pass        b2 lies left of a1 (not directly above it):  0001, a0 = b2
//   vertical    |a1 - b1| <= 3:  VL3 .. VR3, a0 = a1
//   horizontal  otherwise:  001, run a0a1 in a0's colour, run a1a2 in the
//               other, a0 = a2
//
// Both lines are ChangeLists, so every position counts down from the width:
// "left of" means a larger value, a0 starts at width, and the right edge is
// 0. Elements at even indexes turn a line black, at odd indexes white; the
// reference cursor's parity is therefore the colour of b1, and a0's colour is
// the other one. Both lists end with three zero words; the cursors stop at
// the first zero (any a0 > 0 lies left of it), so no look-ahead (b2, a2)
// passes the terminator.
#include "core/change_list.h"
#include "core/encode_tables.h"
#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "encode/row_scan.h"

namespace fax {

namespace {

// Codes the row in `cod` against `ref`. The writer travels by value so that
// it stays in registers.
BitWriter CodeRow2D(FaxEncoder& e, BitWriter w, uint8_t* out, const uint16_t* cod, const uint16_t* ref,
                    uint32_t width) {
  uint32_t a0 = width;
  std::size_t ai = 0;  // coding cursor: cod[ai] is a1
  std::size_t bi = 0;  // reference cursor: ref[bi] is b1, ref[bi + 1] is b2
  for (;;) {
    // A run of V0: a1 on b1, again and again. Both lists strictly decrease
    // (every element comes from a row scan) until their terminating 0, so b2
    // lies right of b1 = a1 (no pass), and after each V0 the next b1 is the
    // reference element after the old one: both cursors step by one. The
    // run is written as 1 bits, up to 16 at a time.
    if (cod[ai] == ref[bi]) {
      uint32_t k = 1;
      bool done = cod[ai] == 0;
      while (!done && cod[ai + k] == ref[bi + k]) {
        done = cod[ai + k] == 0;
        ++k;
      }
      ai += k;
      bi += k;
      for (uint32_t left = k; left > 0;) {
        const uint32_t n = left < 16 ? left : 16;
        Put(w, (n << 16) | ((0xFFFFu << (16 - n)) & 0xFFFFu));
        Drain(e, w, out);
        left -= n;
      }
      if (done) return w;
      a0 = cod[ai - 1];
      continue;
    }
    const uint32_t a1 = cod[ai];
    const uint32_t b1 = ref[bi];
    const uint32_t b2 = ref[bi + 1];

    if (b2 > a1) {
      // Pass: a0 moves under b2, keeping its colour; b1 becomes the next
      // change of the same colour right of the new a0.
      Put(w, kPassCode);
      Drain(e, w, out);
      a0 = b2;
      bi += 2;
      while (ref[bi] >= a0) bi += 2;
      continue;
    }

    // a1 - b1 in left-to-right pixels.
    const int32_t offset = static_cast<int32_t>(b1) - static_cast<int32_t>(a1);
    if (offset >= -3 && offset <= 3) {
      Put(w, kVerticalCodes[static_cast<std::size_t>(offset + 3)]);
      Drain(e, w, out);
      a0 = a1;
      if (a0 == 0) return w;
      ++ai;
      // a0 changed colour: b1 is now of the other parity. The element before
      // the old b1 is the first candidate (everything before it lies left of
      // the old a0); at the start of the list that is element 1.
      bi = bi == 0 ? 1 : bi - 1;
      while (ref[bi] >= a0) bi += 2;
      continue;
    }

    // Horizontal: a0a1 in a0's colour, a1a2 in the other.
    const uint32_t a2 = cod[ai + 1];
    ai += 2;
    Put(w, kHorizontalCode);
    const bool a0_black = (bi & 1) != 0;
    PutRun(e, w, out, a0_black ? kBlackRunCodes : kWhiteRunCodes, a0 - a1);
    Drain(e, w, out);
    PutRun(e, w, out, a0_black ? kWhiteRunCodes : kBlackRunCodes, a1 - a2);
    Drain(e, w, out);
    a0 = a2;
    if (a0 == 0) return w;
    while (ref[bi] >= a0) bi += 2;
  }
}

}  // namespace

void EncodeRow2D(FaxEncoder& e, const uint8_t* row) {
  BitWriter w = e.writer;
  FlushAtRowStart(e, w);
  uint8_t* out = e.output.data();
  const uint16_t* ref = e.reference.data();
  if (ScanRow(row, e.width, e.coding.span()) == 0 && ref[0] == 0) {
    // A white row under a white reference (blank paper, the usual case on a
    // fax page) is one V0 at the right edge, and the reference stays as it is.
    Put(w, kVerticalCodes[0 + 3]);  // V0 (the table is indexed by offset + 3)
    Drain(e, w, out);
    e.writer = w;
    return;
  }
  w = CodeRow2D(e, w, out, e.coding.data(), ref, e.width);
  swap(e.reference, e.coding);
  e.writer = w;
}

}  // namespace fax
