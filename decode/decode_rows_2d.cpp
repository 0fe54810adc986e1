// SPDX-License-Identifier: MIT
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
// left in the RowBuffer; each of these ends the page with its fault.
#include <bit>
#include <cstdint>
#include <span>

#include "core/decode_tables.h"
#include "core/run_pair_table.h"
#include "decode/decode_rows.h"
#include "decode/row_decoding.h"

namespace fax {
namespace {

using namespace row_decoding;

enum class UncompressedEnd : uint8_t { kExit, kComplete, kFault };

// What one mode code did to the row: it goes on, or it ended it.
enum class Step : uint8_t { kNext, kComplete, kEofb, kFault };

// The mode handlers below are forced inline into DecodeRow: they take the
// reader, the code count, the row and the positions a0 and b by reference,
// and once inlined these stay the caller's locals in registers (a handler
// left out of line would take their addresses and move them to memory).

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
        SetRowFault(d, DecodeFault::kListFull);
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
          SetRowFault(d, DecodeFault::kListFull);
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
        SetRowFault(d, DecodeFault::kListFull);
        return UncompressedEnd::kFault;
      }
      Consume(r, 1);
      ++codes;
      if (++count == a0) return UncompressedEnd::kComplete;
    }
  }
}

[[gnu::always_inline]] inline Step Fail(FaxDecoder& d, const BitReader& r, DecodeFault f, unsigned looked, const CodingRow& row,
                          uint64_t clean_point) {
  EndPage(d, r, f, looked, row, clean_point);
  return Step::kFault;
}

[[gnu::always_inline]] inline Step ListFull(FaxDecoder& d) {
  SetRowFault(d, DecodeFault::kListFull);
  return Step::kFault;
}

// A run of V0 codes (1 bits) copies as many reference elements, one per
// code, up to and including a 0 (the row is then complete). Taken a run at a
// time, so the mode is told once per run rather than once per code. Entered
// only with a 1 bit next, b inside the reference row and room in the list.
// The reference row always ends in a 0 in front of its valid end (its
// terminator words), so a run that starts inside it meets that 0 before it
// could read past it; the run is cut where the coding list would run out.
[[gnu::always_inline]] inline Step TakeV0Run(BitReader& r, uint64_t& codes, CodingRow& row, uint16_t& a0, uint32_t& b,
                               const uint16_t* ref, uint32_t ref_valid) {
  // The ones among the valid bits (at least one of them, so the marker bit
  // exists): the marker just past them stops the count, which is then at
  // most 63, since Consume shifts by fewer than 64.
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
  return a1 == 0 ? Step::kComplete : Step::kNext;
}

// V0, VRk, VLk: a1 is b1 moved right by the code's offset (count-down:
// minus), wrapping.
[[gnu::always_inline]] inline Step TakeVertical(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint16_t& a0,
                                  uint32_t& b, const uint16_t* ref, uint32_t ref_valid, const ModeCode& m, uint64_t clean_point) {
  if (b >= ref_valid) return Fail(d, r, DecodeFault::kReferenceOverrun, 0, row, clean_point);
  Consume(r, m.length);
  ++codes;
  const uint16_t b1 = ref[b];
  const uint16_t a1 = static_cast<uint16_t>(b1 - m.offset);
  if (m.offset == 0) {
    ++b;
    if (!row.Push(a1)) return ListFull(d);
    a0 = a1;
    return a0 == 0 ? Step::kComplete : Step::kNext;
  }
  if (m.offset > 0) {
    ++b;
    if (a1 == 0) return Step::kComplete;
    b = AdvancePast(ref, ref_valid, b, a1);
    if (!row.Push(a1)) return ListFull(d);
    a0 = a1;
    return Step::kNext;
  }
  if (a1 == 0) return Step::kComplete;
  // a1 is left of b1, so the next b1 (other colour) may be the element
  // before b1 when that lies right of a1; else it is the one after b1. An
  // element at a1 itself is not right of it.
  b = b == 0 ? 1 : b - 1;
  if (ref[b] >= a1) b += 2;
  if (!row.Push(a1)) return ListFull(d);
  a0 = a1;
  return Step::kNext;
}

