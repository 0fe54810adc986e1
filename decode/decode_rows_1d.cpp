// SPDX-License-Identifier: MIT
// DecodeRows1D: rows of a T.4 stream (Modified Huffman, with EOLs, and for
// format 67 a tag bit after every EOL).
//
// A row is alternating white and black runs from the left edge; each run's
// end is stored as a count-down position, and the row is complete when a0
// reaches 0. EOLs in front of a row are skipped, however many there are (the
// RTC at the end of a page included); an EOL inside a row ends it early, the
// last run reaching the right edge. When the tag read with an EOL says the
// next row is two-dimensional, that row goes to DecodeRows2D and the call
// returns after it, so no call goes past the first two-dimensional row.
#include <bit>
#include <cstdint>
#include <span>

#include "core/run_pair_table.h"
#include "decode/decode_rows.h"
#include "decode/row_decoding.h"

namespace fax {
namespace {

using namespace row_decoding;

// An EOL's zeros (eleven) less the one taken for a tag.
inline constexpr unsigned kEolZerosAfterTag = 10;
inline constexpr unsigned kEolZeros = 11;


// Counts an EOL met in front of a row. The sixth in a row is RTC; when the
// page is to end at its end marker it ends there (true).
inline bool EolInFrontOfRow(FaxDecoder& d, const BitReader& r) {
  if (++d.eols_in_a_row != kRtcEols) return false;
  if (d.report.end_marker == EndMarker::kNone) {
    d.report.end_marker = EndMarker::kRtc;
    d.end_bit = StreamBit(d, r);
  }
  if (!d.end_at_marker) return false;
  SetRowFault(d, DecodeFault::kDataEnd);
  return true;
}

[[gnu::always_inline]] inline RowEnd DecodeRowOnLocals(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                       uint64_t& clean_point) {
  uint16_t a0 = d.width;
  const auto list_full = [&]() {
    SetRowFault(d, DecodeFault::kListFull);
    return RowEnd::kFault;
  };
  for (;;) {
    // The row begins here, and again behind each EOL in front of it.
    if (!(d.tag_word & kTagOneDimensional)) {
      // T.4 puts a tag bit after every EOL, but pages that end with EOLs
      // whose tags are left out are common (our own saver's trailer is two
      // bare EOLs): the first zero of such an EOL is read as a
      // two-dimensional tag. No two-dimensional code begins with ten
      // zeros, so they are the rest of an EOL in front of the row: skip it
      // and take the tag after it.
      EnsureCodeBits(d, r);
      if (Peek(r, kEolZerosAfterTag) != 0) {
        if (d.eols_in_a_row > 1 && RowsLostToEmptySegments(d) != 0) [[unlikely]] return RowEnd::kLostRows;
        return RowEnd::kTwoDimensional;
      }
      const uint64_t eol_start = StreamBit(d, r);
      if (!OnLocalReader(d, r, FinishEol)) {
        EndPageInEol(d, row, eol_start, clean_point);
        return RowEnd::kFault;
      }
      ++codes;
      if (EolInFrontOfRow(d, r)) return RowEnd::kFault;
      clean_point = StreamBit(d, r);
      continue;
    }
    // The EOL in front of nearly every row (fill, eleven zeros, the closing
    // 1 and for format 67 the tag), taken here as FinishEol takes it when its
    // zeros, its 1 and the tag all lie in the data bits held and the rows
    // are not aligned; anything else (fewer zeros, zeros past the bits held,
    // the data ending, aligned rows) goes the long way through the run
    // decoder below.
    if (const auto zeros = static_cast<uint32_t>(std::countl_zero(r.acc));
        zeros >= kEolZeros && zeros + 2 <= r.bits && d.row_align == 0 && !NeedsBitsPastEnd(d, r, zeros + 2)) {
      Consume(r, zeros + 1);
      if (d.format == FAX_G3_2D) {
        d.tag_word = static_cast<uint32_t>(r.acc >> 32);
        Consume(r, 1);
      }
      ++codes;
      if (EolInFrontOfRow(d, r)) return RowEnd::kFault;
      clean_point = StreamBit(d, r);
      continue;
    }
    // (An EOL the fast path above did not take may still come first.)
    if (d.eols_in_a_row > 1 && RowsLostToEmptySegments(d) != 0) [[unlikely]] {
      EnsureCodeBits(d, r);
      if (Peek(r, kEolZeros) != 0) return RowEnd::kLostRows;
    }
    // The runs come in white and black pairs, the white element at an even
    // index and the black one behind it. Only the run loop stores into the
    // list, and it begins on an empty row, so the list cursor is a local
    // pointer (the row's count is set from it on the way out) and only a
    // black element can meet the last slot (kMaxRowElements is odd). The
    // terminating codes are counted from the elements stored.
    static_assert(kMaxRowElements % 2 == 1);
    uint16_t* const first = row.list;
    uint16_t* const black_refused = first + (kMaxRowElements - 1);
    uint16_t* out = first;
    const auto stored = [&](uint16_t* end_of_row) {
      row.stored = static_cast<uint32_t>(end_of_row - first);
      codes += row.stored;
    };
    RunEnd end;
    for (;;) {
      // A white and a black terminating code both within the next 12 bits
      // are taken in one look-up, unless the white run ends the row (the
      // bits behind it are no black code then) or the black element would
      // be refused; those, and every other pair, go code by code below.
      if (r.bits < kRunPairIndexBits) Refill(d, r);
      const uint32_t pair = kRunPairTable[Peek(r, kRunPairIndexBits)];
      const auto after_white = static_cast<uint16_t>(a0 - PairFirstRun(pair));
      if (pair != 0 && after_white != 0 && out != black_refused) {
        Consume(r, PairLength(pair));
        out[0] = after_white;
        a0 = static_cast<uint16_t>(after_white - PairSecondRun(pair));
        out[1] = a0;
        out += 2;
        if (a0 == 0) {
          stored(out);
          return RowEnd::kComplete;
        }
        continue;
      }
      end = DecodeRun<false, false>(d, r, a0, codes);
      if (end != RunEnd::kTerminated) break;
      out[0] = a0;
      if (a0 == 0) {
        stored(out + 1);
        return RowEnd::kComplete;
      }
      end = DecodeRun<true, false>(d, r, a0, codes);
      if (end != RunEnd::kTerminated) {
        ++out;
        break;
      }
      if (out == black_refused) {
        // The refused element's code was read all the same.
        stored(out + 1);
        ++codes;
        return list_full();
      }
      out[1] = a0;
      out += 2;
      if (a0 == 0) {
        stored(out);
        return RowEnd::kComplete;
      }
    }
    stored(out);
    if (end == RunEnd::kNoCode) {
      EndPage(d, r, DecodeFault::kInvalidCode, kNoCodeBitsLooked, row, clean_point);
      return RowEnd::kFault;
    }
    const uint64_t eol_start = StreamBit(d, r);
    if (!OnLocalReader(d, r, FinishEol)) {
      EndPageInEol(d, row, eol_start, clean_point);
      return RowEnd::kFault;
    }
    ++codes;
    if (row.empty()) {
      // A make-up code with no terminating code before the EOL: no row is
      // coded so, but the classic rows go on with its length taken; counted.
      if (a0 != d.width) row.damage = DamageKind::kInvalidCode;
      if (EolInFrontOfRow(d, r)) return RowEnd::kFault;
      clean_point = StreamBit(d, r);
      continue;
    }
    // An EOL before the row reached its width: the row is filled to the
    // edge (or, when a run went past it, cut there), and counted as damaged.
    row.damage = EarlyEndDamage(row, d.width, DamageKind::kPrematureEol);
    row.ended_by_eol = true;
    if (!row.Push(0)) return list_full();
    return RowEnd::kComplete;
  }
}

// The out-of-line row decoder, on locals of its own (OnRowLocals).
inline RowEnd DecodeRow(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint64_t& clean_point) {
  return OnRowLocals<DecodeRowOnLocals>(d, r, codes, row, clean_point);
}

}  // namespace

uint16_t DecodeRows1D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted) {
  RowSink sink{row_buffer};
  return DriveRows<true>(d, sink, rows_wanted, [](FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                   uint64_t& clean_point) {
    return DecodeRow(d, r, codes, row, clean_point);
  });
}

uint16_t DecodePixelRows1D(FaxDecoder& d, PixelRows& out, uint16_t rows_wanted) {
  PixelSink sink{out};
  return DriveRows<true>(d, sink, rows_wanted, [](FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                   uint64_t& clean_point) {
    return DecodeRow(d, r, codes, row, clean_point);
  });
}

uint32_t DecodePixelRows(FaxDecoder& d, PixelRows& out, uint32_t rows_wanted) {
  const bool group3 = IsGroup3(d.format);
  uint32_t done = 0;
  while (done < rows_wanted && (!d.ended || HasRowsToMakeUp(d))) {
    const uint32_t left = rows_wanted - done;
    const auto ask = static_cast<uint16_t>(left < 0xFFFFu ? left : 0xFFFFu);
    const uint16_t got = group3 ? DecodePixelRows1D(d, out, ask) : DecodePixelRows2D(d, out, ask);
    done += got;
    // A decoder completes at least one row unless the page ends; should that
    // ever not hold, stop rather than call it again for nothing.
    if (got == 0) break;
  }
  return done;
}

}  // namespace fax
