// DecodeRows2D: rows coded in the two-dimensional modes of T.4 and T.6.
//
// Positions count down from the width: a0 = width is the imaginary element in
// front of the first pixel, 0 the right edge. "Right of" means smaller.
//
//     reference line  ... [b1 .......... b2] ...        (d.reference, cursor b -> b1)
//     coding line       a0 ...... a1 ....... a2         (d.coding, stored elements)
//
// The reference cursor b indexes the candidate b1. Its parity is the colour
// of a0: even means a0 is white (b1 turns the reference line white to black),
// odd that a0 is black. "Advancing past a" moves b on by two elements while
// the element there is not right of a, which keeps the parity.
//
// Modes: V0/VRk/VLk put a1 at b1, k right of it, or k left of it; pass moves
// a0 under b2; horizontal codes the runs a0a1 and a1a2 with the run tables;
// the extension 0000001111 enters uncompressed mode; EOFB (two EOLs) ends a
// T.6 block, after which the reference is all white again and the next block
// starts on the next byte boundary.
//
// Nothing about a malformed row is trusted: positions wrap modulo 65536 as
// they come (EmitRunRow cuts the RunRow where the elements go out of order),
// but the cursor never reads at or past d.reference_valid, the coding list
// never takes more than kMaxRowElements, and the RunRow must fit the room
// left in the RowBuffer; each of these ends the page through the error flag.
#include <bit>
#include <cstdint>
#include <span>

#include "core/run_pair_table.h"
#include "decode/decode_rows.h"
#include "decode/row_decoding.h"

