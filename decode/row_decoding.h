// What the two row decoders share: the bit reader kept in locals, run-length
// decoding with the tables, the bounded coding list, the end-of-data
// classification of faults, and the completion of a row into the RowBuffer.
//
// The hot-loop idiom. A decoder copies d.reader into a local BitReader and
// passes that local by reference only to inline helpers, so the compiler
// keeps its three fields in registers; out-of-line calls (the slow end of
// Refill, FinishEol, SkipZeros, RefillInput) get a copy, never the local
// itself (RefillSlow by value, the others through OnLocalReader). Before
// every code word the decoder makes sure enough bits are held for it (a
// refill tops up to kBitsAfterRefill or more): 13 for a run code, 10 for a mode code with
// an extension's three bits, and 32 (EnsureCodeBits) wherever more may be
// looked at: an EOFB's 24, uncompressed-mode codes, a T.4 tag and EOL. The
// lower the mark, the further apart the refills. Bits past the end of the
// data read as zeros; the decoders tell from the reader whether a code used
// any (PastEnd, NeedsBitsPastEnd).
#ifndef FAXCODEC_DECODE_ROW_DECODING_H
#define FAXCODEC_DECODE_ROW_DECODING_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/change_list.h"
#include "decode/decode_rows.h"
#include "core/decode_tables.h"
#include "core/run_row.h"
#include "decode/fax_decoder.h"

namespace fax::row_decoding {

inline constexpr unsigned kMinBitsForCode = 32;

inline void EnsureCodeBits(FaxDecoder& d, BitReader& r) {
  if (r.bits < kMinBitsForCode) Refill(d, r);
}

// The coding list of the row being decoded. Push refuses the element that
// would leave no room for the three terminator words.
struct CodingRow {
  uint16_t* list;
  uint32_t stored = 0;