// One vertical code of a run taken from kVerticalRuns, as TakeVertical
// takes it; entered with b inside the reference row and room in the list.
// Nearly always the next b1 is the element after b1, whatever the offset:
// VRk moves a1 right of b1 but seldom as far as b2, VLk moves it left but
// seldom past the element before b1. Both are told from the two neighbours
// of b1 without a branch on the offset, and only when one of them holds
// does the cursor go the way TakeVertical takes it. True when the row is
// complete.
[[gnu::always_inline]] inline bool ApplyVertical(CodingRow& row, uint16_t& a0, uint32_t& b, const uint16_t* ref,
                                                 uint32_t ref_valid, int offset) {
  const uint16_t a1 = static_cast<uint16_t>(ref[b] - offset);
  if (a1 == 0) [[unlikely]] {
    // The right edge: V0 stores it, VRk does not (VLk cannot reach it).
    if (offset == 0) row.list[row.stored++] = 0;
    a0 = 0;
    return true;
  }
  row.list[row.stored++] = a1;
  a0 = a1;
  const uint32_t next = b + 1;
  // The element after b1 (or, at the end of the valid ones, the last, a 0
  // terminator word), and the one before it (for b1 the first element: the
  // one after it, where TakeVertical looks then).
  const uint16_t after = ref[next < ref_valid ? next : b];
  const uint16_t before = ref[b == 0 ? 1 : b - 1];
  const bool right = (offset > 0) & (after >= a1);
  const bool left = (offset < 0) & ((b == 0) ? (before >= a1) : (before < a1));
  if (!(right | left)) [[likely]] {
    b = next;
    return false;
  }
  if (right) {
    b = AdvancePast(ref, ref_valid, next, a1);
  } else {
    b = b == 0 ? 3 : b - 1;
  }
  return false;
}

// A run of vertical and pass codes from kVerticalRuns (entry `e`, count
// n >= 1), entered with b1 and b2 inside the reference row and room in the
// list for all of them. A code that would find its b1 (or for pass its b2)
// past the reference row is left with the rest for the code-by-code path,
// which meets it with its fault. Pass is taken as TakePass takes it.
[[gnu::always_inline]] inline Step TakeVerticalRun(BitReader& r, uint64_t& codes, CodingRow& row, uint16_t& a0,
                                                   uint32_t& b, const uint16_t* ref, uint32_t ref_valid, uint32_t e,
                                                   unsigned n) {
  unsigned i = 0;
  do {
    if (VerticalRunField(e, i) == kPassInRun) {
      if (b + 1 >= ref_valid) break;  // i >= 1 here
      a0 = ref[b + 1];
      b += 2;
      if (a0 == 0) {
        Consume(r, VerticalRunEnd(e, i));
        codes += i + 1;
        return Step::kComplete;
      }
    } else if (ApplyVertical(row, a0, b, ref, ref_valid, VerticalRunOffset(e, i))) {
      Consume(r, VerticalRunEnd(e, i));
      codes += i + 1;
      return Step::kComplete;
    }
    ++i;
  } while (i < n && b < ref_valid);
  Consume(r, VerticalRunEnd(e, i - 1));
  codes += i;
  return Step::kNext;
}

// Pass: a0 moves under b2, and the cursor past it.
[[gnu::always_inline]] inline Step TakePass(FaxDecoder& d, BitReader& r, uint64_t& codes, const CodingRow& row, uint16_t& a0,
                              uint32_t& b, const uint16_t* ref, uint32_t ref_valid, const ModeCode& m, uint64_t clean_point) {
  if (b + 1 >= ref_valid) return Fail(d, r, DecodeFault::kReferenceOverrun, 0, row, clean_point);
  Consume(r, m.length);
  ++codes;
  a0 = ref[b + 1];  // b2
  b += 2;
  return a0 == 0 ? Step::kComplete : Step::kNext;
}

