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

inline RowEnd DecodeRow(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint64_t& clean_point) {
  uint16_t a0 = d.width;
  const auto list_full = [&]() {
    SetFault(d, DecodeFault::kListFull);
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
      if (Peek(r, kEolZerosAfterTag) != 0) return RowEnd::kTwoDimensional;
      const uint64_t eol_start = StreamBit(d, r);
      if (!OnLocalReader(d, r, FinishEol)) {
        EndPageInEol(d, row, eol_start, clean_point);
        return RowEnd::kFault;
      }
      ++codes;
      clean_point = StreamBit(d, r);
      continue;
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
      clean_point = StreamBit(d, r);
      continue;
    }
    if (!row.Push(0)) return list_full();
    return RowEnd::kComplete;
  }
}

}  // namespace

uint16_t DecodeRows1D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted) {
  return DriveRows<true>(d, row_buffer, rows_wanted,
                   [](FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint64_t& clean_point) {
                     return DecodeRow(d, r, codes, row, clean_point);
                   });
}

}  // namespace fax
