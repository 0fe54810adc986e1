// SPDX-License-Identifier: MIT
// Group 3 rows: [tag] row codes, fill, EOL. The page's first EOL comes from
// FaxEncoderInit and every row ends with one that ends on a byte boundary,
// so each row's codes (its tag first, for FAX_G3_2D) start on a fresh byte.
#include "core/change_list.h"
#include "core/encode_run_pairs.h"
#include "core/encode_tables.h"
#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "encode/row_scan.h"
#include "faxcodec/faxcodec.h"

namespace fax {

namespace {

// The longest code in a table.
template <typename Table>
constexpr uint32_t LongestCode(const Table& table) {
  uint32_t longest = 0;
  for (CodeEntry c : table) longest = CodeEntryLength(c) > longest ? CodeEntryLength(c) : longest;
  return longest;
}

// What a white run adds after its last Drain: a make-up code and a
// terminating code. With fewer than 16 bits pending before it, the black run
// that follows still finds no more than the kPutRunRoomBits PutRun allows, so
// a white and a black run share one Drain.
inline constexpr uint32_t kWhiteRunTail =
    LongestCode(kWhiteMakeUpCodes) + LongestCode(kWhiteTerminatingCodes);
static_assert(15 + kWhiteRunTail <= kPutRunRoomBits, "a white run and a black run must fit between two Drains");
static_assert(LongestCode(kWhiteMakeUpCodes) <= kLongestMakeUpBits && LongestCode(kBlackMakeUpCodes) <= kLongestMakeUpBits);

// Modified Huffman: white and black runs from the left edge, white first (0
// when the row starts black); no white run follows a row's last black run.
BitWriter CodeRow1D(FaxEncoder& e, BitWriter w, uint8_t* out, const uint16_t* cod, uint32_t width) {
  uint32_t prev = width;
  for (std::size_t i = 0;; i += 2) {
    const uint32_t into_black = cod[i];
    if (into_black != 0) {
      // Both runs shorter than 64: their two terminating codes as one entry.
      const uint32_t into_white = cod[i + 1];
      const uint32_t white = prev - into_black;
      const uint32_t black = into_black - into_white;
      if ((white | black) < kTerminatingEntries) {
        PutPair(w, kRunPairCodes[white * kTerminatingEntries + black]);  // fewer than 16 bits pending
        Drain(e, w, out);
        if (into_white == 0) break;
        prev = into_white;
        continue;
      }
    }
    PutRun(e, w, out, kWhiteRunCodes, prev - into_black);  // fewer than 16 + kWhiteRunTail bits pending
    if (into_black == 0) {
      Drain(e, w, out);
      break;
    }
    const uint32_t into_white = cod[i + 1];
    PutRun(e, w, out, kBlackRunCodes, into_black - into_white);
    Drain(e, w, out);
    if (into_white == 0) break;
    prev = into_white;
  }
  return w;
}

// What follows a Group 3 row: fill and a byte-aligned EOL, or without EOLs
// the alignment of the next row (if any).
// Inline, with the writer by value, so that it stays in registers (a
// reference to it would keep it in memory for every row).
[[gnu::always_inline]] inline BitWriter EndRowG3(FaxEncoder& e, BitWriter w, uint8_t* out) {
  if (e.eol)
    PutAlignedEol(w);
  else
    PutAlignment(w, e.row_align);
  Drain(e, w, out);
  return w;
}

}  // namespace

void EncodeRowG3(FaxEncoder& e, const uint8_t* row) {
  if (e.format == FAX_G3_2D) {
    const uint32_t index = e.row_counter++;
    if (index % e.k != 0) {
      Put(e.writer, kTag2D);
      EncodeRow2D(e, row);  // flushes first if needed, after the tag
      BitWriter w = e.writer;
      w = EndRowG3(e, w, e.output.data());
      e.writer = w;
      return;
    }
    Put(e.writer, kTag1D);
  }

  BitWriter w = e.writer;
  FlushAtRowStart(e, w);
  uint8_t* out = e.output.data();
  if (ScanRow(row, e.width, e.coding.span()) == 0) {
    // A white row, the usual one on a fax page: one white run of the width.
    // The next two-dimensional row refers to this one: the coding list is
    // the white row, and so is the reference when it already was one.
    if (e.reference.data()[0] != 0) swap(e.reference, e.coding);
    if (e.eol && e.white_row_bits != 0) {
      // With its EOL, set up once a page where they fit one word: every row
      // then starts at the page's bit phase. At most 9 bits are pending here
      // (a byte and a tag), the codes take at most 39.
      w.acc |= e.white_row >> w.bits;
      w.bits += e.white_row_bits;
      Drain(e, w, out);
    } else {
      PutRun(e, w, out, kWhiteRunCodes, e.width);
      w = EndRowG3(e, w, out);
    }
    e.writer = w;
    return;
  }
  w = CodeRow1D(e, w, out, e.coding.data(), e.width);
  // The next two-dimensional row refers to this one.
  swap(e.reference, e.coding);
  w = EndRowG3(e, w, out);
  e.writer = w;
}

void EncodeRowG4(FaxEncoder& e, const uint8_t* row) {
  EncodeRow2D(e, row);
  if (e.row_align != 0) {
    BitWriter w = e.writer;
    PutAlignment(w, e.row_align);
    Drain(e, w, e.output.data());
    e.writer = w;
  }
}

}  // namespace fax