// Horizontal: the runs a0a1 and a1a2, of a0's colour and then the other.
// An EOL inside a run may move the row's clean point on.
[[gnu::always_inline]] inline Step TakeHorizontal(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint16_t& a0,
                                    uint32_t& b, const uint16_t* ref, uint32_t ref_valid, const ModeCode& m,
                                    uint64_t& clean_point) {
  Consume(r, m.length);
  ++codes;
  const bool black = (b & 1) != 0;
  {
    // Two terminating codes within the next 12 bits are taken in one
    // look-up when both elements fit the list; any other pair goes code by
    // code below.
    if (r.bits < kRunPairIndexBits) Refill(d, r);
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
      if (a0 == 0) return Step::kComplete;
      b = AdvancePast(ref, ref_valid, b, a0);
      return Step::kNext;
    }
  }
  RunEnd end = black ? DecodeRun<true>(d, r, a0, codes) : DecodeRun<false>(d, r, a0, codes);
  if (end == RunEnd::kTerminated) {
    if (!row.Push(a0)) return ListFull(d);
    // The second run is always read, even when the first reached the right
    // edge (it is then normally a run of 0).
    end = black ? DecodeRun<false>(d, r, a0, codes) : DecodeRun<true>(d, r, a0, codes);
    if (end == RunEnd::kTerminated) {
      if (!row.Push(a0)) return ListFull(d);
      if (a0 == 0) return Step::kComplete;
      b = AdvancePast(ref, ref_valid, b, a0);
      return Step::kNext;
    }
  }
  if (end == RunEnd::kNoCode) return Fail(d, r, DecodeFault::kInvalidCode, kNoCodeBitsLooked, row, clean_point);
  // An EOL inside a run. In front of the row it is skipped (a0, the cursor
  // and any make-up length already subtracted stay as they are); inside the
  // row it ends the row early, the last run reaching the right edge. For
  // T.4 two-dimensional streams FinishEol leaves the tag it reads for the
  // next row.
  const uint64_t eol_start = StreamBit(d, r);
  if (!OnLocalReader(d, r, FinishEol)) {
    EndPageInEol(d, row, eol_start, clean_point);
    return Step::kFault;
  }
  ++codes;
  // T.6 has no EOLs: one in a Group 4 row (in front of it too) is damage.
  const bool group4 = !IsGroup3(d.format);
  if (row.empty()) {
    // Skipped as an EOL in front of the row, as the classic rows take it;
    // but it came after a horizontal mode code (and perhaps a make-up code,
    // whose length stays taken): no row is coded so. Counted.
    if (row.damage == DamageKind::kNone) row.damage = group4 ? DamageKind::kUnexpectedEol : DamageKind::kInvalidCode;
    clean_point = StreamBit(d, r);
    return Step::kNext;
  }
  row.damage = group4 ? DamageKind::kUnexpectedEol : EarlyEndDamage(row, d.width, DamageKind::kPrematureEol);
  row.ended_by_eol = true;
  if (!row.Push(0)) return ListFull(d);
  return Step::kComplete;
}

// Seven zeros can only begin an EOFB here; a lone EOL, fill, or the zeros
// read past the end of the data are invalid. Zero padding in front of a row
// may run on beyond the bytes held: when it lasts to the end of the data,
// that is the clean end of the page.
[[gnu::always_inline]] inline Step TakeZeros(FaxDecoder& d, BitReader& r, uint64_t& codes, const CodingRow& row,
                               uint64_t clean_point) {
  EnsureCodeBits(d, r);
  if (Peek(r, kEofbLength) != kEofbBits) {
    if (row.empty() && Peek(r, kEofbLength) == 0 && OnLocalReader(d, r, SkipZeros)) {
      SetRowFault(d, DecodeFault::kDataEnd);
      return Step::kFault;
    }
    return Fail(d, r, DecodeFault::kInvalidCode, kEofbLength, row, clean_point);
  }
  Consume(r, kEofbLength);
  ++codes;
  // The next block starts on the next byte boundary of the stream.
  Consume(r, static_cast<unsigned>((8 - StreamBit(d, r) % 8) % 8));
  return Step::kEofb;
}

// The extension code: only uncompressed mode is known.
[[gnu::always_inline]] inline Step TakeExtension(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint16_t& a0,
                                   uint32_t& b, const uint16_t* ref, uint32_t ref_valid, uint64_t clean_point) {
  if (Peek(r, kUncompressedEntryLength) != kUncompressedEntryBits)
    return Fail(d, r, DecodeFault::kExtension, kUncompressedEntryLength, row, clean_point);
  Consume(r, kUncompressedEntryLength);
  ++codes;
  switch (DecodeUncompressed(d, r, codes, row, a0, b, ref, ref_valid, clean_point)) {
    case UncompressedEnd::kExit:
      return Step::kNext;
    case UncompressedEnd::kComplete:
      return Step::kComplete;
    case UncompressedEnd::kFault:
      return Step::kFault;
  }
  return Step::kFault;
}