namespace fax {
namespace {

using namespace row_decoding;

enum class RowEnd : uint8_t { kComplete, kEofb, kFault };
enum class UncompressedEnd : uint8_t { kExit, kComplete, kFault };

inline uint32_t AdvancePast(const uint16_t* ref, uint32_t ref_valid, uint32_t b, uint16_t a) {
  while (b < ref_valid && ref[b] >= a) b += 2;
  return b;
}

// Uncompressed mode (T.4 Annex A), entered after its extension code. The
// pixels are sent one bit each (0 white, 1 black), five white pixels as
// 000001, and 0000001T leaves the mode with T the colour of the next run.
//
// We follow the pixels as they stand: a changing element is stored exactly
// where the colour of the pixels changes, starting from the colour of a0, so
// a first pixel of the other colour stores a change at a0 itself, and an exit
// whose T is the colour of the last pixels stores none. A change back at the
// position of the last stored element cancels it instead (the colour did not
// change there). On exit the reference cursor restarts at the parity of T
// and advances past a0, so its parity is again the colour of a0. Pixels past
// the right edge are an invalid code.
inline UncompressedEnd DecodeUncompressed(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                          uint16_t& a0, uint32_t& b, const uint16_t* ref, uint32_t ref_valid,
                                          uint64_t clean_point) {
  bool black = (b & 1) != 0;  // colour of the pixels being counted
  uint32_t count = 0;         // pixels of that colour from a0 on; always < a0
  const auto change = [&]() -> bool {
    a0 = static_cast<uint16_t>(a0 - count);
    count = 0;
    black = !black;
    if (!row.empty() && row.list[row.stored - 1] == a0) {
      --row.stored;
      return true;
    }
    return row.Push(a0);
  };
  for (;;) {
    EnsureCodeBits(d, r);
    if (PastEnd(d, r)) {
      EndPage(d, r, DecodeFault::kDataTruncated, 0, row, clean_point);
      return UncompressedEnd::kFault;
    }
    const uint32_t top = Peek(r, 8);
    if ((top >> (8 - kFiveWhiteLength)) == kFiveWhiteBits) {
      if (black && !change()) {
        SetFault(d, DecodeFault::kListFull);
        return UncompressedEnd::kFault;
      }
      if (a0 - count < 5) {
        EndPage(d, r, DecodeFault::kInvalidCode, kFiveWhiteLength, row, clean_point);
        return UncompressedEnd::kFault;
      }
      Consume(r, kFiveWhiteLength);
      ++codes;
      count += 5;
      if (count == a0) return UncompressedEnd::kComplete;
    } else if ((top >> (8 - kExitLength)) == kExitBits) {
      const bool next_black = (top & 1) != 0;
      Consume(r, kExitLength + 1);
      ++codes;
      if (next_black != black) {
        if (!change()) {
          SetFault(d, DecodeFault::kListFull);
          return UncompressedEnd::kFault;
        }
      } else {
        a0 = static_cast<uint16_t>(a0 - count);
      }
      b = AdvancePast(ref, ref_valid, next_black ? 1 : 0, a0);
      return UncompressedEnd::kExit;
    } else {
      const bool pixel_black = (top >> 7) != 0;
      if (pixel_black != black && !change()) {
        SetFault(d, DecodeFault::kListFull);
        return UncompressedEnd::kFault;
      }
      Consume(r, 1);
      ++codes;
      if (++count == a0) return UncompressedEnd::kComplete;
    }
  }
}

// Decodes one row into d.coding. `clean_point` is the stream bit where the
// row began; an EOL met in front of the row moves it on.
inline RowEnd DecodeRow(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint64_t& clean_point) {
  const uint16_t* ref = d.reference.data();
  const uint32_t ref_valid = d.reference_valid;
  uint16_t a0 = d.width;
  uint32_t b = 0;

  const auto fault = [&](DecodeFault f, unsigned looked) {
    EndPage(d, r, f, looked, row, clean_point);
    return RowEnd::kFault;
  };
  const auto list_full = [&]() {
    SetFault(d, DecodeFault::kListFull);
    return RowEnd::kFault;
  };

  for (;;) {
    // What is told here needs at most a mode code and an extension's three
    // bits; an EOFB's 24 bits are made sure of where seven zeros are met.
    if (r.bits < kUncompressedEntryLength) Fill(d, r);
    // A run of V0 codes (1 bits) copies as many reference elements, one per
    // code, up to and including a 0 (the row is then complete). Taken a run
    // at a time, so the mode is told once per run rather than once per code.
    // The reference row always ends in a 0 in front of reference_valid (its
    // terminator words), so a run that starts inside it meets that 0 before
    // it could read past it; the run is cut where the coding list would run
    // out. A code with no reference element or no room left is met one at a
    // time below, with its fault.
    if ((r.acc >> 63) && b < ref_valid && row.stored < kMaxRowElements) {
      // The ones among the valid bits (at least one of them, so the marker
      // bit exists): the marker just past them stops the count, which is
      // then at most 63, since Consume shifts by fewer than 64.
      uint32_t k = static_cast<uint32_t>(std::countl_zero(~r.acc | (uint64_t{1} << (64 - r.bits))));
      const uint32_t room = static_cast<uint32_t>(kMaxRowElements - row.stored);
      k = k < room ? k : room;
      uint16_t* out = row.list + row.stored;
      const uint16_t* in = ref + b;
      uint32_t i = 0;
      uint16_t a1;
      do {
        a1 = in[i];
        out[i++] = a1;
      } while (a1 != 0 && i < k);
      Consume(r, i);
      codes += i;
      row.stored += i;
      b += i;
      a0 = a1;
      if (a1 == 0) return RowEnd::kComplete;
      continue;
    }
    const ModeCode& m = kModeCodes[Peek(r, kModeIndexBits)];
    // The vertical modes are told before the others, so that the common
    // case is one compare rather than a jump through a table.
    if (m.mode == Mode::kVertical) [[likely]] {
      if (b >= ref_valid) return fault(DecodeFault::kReferenceOverrun, 0);
      Consume(r, m.length);
      ++codes;
      const uint16_t b1 = ref[b];
      // a1 = b1 moved right by `offset` pixels (count-down: minus), wrapping.
      const uint16_t a1 = static_cast<uint16_t>(b1 - m.offset);
      if (m.offset == 0) {
        ++b;
        if (!row.Push(a1)) return list_full();
        a0 = a1;
        if (a0 == 0) return RowEnd::kComplete;
      } else if (m.offset > 0) {
        ++b;
        if (a1 == 0) return RowEnd::kComplete;
        b = AdvancePast(ref, ref_valid, b, a1);
        if (!row.Push(a1)) return list_full();
        a0 = a1;
      } else {
        if (a1 == 0) return RowEnd::kComplete;
        // a1 is left of b1, so the next b1 (other colour) may be the
        // element before b1 when that lies right of a1; else it is the one
        // after b1. An element at a1 itself is not right of it.
        b = b == 0 ? 1 : b - 1;
        if (ref[b] >= a1) b += 2;
        if (!row.Push(a1)) return list_full();
        a0 = a1;
      }
      continue;
    }
    switch (m.mode) {
      case Mode::kVertical:
        break;  // told above

      case Mode::kPass: {
        if (b + 1 >= ref_valid) return fault(DecodeFault::kReferenceOverrun, 0);
        Consume(r, m.length);
        ++codes;
        a0 = ref[b + 1];  // b2
        b += 2;
        if (a0 == 0) return RowEnd::kComplete;
        break;
      }

      case Mode::kHorizontal: {
        Consume(r, m.length);
        ++codes;
        const bool black = (b & 1) != 0;
        {
          // Two terminating codes within the next 12 bits are taken in one
          // look-up when both elements fit the list; any other pair goes
          // code by code below.
          if (r.bits < kRunPairIndexBits) Fill(d, r);
          const uint32_t index = Peek(r, kRunPairIndexBits);
          const uint32_t pair = black ? kBlackWhitePairTable[index] : kRunPairTable[index];
          if (pair != 0 && row.stored + 2 <= kMaxRowElements) {
            Consume(r, PairLength(pair));
            codes += 2;
            a0 = static_cast<uint16_t>(a0 - PairFirstRun(pair));
            row.list[row.stored] = a0;
            a0 = static_cast<uint16_t>(a0 - PairSecondRun(pair));
            row.list[row.stored + 1] = a0;
            row.stored += 2;
            if (a0 == 0) return RowEnd::kComplete;
            b = AdvancePast(ref, ref_valid, b, a0);
            break;
          }
        }
        RunEnd end = black ? DecodeRun<true>(d, r, a0, codes) : DecodeRun<false>(d, r, a0, codes);
        if (end == RunEnd::kTerminated) {
          if (!row.Push(a0)) return list_full();
          // The second run is always read, even when the first reached the
          // right edge (it is then normally a run of 0).
          end = black ? DecodeRun<false>(d, r, a0, codes) : DecodeRun<true>(d, r, a0, codes);
          if (end == RunEnd::kTerminated) {
            if (!row.Push(a0)) return list_full();
            if (a0 == 0) return RowEnd::kComplete;
            b = AdvancePast(ref, ref_valid, b, a0);
            break;
          }
        }
        if (end == RunEnd::kNoCode) return fault(DecodeFault::kInvalidCode, kNoCodeBitsLooked);
        // An EOL inside a run. In front of the row it is skipped (a0, the
        // cursor and any make-up length already subtracted stay as they are);
        // inside the row it ends the row early, the last run reaching the
        // right edge. For T.4 two-dimensional streams FinishEol leaves the
        // tag it reads for the next row.
        const uint64_t eol_start = StreamBit(d, r);
        if (!FinishEolLocal(d, r)) {
          EndPageInEol(d, row, eol_start, clean_point);
          return RowEnd::kFault;
        }
        ++codes;
        if (row.empty()) {
          clean_point = StreamBit(d, r);
          break;
        }
        if (!row.Push(0)) return list_full();
        return RowEnd::kComplete;
      }

      case Mode::kExtension: {
        if (Peek(r, kUncompressedEntryLength) != kUncompressedEntryBits)
          return fault(DecodeFault::kExtension, kUncompressedEntryLength);
        Consume(r, kUncompressedEntryLength);
        ++codes;
        switch (DecodeUncompressed(d, r, codes, row, a0, b, ref, ref_valid, clean_point)) {
          case UncompressedEnd::kExit:
            break;
          case UncompressedEnd::kComplete:
            return RowEnd::kComplete;
          case UncompressedEnd::kFault:
            return RowEnd::kFault;
        }
        break;
      }

      case Mode::kZeros: {
        // Seven zeros can only begin an EOFB here; a lone EOL, fill, or the
        // zeros read past the end of the data are invalid. Zero padding in
        // front of a row may run on beyond the bytes held: when it lasts to
        // the end of the data, that is the clean end of the page.
        EnsureCodeBits(d, r);
        if (Peek(r, kEofbLength) != kEofbBits) {
          if (row.empty() && Peek(r, kEofbLength) == 0 && SkipZerosLocal(d, r)) {
            SetFault(d, DecodeFault::kDataEnd);
            return RowEnd::kFault;
          }
          return fault(DecodeFault::kInvalidCode, kEofbLength);
        }
        Consume(r, kEofbLength);
        ++codes;
        // The next block starts on the next byte boundary of the stream.
        Consume(r, static_cast<unsigned>((8 - StreamBit(d, r) % 8) % 8));
        return RowEnd::kEofb;
      }

      case Mode::kUnassigned:
        return fault(DecodeFault::kInvalidCode, kModeIndexBits);
    }
  }
}

}  // namespace

uint16_t DecodeRows2D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted) {
  if (d.error) return 0;
  BitReader r = d.reader;
  uint64_t codes = d.codes;
  RowSink sink{row_buffer};
  uint16_t rows_left = rows_wanted;  // 0 asks for rows until the RowBuffer is full

  for (;;) {
    RefillInputLocal(d, r);
    if (AtEnd(d, r)) {
      SetFault(d, DecodeFault::kDataEnd);
      break;
    }
    uint64_t clean_point = StreamBit(d, r);
    CodingRow row{d.coding.data()};
    const RowEnd end = DecodeRow(d, r, codes, row, clean_point);
    if (end == RowEnd::kFault) break;

    if (end == RowEnd::kEofb) {
      // A row in progress ends with the block; an empty one is not a row.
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

}  // namespace fax