  bool Push(uint16_t position) {
    if (stored >= kMaxRowElements) return false;
    list[stored++] = position;
    return true;
  }
  bool empty() const { return stored == 0; }
};

enum class RunEnd : uint8_t { kTerminated, kEol, kNoCode };

// Decodes one run of the given colour: make-up codes until a terminating
// code, each value subtracted from a0 as it comes (16-bit, wrapping: a run
// longer than the rest of the row is not caught here; EmitRunRow cuts the row
// where its elements go out of order). On kEol or kNoCode the code is not
// consumed, and make-up lengths already subtracted stay subtracted. Every
// code read is added to `codes`, except, when kCountTerminating is false, the
// terminating one: a caller that stores an element per terminated run counts
// those from its list instead.
template <bool kBlack, bool kCountTerminating = true>
inline RunEnd DecodeRun(FaxDecoder& d, BitReader& r, uint16_t& a0, uint64_t& codes) {
  for (;;) {
    // A run code needs no more bits than the table index (an EOL's start is
    // told from its first nine zeros), so the refills here come further apart.
    if (r.bits < kBlackIndexBits) Refill(d, r);
    const uint16_t entry = kBlack ? kBlackRunTable[Peek(r, kBlackIndexBits)] : kWhiteRunTable[Peek(r, kWhiteIndexBits)];
    const unsigned length = EntryLength(entry);
    if (length == 0) return entry == kEolStart ? RunEnd::kEol : RunEnd::kNoCode;
    Consume(r, length);
    const unsigned run = EntryValue(entry);
    a0 = static_cast<uint16_t>(a0 - run);
    if (run < 64) {
      if constexpr (kCountTerminating) ++codes;
      return RunEnd::kTerminated;
    }
    ++codes;
  }
}

// Bits a decoder looked at to find that a run code is missing: eight zeros
// and the one behind them.
inline constexpr unsigned kNoCodeBitsLooked = kNoCodeZeros + 1;

// Ends the page with `fault`, met at the reader's position after looking at
// `looked` more bits, in a row that began (behind any EOLs in front of it) at
// stream bit `clean_point`. A fault in a row that stored nothing, where only
// zero bits are left from the clean point on, is the clean end of the data
// (fill or padding after the last row); a code that could only be read with
// bits past the end means the data was cut inside the row. The reader and
// the row are taken by value: the compiler may keep this out of line, and a
// reference would take the decoder's locals out of their registers.
inline void EndPage(FaxDecoder& d, const BitReader r, DecodeFault fault, unsigned looked, const CodingRow row,
                    uint64_t clean_point) {
  if (row.empty() && OnlyZerosFrom(d, clean_point)) {
    fault = DecodeFault::kDataEnd;
  } else if ((fault == DecodeFault::kInvalidCode || fault == DecodeFault::kExtension) &&
             NeedsBitsPastEnd(d, r, looked)) {
    fault = DecodeFault::kDataTruncated;
  }
  SetFault(d, fault);
}

// FinishEol found the data ending inside an EOL that began at `eol_start`.
// Its zeros run to the end, so when the EOL began at the clean point of an
// empty row nothing but fill is left.
inline void EndPageInEol(FaxDecoder& d, const CodingRow row, uint64_t eol_start, uint64_t clean_point) {
  const bool clean = row.empty() && (eol_start == clean_point || OnlyZerosFrom(d, clean_point));
  SetFault(d, clean ? DecodeFault::kDataEnd : DecodeFault::kDataTruncated);
}

// Where completed rows go: the room left in the RowBuffer, and the free-word
// count the stop test uses (32766 at the start of every call).
struct RowSink {
  std::span<uint16_t> room;
  std::size_t used = 0;
  int32_t free_words = static_cast<int32_t>(kRowBufferFreeWords);
};

// Completes the row held in d.coding: refuses it when its codes used bits
// past the end of the data, converts it into the next RunRow, and makes it
// the reference row. Returns false (page ended) when the row is not emitted.
inline bool CompleteRow(FaxDecoder& d, const BitReader& r, const CodingRow& row, uint64_t clean_point,
                        RowSink& sink) {
  if (PastEnd(d, r)) {
    EndPage(d, r, DecodeFault::kDataTruncated, 0, row, clean_point);
    return false;
  }
  const int32_t runs = EmitRunRow(d.coding.span(), row.stored, d.width, sink.room.subspan(sink.used));
  if (runs == kRunRowTooLong) {
    SetFault(d, DecodeFault::kRowBufferFull);
    return false;
  }
  const std::size_t words = static_cast<std::size_t>(runs) + kRunRowHeaderWords;
  sink.used += words;
  sink.free_words -= static_cast<int32_t>(words);
  swap(d.reference, d.coding);
  d.reference_valid = row.stored + static_cast<uint32_t>(kListTerminatorWords);
  return true;
}

// The stop test after a completed row: no rows left, or not enough free
// words for another row of this width.
inline bool StopAfterRow(const FaxDecoder& d, uint16_t rows_left, const RowSink& sink) {
  return rows_left == 0 || static_cast<int32_t>(d.width) >= sink.free_words;
}

// How a row decoder's row ended. kEofb comes from the two-dimensional rows
// only, kTwoDimensional from the T.4 rows only (the next row is tagged
// two-dimensional and goes to DecodeRows2D).
enum class RowEnd : uint8_t { kComplete, kEofb, kTwoDimensional, kFault };

// The one row driver. It keeps the reader and the code count in locals for
// the whole call and stores them back on every way out. Before each row it
// lets the input move on (RefillInput) and ends the page cleanly when no data
// bit is left; then `decode_row(d, r, codes, row, clean_point)` decodes one row
// into d.coding, and the driver completes it into the RowBuffer until the
// rows asked for are done or no room is left for another row.
// kT4Rows: the T.4 rows, which may hand a row to DecodeRows2D but meet no
// EOFB; otherwise the two-dimensional rows, which never hand one on.
template <bool kT4Rows, typename DecodeRowFn>
inline uint16_t DriveRows(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted,
                          DecodeRowFn decode_row) {
  if (d.ended) return 0;
  BitReader r = d.reader;
  uint64_t codes = d.codes;
  RowSink sink{row_buffer};
  uint16_t rows_left = rows_wanted;  // 0 asks for rows until the RowBuffer is full

  for (;;) {
    OnLocalReader(d, r, RefillInput);
    Refill(d, r);
    if (AtEnd(d, r)) {
      SetFault(d, DecodeFault::kDataEnd);
      break;
    }
    uint64_t clean_point = StreamBit(d, r);
    CodingRow row{d.coding.data()};
    const RowEnd end = decode_row(d, r, codes, row, clean_point);
    if (end == RowEnd::kFault) break;
    if (kT4Rows && end == RowEnd::kTwoDimensional) {
      // DecodeRows2D takes the reader from the decoder and stores it back.
      d.reader = r;
      d.codes = codes;
      d.tag_word = kTagOneDimensional;
      rows_left = static_cast<uint16_t>(rows_left - DecodeRows2D(d, row_buffer.subspan(sink.used), 1));
      return static_cast<uint16_t>(rows_wanted - rows_left);
    }
    if (!kT4Rows && end == RowEnd::kEofb) {
      // A row in progress ends with the block; an empty one is not a row.
      // Either way the next block starts from an all-white reference.
      bool emitted = false;
      if (!row.empty()) {
        if (!row.Push(0)) {
          SetFault(d, DecodeFault::kListFull);
          break;
        }
        if (!CompleteRow(d, r, row, clean_point, sink)) break;
        emitted = true;
      }
      SetAllWhiteRow(d.reference.span());
      d.reference_valid = kListTerminatorWords;
      if (!emitted) continue;
    } else if (!CompleteRow(d, r, row, clean_point, sink)) {
      break;
    }
    --rows_left;
    if (StopAfterRow(d, rows_left, sink)) break;
  }

  d.reader = r;
  d.codes = codes;
  return static_cast<uint16_t>(rows_wanted - rows_left);
}

}  // namespace fax::row_decoding

#endif  // FAXCODEC_DECODE_ROW_DECODING_H