// Decodes one row into d.coding. `clean_point` is the stream bit where the
// row began; an EOL met in front of the row moves it on. The state is the
// caller's locals, taken by reference (see OnRowLocals).
[[gnu::always_inline]] inline RowEnd DecodeRowOnLocals(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                       uint64_t& clean_point) {
  const uint16_t* ref = d.reference.data();
  const uint32_t ref_valid = d.reference_valid;
  uint16_t a0 = d.width;
  uint32_t b = 0;

  for (;;) {
    // What is told here needs at most a mode code and an extension's three
    // bits; an EOFB's 24 bits are made sure of where seven zeros are met.
    if (r.bits < kUncompressedEntryLength) Refill(d, r);
    static_assert(kVerticalRunIndexBits <= kUncompressedEntryLength);
    Step step;
    const uint32_t run = kVerticalRuns[Peek(r, kVerticalRunIndexBits)];
    const unsigned n = VerticalRunCount(run);
    if (n != 0 && b + 1 < ref_valid && row.stored + n <= kMaxRowElements) [[likely]] {
      step = TakeVerticalRun(r, codes, row, a0, b, ref, ref_valid, run, n);
    } else if ((r.acc >> 63) && b < ref_valid && row.stored < kMaxRowElements) {
      step = TakeV0Run(r, codes, row, a0, b, ref, ref_valid);
    } else {
      // A code with no reference element or no room left is met here one at
      // a time, with its fault. The vertical modes are told before the
      // others, so that the common case is one compare rather than a jump
      // through a table.
      const ModeCode& m = kModeCodes[Peek(r, kModeIndexBits)];
      if (m.mode == Mode::kVertical) [[likely]] {
        step = TakeVertical(d, r, codes, row, a0, b, ref, ref_valid, m, clean_point);
      } else {
        switch (m.mode) {
          case Mode::kPass:
            step = TakePass(d, r, codes, row, a0, b, ref, ref_valid, m, clean_point);
            break;
          case Mode::kHorizontal:
            step = TakeHorizontal(d, r, codes, row, a0, b, ref, ref_valid, m, clean_point);
            break;
          case Mode::kExtension:
            step = TakeExtension(d, r, codes, row, a0, b, ref, ref_valid, clean_point);
            break;
          case Mode::kZeros:
            step = TakeZeros(d, r, codes, row, clean_point);
            break;
          case Mode::kVertical:  // told above
          case Mode::kUnassigned:
          default:
            step = Fail(d, r, DecodeFault::kInvalidCode, kModeIndexBits, row, clean_point);
            break;
        }
      }
    }
    if (step == Step::kNext) [[likely]]
      continue;
    switch (step) {
      case Step::kComplete:
        return RowEnd::kComplete;
      case Step::kEofb:
        return RowEnd::kEofb;
      case Step::kFault:
      case Step::kNext:
        break;
    }
    return RowEnd::kFault;
  }
}

// The out-of-line row decoder, on locals of its own (OnRowLocals).
inline RowEnd DecodeRow(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row, uint64_t& clean_point) {
  return OnRowLocals<DecodeRowOnLocals>(d, r, codes, row, clean_point);
}

}  // namespace

namespace row_decoding {

DecodedRow DecodeTrialRow2D(FaxDecoder& d, BitReader& r, uint64_t& codes, uint64_t clean_point) {
  Refill(d, r);
  if (AtEnd(d, r)) {
    SetRowFault(d, DecodeFault::kDataEnd);
    return {};
  }
  CodingRow row{d.coding.data()};
  const RowEnd end = DecodeRow(d, r, codes, row, clean_point);
  return {end, row.stored, row.damage, row.ended_by_eol, clean_point};
}

}  // namespace row_decoding

uint16_t DecodeRows2D(FaxDecoder& d, std::span<uint16_t> row_buffer, uint16_t rows_wanted) {
  RowSink sink{row_buffer};
  return DriveRows<false>(d, sink, rows_wanted, [](FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                   uint64_t& clean_point) {
    return DecodeRow(d, r, codes, row, clean_point);
  });
}

uint16_t DecodePixelRows2D(FaxDecoder& d, PixelRows& out, uint16_t rows_wanted) {
  PixelSink sink{out};
  return DriveRows<false>(d, sink, rows_wanted, [](FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                                   uint64_t& clean_point) {
    return DecodeRow(d, r, codes, row, clean_point);
  });
}

}  // namespace fax
