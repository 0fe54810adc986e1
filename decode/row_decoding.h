// SPDX-License-Identifier: MIT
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

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "core/change_list.h"
#include "core/code_lists.h"
#include "core/decode_tables.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"

namespace fax::row_decoding {

inline constexpr unsigned kMinBitsForCode = 32;
// The zeros an EOL starts with (fill may add more in front).
inline constexpr unsigned kEolZeros = 11;

inline void EnsureCodeBits(FaxDecoder& d, BitReader& r) {
  if (r.bits < kMinBitsForCode) Refill(d, r);
}

// The coding list of the row being decoded. Push refuses the element that
// would leave no room for the three terminator words.
struct CodingRow {
  uint16_t* list;
  uint32_t stored = 0;
  DamageKind damage = DamageKind::kNone;  // what was wrong with a row that still completes
  bool ended_by_eol = false;              // an EOL (already consumed) ended the row early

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
// the row are taken by value, so a reference cannot take the decoder's
// locals out of their registers, and it is kept out of line: once per page,
// it would only crowd the registers of the 2-D mode handlers inlined around
// it (0.3% more instructions on 2-D pages when inlined).
[[gnu::noinline]] inline void EndPage(FaxDecoder& d, const BitReader r, DecodeFault fault, unsigned looked,
                                      const CodingRow row, uint64_t clean_point) {
  if (!d.ended) d.fault_bit = StreamBit(d, r);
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
  if (!d.ended) d.fault_bit = eol_start;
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

// Where completed rows go when the host wants pixels: packed rows, `stride`
// bytes apart, painted straight from the coding list (PixelRows, in
// decode_rows.h).
struct PixelSink {
  PixelRows& out;
};

// Whether a T.4 driver returns after a row it handed to DecodeRows2D. The
// RowBuffer's batches end there (the host sees them as they always were);
// pixel rows have no batches, so their driver goes on.
inline constexpr bool ReturnsAfterRow2D(const RowSink&) { return true; }
inline constexpr bool ReturnsAfterRow2D(const PixelSink&) { return false; }

// The row in d.coding into the sink: its RunRow, or its pixels painted from
// the changing elements as they are (the painter cuts the list where
// EmitRunRow would). Returns the runs EmitRunRow gives (for pixels: one per
// element painted, and the last), or kRunRowTooLong.
inline int32_t EmitRow(FaxDecoder& d, const CodingRow& row, RowSink& sink) {
  return EmitRunRow(d.coding.span(), row.stored, d.width, sink.room.subspan(sink.used));
}

// Paints the `stored` elements of `list` as the row at out.next.
inline uint32_t PaintPixelRow(PixelRows& out, uint16_t* list, uint32_t stored, uint32_t width) {
  if (out.bytes) return RunPainter::PaintChangesAsBytes(out.next, list, stored, width, out.white, out.black);
  return out.painter.PaintChanges(out.next, list, stored, width);
}

inline int32_t EmitRow(FaxDecoder& d, const CodingRow& row, PixelSink& sink) {
  return static_cast<int32_t>(PaintPixelRow(sink.out, d.coding.data(), row.stored, d.width)) + 1;
}

// Takes the row just emitted: the RunRow's words, or the next pixel row.
inline void Advance(RowSink& sink, int32_t runs) {
  const std::size_t words = static_cast<std::size_t>(runs) + kRunRowHeaderWords;
  sink.used += words;
  sink.free_words -= static_cast<int32_t>(words);
}

inline void Advance(PixelSink& sink, int32_t) { sink.out.next += sink.out.stride; }

// The damage a fault that ended a row stands for.
inline DamageKind DamageOf(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::kDataTruncated: return DamageKind::kTruncated;
    case DecodeFault::kPrematureEol: return DamageKind::kPrematureEol;
    case DecodeFault::kRowTooLong: return DamageKind::kRowTooLong;
    case DecodeFault::kRowTooShort: return DamageKind::kRowTooShort;
    case DecodeFault::kUnexpectedEol: return DamageKind::kUnexpectedEol;
    default: return DamageKind::kInvalidCode;
  }
}

// Counts damaged row `row`, met at stream bit `bit`; the first one is
// remembered.
inline void NoteDamageAt(FaxDecoder& d, uint64_t row, DamageKind kind, uint64_t bit) {
  // A row is counted once, however many of its faults are met.
  if (d.last_damaged_row == row + 1) return;
  d.last_damaged_row = row + 1;
  DecodeReport& rep = d.report;
  if (rep.first_damaged_row < 0) {
    rep.first_damaged_row = static_cast<int64_t>(row);
    rep.first_damage_byte = bit / 8;
    rep.first_damage_bit = static_cast<uint8_t>(bit % 8);
    rep.first_damage_kind = kind;
  }
  ++rep.damaged_rows;
  ++d.damaged_run;
  if (d.damaged_run > rep.longest_damaged_run) rep.longest_damaged_run = d.damaged_run;
}

// The same for the row about to be completed (or the one a fault ended).
inline void NoteDamage(FaxDecoder& d, DamageKind kind, uint64_t bit) { NoteDamageAt(d, d.rows_completed, kind, bit); }

// True when a row's elements are out of order: a run went past the right
// edge (positions wrap), so its runs add up to more than the width.
inline bool RanPastTheEdge(const CodingRow& row, uint16_t width) {
  uint32_t prev = width;
  for (uint32_t i = 0; i < row.stored; ++i) {
    if (row.list[i] > prev) return true;
    prev = row.list[i];
  }
  return false;
}

// What a damaged row that still ends cleanly (at an EOL, or an EOFB) is.
inline DamageKind EarlyEndDamage(const CodingRow& row, uint16_t width, DamageKind otherwise) {
  return RanPastTheEdge(row, width) ? DamageKind::kRowTooLong : otherwise;
}

// The row that stands for a damaged one, the last good row (the reference)
// or white: its RunRow, or its pixels. Returns the runs, or kRunRowTooLong.
inline int32_t EmitReplacementRow(FaxDecoder& d, RowSink& sink) {
  const std::span<uint16_t> out = sink.room.subspan(sink.used);
  int32_t runs = kRunRowTooLong;
  if (d.bad_rows_white) {
    if (out.size() >= kRunRowHeaderWords + 1) {
      SetRunCount(out.data(), 1);
      out[kRunRowHeaderWords] = d.width;
      runs = 1;
    }
  } else {
    runs = EmitRunRow(d.reference.span(), d.reference_valid - kListTerminatorWords, d.width, out);
  }
  return runs;
}

inline int32_t EmitReplacementRow(FaxDecoder& d, PixelSink& sink) {
  // The reference was painted (and cut) as it is once already; an empty
  // list paints white.
  uint16_t* const list = d.bad_rows_white ? d.coding.data() : d.reference.data();
  const uint32_t stored = d.bad_rows_white ? 0 : d.reference_valid - static_cast<uint32_t>(kListTerminatorWords);
  return static_cast<int32_t>(PaintPixelRow(sink.out, list, stored, d.width)) + 1;
}

// Writes the row that stands for a damaged row. Returns false (page ended)
// when it does not fit.
template <typename Sink>
inline bool EmitReplacement(FaxDecoder& d, Sink& sink) {
  const int32_t runs = EmitReplacementRow(d, sink);
  if (runs == kRunRowTooLong) {
    SetFault(d, DecodeFault::kRowBufferFull);
    return false;
  }
  Advance(sink, runs);
  ++d.rows_completed;
  d.eols_in_a_row = 0;
  return true;
}

// True when resync may go on after a damaged row: T.4 with EOLs, asked for,
// and not yet more consecutive damaged rows than allowed.
inline bool MayResync(const FaxDecoder& d) {
  return d.resync && d.eol && IsGroup3(d.format) && (d.max_bad_rows == 0 || d.damaged_run <= d.max_bad_rows);
}

// A row resync cannot decode (one a damaged row left behind, or a T.4 2-D
// row skipped on the way to a one-dimensional one): counted damaged at the
// reader's position and replaced. False when the page ends here instead
// (the damaged-row limit is passed, or the replacement does not fit).
template <typename Sink>
inline bool ReplaceLostRow(FaxDecoder& d, const BitReader& r, Sink& sink) {
  NoteDamage(d, DamageKind::kInvalidCode, StreamBit(d, r));
  if (!MayResync(d)) {
    SetFault(d, DecodeFault::kInvalidCode);
    return false;
  }
  return EmitReplacement(d, sink);
}

// The damaged-row part of CompleteRow, out of line (it is rare): counts the
// row and, under strict handling, ends the page (false), or under resync
// puts the replacement in its place (the result of EmitReplacement, with
// *replaced set). Otherwise the row is kept as it was made (true).
template <typename Sink>
[[gnu::noinline]] inline bool CompleteDamagedRow(FaxDecoder& d, const CodingRow& row, uint64_t clean_point,
                                                 Sink& sink, bool* replaced) {
  NoteDamage(d, row.damage, clean_point);
  // Strict stop; and resync where there is nothing to resync on (Group 4,
  // T.4 without EOLs) stops too.
  if ((d.strict && !d.resync) || (d.resync && !(d.eol && IsGroup3(d.format)))) {
    d.fault_bit = clean_point;
    SetFault(d, static_cast<DecodeFault>(row.damage));
    return false;
  }
  if (d.resync) {
    if (!MayResync(d)) {
      d.fault_bit = clean_point;
      SetFault(d, static_cast<DecodeFault>(row.damage));
      return false;
    }
    // A two-dimensional row behind it would refer to a row we do not
    // have: on from the next one-dimensional row; that row stands for one
    // more replaced row.
    if (d.format == FAX_G3_2D && !(d.tag_word & kTagOneDimensional)) {
      d.resyncing = true;
      ++d.rows_to_replace;
    }
    d.eol_behind_last_row = row.ended_by_eol;
    *replaced = true;
    return EmitReplacement(d, sink);  // written over the row just made
  }
  return true;
}

// Completes the row held in d.coding: refuses it when its codes used bits
// past the end of the data, emits it into the sink (a RunRow, or pixels), and
// makes it the reference row. Returns false (page ended) when the row is not
// emitted. A row whose runs do not add up to the width is counted as
// damaged: kept as it is (cut or filled), or under strict handling the end
// of the page, or under resync replaced.
template <typename Sink>
[[gnu::always_inline]] inline bool CompleteRow(FaxDecoder& d, const BitReader& r, CodingRow& row, uint64_t clean_point, Sink& sink) {
  if (PastEnd(d, r)) {
    EndPage(d, r, DecodeFault::kDataTruncated, 0, row, clean_point);
    return false;
  }
  // The elements up to the row's edge; EmitRunRow gives one run more than
  // that unless a run went past the edge (it then cuts the row there).
  // (A horizontal mode whose first run reaches the edge still codes a second
  // run, of 0: a row may end with two zero elements.)
  uint32_t edge = row.stored;
  while (edge > 0 && row.list[edge - 1] == 0) --edge;
  const int32_t runs = EmitRow(d, row, sink);
  if (runs == kRunRowTooLong) {
    SetFault(d, DecodeFault::kRowBufferFull);
    return false;
  }
  if (static_cast<uint32_t>(runs) < edge + 1 && row.damage == DamageKind::kNone) row.damage = DamageKind::kRowTooLong;
  if (d.pending_damage != DamageKind::kNone) [[unlikely]] {
    if (row.damage == DamageKind::kNone) row.damage = d.pending_damage;
    d.pending_damage = DamageKind::kNone;
  }
  if (row.damage != DamageKind::kNone) [[unlikely]] {
    bool replaced = false;
    const bool kept = CompleteDamagedRow(d, row, clean_point, sink, &replaced);
    if (!kept || replaced) return kept;
  } else {
    d.damaged_run = 0;
  }
  Advance(sink, runs);
  swap(d.reference, d.coding);
  d.reference_valid = row.stored + static_cast<uint32_t>(kListTerminatorWords);
  if (d.eols_in_a_row == 0 && !row.ended_by_eol) ++d.rows_without_eol;
  ++d.rows_completed;
  d.eols_in_a_row = 0;
  d.eol_behind_last_row = row.ended_by_eol;
  return true;
}

// Skips to the byte (or 16-bit word) boundary rows start on.
inline void AlignRow(const FaxDecoder& d, BitReader& r) {
  if (d.row_align != 0) Consume(r, static_cast<unsigned>((d.row_align - StreamBit(d, r) % d.row_align) % d.row_align));
}

// The stop test after a completed row: no rows left, or not enough free
// words for another row of this width.
inline bool StopAfterRow(const FaxDecoder& d, uint16_t rows_left, const RowSink& sink) {
  return rows_left == 0 || static_cast<int32_t>(d.width) >= sink.free_words;
}

// Pixel rows take no room the decoder keeps: only the rows asked for count.
inline bool StopAfterRow(const FaxDecoder&, uint16_t rows_left, const PixelSink&) { return rows_left == 0; }

// A resynced page whose data ended short of its height after damage
// (HasRowsToMakeUp): the rows lost with the EOLs the damage swallowed cannot
// be placed, so they are made up at the page's end, replaced and counted
// damaged, and the page keeps its height. They go on up to the rows left
// (rows_wanted 0: no limit) and the sink's room; a later call goes on. Past
// the damaged-row limit the page gives up there instead. Returns the rows
// left.
template <typename Sink>
[[gnu::noinline]] uint16_t MakeUpLostRows(FaxDecoder& d, Sink& sink, uint16_t rows_wanted, uint16_t rows_left) {
  if (rows_wanted != 0 && rows_left == 0) return rows_left;
  const uint64_t bit = StreamBit(d, d.reader);
  // Each row the damage took had an EOL, twelve bits or more, in the data
  // from the first damage on: no more rows than that are made up (a short
  // stream asked for a huge height gives no flood of rows).
  const uint64_t damaged_from = d.report.first_damage_byte * 8 + d.report.first_damage_bit;
  const uint64_t most = d.made_up_rows_limit != UINT64_MAX ? d.made_up_rows_limit
                        : bit > damaged_from          ? (bit - damaged_from) / (kEolZeros + 1)
                                                      : 0;
  d.made_up_rows_limit = most;
  while (d.rows_completed < d.page_rows && d.made_up_rows < most && !StopAfterRow(d, 1, sink)) {
    ++d.made_up_rows;
    NoteDamage(d, DamageKind::kInvalidCode, bit);
    if (!MayResync(d)) {
      d.fault = DecodeFault::kInvalidCode;  // the page ends here, by damage
      break;
    }
    if (!EmitReplacement(d, sink)) {
      d.fault = DecodeFault::kRowBufferFull;
      break;
    }
    --rows_left;
    if (rows_wanted != 0 && rows_left == 0) break;
  }
  return rows_left;
}

// Blank rows. Under a white reference (its first element the right edge) a
// V0 code is a whole white row, and its list ([0]) is again a white
// reference, so a run of k ones in the stream is k white rows. A sink takes
// as many at once as the rows it would have completed one by one before its
// stop test: WhiteRowsRoom says how many, PutWhiteRows writes them.
inline uint32_t WhiteRowsRoom(const FaxDecoder& d, const RowSink& sink) {
  // Each white RunRow takes 3 words; the driver goes on while more free
  // words are left than the width.
  const int32_t spare = sink.free_words - static_cast<int32_t>(d.width) - 1;
  return spare > 0 ? 1 + static_cast<uint32_t>(spare) / 3 : 1;
}

inline void PutWhiteRows(const FaxDecoder& d, RowSink& sink, uint32_t k) {
  uint16_t* out = sink.room.data() + sink.used;
  for (uint32_t i = 0; i < k; ++i, out += kRunRowHeaderWords + 1) {
    SetRunCount(out, 1);
    out[kRunRowHeaderWords] = d.width;
  }
  sink.used += k * (kRunRowHeaderWords + 1);
  sink.free_words -= static_cast<int32_t>(k * (kRunRowHeaderWords + 1));
}

inline uint32_t WhiteRowsRoom(const FaxDecoder&, const PixelSink&) { return 0xFFFFFFFFu; }

// As the painter paints a white row: whole bytes cleared, the bits of a last
// partial byte past the width kept (as bytes: `width` white bytes); rows that
// leave no gap are one fill.
inline void PutWhiteRows(const FaxDecoder& d, PixelSink& sink, uint32_t k) {
  PixelRows& out = sink.out;
  if (out.bytes) {
    if (out.stride == d.width) {
      std::memset(out.next, out.white, std::size_t{d.width} * k);
      out.next += std::size_t{d.width} * k;
      return;
    }
    for (uint32_t i = 0; i < k; ++i, out.next += out.stride) std::memset(out.next, out.white, d.width);
    return;
  }
  const std::size_t full = d.width / 8u;
  const unsigned rest = d.width % 8u;
  if (rest == 0 && out.stride == full) {
    std::memset(out.next, 0, full * k);
    out.next += full * k;
    return;
  }
  const auto keep = static_cast<uint8_t>(0xFFu >> rest);
  for (uint32_t i = 0; i < k; ++i, out.next += out.stride) {
    std::memset(out.next, 0, full);
    if (rest) out.next[full] &= keep;
  }
}

// Completes k blank rows taken at once as CompleteRow completes undamaged
// rows: their pixels or RunRows, a white row as the reference for the next,
// and the state a completed row leaves.
template <typename Sink>
inline void CompleteWhiteRows(FaxDecoder& d, Sink& sink, uint32_t k) {
  PutWhiteRows(d, sink, k);
  uint16_t* ref = d.reference.data();  // the list of a white row: [0] and its terminator
  ref[0] = ref[1] = ref[2] = ref[3] = 0;
  d.reference_valid = 1 + static_cast<uint32_t>(kListTerminatorWords);
  d.rows_completed += k;
  d.eols_in_a_row = 0;
  d.damaged_run = 0;
  d.eol_behind_last_row = false;
}

// Notes that page row `row` was coded one-dimensional (T.4 2-D under resync).
inline void NoteOneDimensionalRow(FaxDecoder& d, uint64_t row) {
  if (d.last_1d_row != UINT64_MAX && row > d.last_1d_row) {
    const uint64_t gap = row - d.last_1d_row;
    if (d.k_period == 0 && gap <= 0xFFFF)
      d.k_period = static_cast<uint32_t>(gap);
    else if (gap != d.k_period)
      d.k_irregular = true;
  }
  d.last_1d_row = row;
}

// True when the page has put its one-dimensional rows every k rows so far
// (a T.4 page starts with one; the next one tells k).
inline bool HasRowPeriod(const FaxDecoder& d) { return d.k_period >= 2 && !d.k_irregular; }

// A one-dimensional row of a T.4 2-D page, met behind damage, is about to be
// page row d.rows_completed, the rows having been counted by their EOLs.
// Damage that swallowed EOLs (a burst over the EOL in front of a row) leaves
// that count short, and every row behind would shift up. On a page with a
// period (HasRowPeriod) this row is the next one on it: the rows short of it
// are the ones lost, to be replaced. 0 when nothing is short or there is no
// period. (A page whose rows shifted before its period showed, or whose
// one-dimensional rows come irregularly, has none.)
inline uint32_t RowsLostToSwallowedEols(const FaxDecoder& d) {
  if (!HasRowPeriod(d) || d.last_1d_row == UINT64_MAX || d.rows_completed <= d.last_1d_row) return 0;
  const uint64_t rest = (d.rows_completed - d.last_1d_row) % d.k_period;
  return rest == 0 ? 0 : static_cast<uint32_t>(d.k_period - rest);
}

// What the row driver puts back to decode a row again from its start.
struct RowStart {
  BitReader reader;
  uint64_t codes = 0;
  uint32_t tag_word = 0;
  uint32_t eols_in_a_row = 0;
  uint64_t base = 0;  // the input buffer's stream offset then (HeldReader finds the row's bits again)
  DamageKind pending_damage = DamageKind::kNone;
  bool eol_behind_last_row = false;
};

// A T.4 row tagged two-dimensional, decoded into the same sink. The
// RowBuffer's batches end after it; pixel rows go on in the two-dimensional
// driver, up to the rows left, while two-dimensional rows follow (see
// TakeT4RowStarts).
inline uint16_t DecodeOneRow2D(FaxDecoder& d, RowSink& sink, uint16_t) {
  return DecodeRows2D(d, sink.room.subspan(sink.used), 1);
}

// Whether pixel rows of a T.4 two-dimensional stream go on in the
// two-dimensional driver: only in the classic form, where a row's damage
// never changes what comes after it.
inline bool GoesOnInT4(const FaxDecoder& d) {
  return !d.extended && !d.strict && !d.resync && !d.end_at_marker && d.row_align == 0;
}

inline uint16_t DecodeOneRow2D(FaxDecoder& d, PixelSink& sink, uint16_t rows_left) {
  return DecodePixelRows2D(d, sink.out, GoesOnInT4(d) ? rows_left : 1);
}

// The code bits of a white one-dimensional row of the width: its make-up
// code (when the width is 64 or more) and its terminating code; length 0
// for widths no single make-up code reaches.
struct WhiteRun {
  uint32_t bits = 0;
  uint32_t length = 0;
  uint32_t codes = 0;
};

inline WhiteRun WhiteRunOf(uint16_t width) {
  const CodeWord& term = kWhiteTerminating[width % 64];
  if (width < 64) return {CodeBits(term), static_cast<uint32_t>(CodeLength(term)), 1};
  const uint32_t make_up = width / 64;
  const CodeWord* m = make_up <= kWhiteMakeUp.size()                       ? &kWhiteMakeUp[make_up - 1]
                      : make_up - kWhiteMakeUp.size() <= kExtendedMakeUp.size() ? &kExtendedMakeUp[make_up - kWhiteMakeUp.size() - 1]
                                                                           : nullptr;
  if (m == nullptr) return {};
  return {(CodeBits(*m) << CodeLength(term)) | CodeBits(term), static_cast<uint32_t>(CodeLength(*m) + CodeLength(term)),
          2};
}

// Between the rows of a T.4 two-dimensional stream decoded into pixels in
// the classic form: the EOL in front of the next row, taken where the T.4
// driver would take it (its zeros, its 1 and the tag in the data bits held).
// A white row behind it, V0 under a white reference or a one-dimensional
// white run of the width, is completed here as the white rows in front of a
// two-dimensional row are (both leave the white reference [0]); a
// two-dimensional row is left to the two-dimensional driver (true). Anything
// else (a one-dimensional row, an EOL without its tag, fill past the bits
// held, the end of the data) goes back to the T.4 driver untouched (false),
// as does the end of the rows asked for.
inline bool TakeT4RowStarts(FaxDecoder& d, BitReader& r, uint64_t& codes, PixelSink& sink, uint16_t& rows_left,
                            const WhiteRun& white) {
  // Damage met in front of the last row (the white V0 row does not take it)
  // is the next row's: the T.4 driver's. So is a row behind an EOL that a
  // horizontal code met in front of the last row: its tag is read already,
  // and a two-dimensional row follows with no EOL of its own.
  if (d.pending_damage != DamageKind::kNone || !(d.tag_word & kTagOneDimensional)) return false;
  // The white rows met are counted here and written at the end, one fill;
  // nothing looks at the rows or the reference in between.
  uint32_t white_rows = 0;
  bool white_reference = d.reference.data()[0] == 0;
  bool goes_on = false;
  while (white_rows < rows_left) {
    if (d.more && r.pos > kRefillThreshold) OnLocalReader(d, r, RefillInput);
    Refill(d, r);
    // The data bits held from here (all of them while the source may hold
    // more: zeros are shifted in only once it does not).
    const uint64_t here = StreamBit(d, r);
    const uint64_t end = (d.base + d.fill) * 8;
    const uint64_t data_bits = d.more ? UINT64_MAX : end > here ? end - here : 0;
    const auto zeros = static_cast<uint32_t>(std::countl_zero(r.acc));
    // The EOL, its tag, and ten bits behind them to tell a two-dimensional
    // row from an EOL whose tag was left out.
    if (zeros < kEolZeros || zeros + 12 > r.bits || zeros + 2 > data_bits) break;
    const uint64_t behind = r.acc << (zeros + 2);
    uint32_t length;  // of the white row's codes behind the tag
    uint32_t row_codes;
    if (!((r.acc << (zeros + 1)) >> 63)) {
      if ((behind >> 54) == 0) break;
      if (!((behind >> 63) && white_reference)) {
        Consume(r, zeros + 2);
        ++codes;
        goes_on = true;
        break;
      }
      length = 1;
      row_codes = 1;
    } else {
      if (white.length == 0 || zeros + 2 + white.length > r.bits || (behind >> (64 - white.length)) != white.bits)
        break;
      length = white.length;
      row_codes = white.codes;
    }
    if (zeros + 2 + length > data_bits) break;
    Consume(r, zeros + 2 + length);
    codes += 1 + row_codes;
    ++white_rows;
    white_reference = true;
  }
  if (white_rows != 0) {
    CompleteWhiteRows(d, sink, white_rows);
    rows_left = static_cast<uint16_t>(rows_left - white_rows);
  }
  // The EOL in front of the two-dimensional row is the one met in a row.
  if (goes_on) d.eols_in_a_row = 1;
  return goes_on;
}

// Blank T.4 rows, taken as the two-dimensional rows take theirs: an EOL (its
// eleven zeros and any fill in front) followed by d.white_row_code (for
// format 67 the tag 1, then the white run of the width) is a white row, and
// so, under a white reference, is an EOL followed by the tag 0 and a lone
// V0, where the sink takes two-dimensional rows in the same call (pixels).
// Up to kWhiteRowsAtOnce of them, and no more than the rows left (0: no
// limit) or the sink's room, are completed at once as CompleteRow completes
// the undamaged rows they are, with the codes row by row would count.
// Returns how many (0: the next row is not one). The caller has checked
// that nothing is pending in front of the row (EOLs, damage, a probe) and
// that the last tag read is one-dimensional.
inline constexpr uint32_t kWhiteRowsAtOnce = 256;
// The most zeros taken as an EOL's (and its fill's) here; more go the long way.
inline constexpr unsigned kWhiteRowMaxZeros = 24;

template <typename Sink>
inline uint32_t TakeWhiteRowsT4(FaxDecoder& d, BitReader& r, uint64_t& codes, uint16_t rows_left, Sink& sink) {
  const uint32_t left = rows_left == 0 ? 0x10000u : rows_left;
  const uint32_t limit = std::min({left, WhiteRowsRoom(d, sink), kWhiteRowsAtOnce});
  const unsigned bits = d.white_row_bits;
  const uint64_t code = d.white_row_code >> (64 - bits);
  const bool v0_rows = d.format == FAX_G3_2D && !ReturnsAfterRow2D(sink);
  bool white_reference = d.reference.data()[0] == 0;
  // Resync on a T.4 2-D page places lost rows by the period of its
  // one-dimensional rows: the ones taken here count towards it.
  const bool note_rows = d.resync && d.format == FAX_G3_2D;
  uint32_t k = 0;
  uint64_t taken_codes = 0;
  while (k < limit) {
    Refill(d, r);
    const auto zeros = static_cast<unsigned>(std::countl_zero(r.acc));
    if (zeros < kEolZeros || zeros > kWhiteRowMaxZeros) break;
    const uint64_t after = r.acc << (zeros + 1);  // the bits behind the EOL's 1
    // The bits looked at must be held (a reader short of input holds fewer)
    // and be data.
    if ((after >> (64 - bits)) == code && zeros + 1 + bits <= r.bits && !NeedsBitsPastEnd(d, r, zeros + 1 + bits)) {
      Consume(r, zeros + 1 + bits);
      taken_codes += d.white_row_codes;
      if (note_rows) NoteOneDimensionalRow(d, d.rows_completed + k);
    } else if (v0_rows && white_reference && (after >> 62) == 0b01 && zeros + 3 <= r.bits &&
               !NeedsBitsPastEnd(d, r, zeros + 3)) {
      Consume(r, zeros + 3);  // EOL, tag 0, V0
      taken_codes += 2;
    } else {
      break;
    }
    white_reference = true;
    ++k;
  }
  if (k == 0) return 0;
  codes += taken_codes;
  CompleteWhiteRows(d, sink, k);
  return k;
}

// How a row decoder's row ended. kEofb comes from the two-dimensional rows
// only, kTwoDimensional from the T.4 rows only (the next row is tagged
// two-dimensional and goes to DecodeRows2D).
enum class RowEnd : uint8_t { kComplete, kEofb, kTwoDimensional, kFault };

// Under resync, codes straight behind a T.4 2-D row that reached its width
// are either a row whose EOL was lost (its tag bit, then its codes) or the
// rest of that row. The bit there is taken as the tag, and the row decoded
// as it says, one-dimensional by `decode_row` or two-dimensional against the
// row before it (*two_dimensional says which); the driver keeps it only when
// it reaches its width exactly,
// undamaged, and the next EOL follows it (or the end of the data), so a lost
// EOL costs no row and shifts no row of the page. Codes that only happen to
// reach the width are no such row: a burst of ones reads as V0 codes that
// copy the row above, and *unconfirmed says so. Rare, so out of line; the
// reader and counts come in as copies.
template <typename Sink, typename DecodeRowFn>
[[gnu::noinline]] RowEnd ProbeTaggedRow(FaxDecoder& d, BitReader& r, uint64_t& codes, CodingRow& row,
                                        uint64_t& clean_point, bool& two_dimensional, bool& unconfirmed, Sink& sink,
                                        DecodeRowFn decode_row) {
  EnsureCodeBits(d, r);
  const bool one_dimensional = (r.acc >> 63) != 0;
  two_dimensional = !one_dimensional;
  Consume(r, 1);
  clean_point = StreamBit(d, r);
  d.tag_word = one_dimensional ? kTagOneDimensional : 0;
  RowEnd end;
  if (one_dimensional) {
    end = decode_row(d, r, codes, row, clean_point);
  } else {
    // The two-dimensional row driver decodes it and hands it back undone
    // (FaxDecoder::trial_row); it takes the reader from the decoder.
    d.reader = r;
    d.codes = codes;
    d.trial_row = true;
    d.trial_end = static_cast<uint8_t>(RowEnd::kFault);
    d.trial_stored = 0;
    d.trial_damage = DamageKind::kNone;
    d.trial_ended_by_eol = false;
    d.trial_clean_point = clean_point;
    DecodeOneRow2D(d, sink, 1);  // exactly the one row on trial
    d.trial_row = false;
    r = d.reader;
    codes = d.codes;
    end = static_cast<RowEnd>(d.trial_end);
    row.stored = d.trial_stored;
    row.damage = d.trial_damage;
    row.ended_by_eol = d.trial_ended_by_eol;
    clean_point = d.trial_clean_point;
  }
  if (end != RowEnd::kComplete || row.ended_by_eol) return end;  // an EOL that ended it has set the tag
  // A row that ends at its width expects an EOL and its tag next, as after
  // every row handed to DecodeRows2D.
  d.tag_word = kTagOneDimensional;
  EnsureCodeBits(d, r);
  unconfirmed = Peek(r, kEolZeros) != 0 && !OnlyZerosFrom(d, StreamBit(d, r));
  return end;
}

// Rows searched for behind damage are at most this long in the stream (a
// row of the widest page in its longest codes is shorter).
inline constexpr uint64_t kMaxLostRowBits = kMaxHeldRowBits;
// Where such a row may start: within this many bits of the damage (a burst
// of a few bytes, 16 here). With the budget of codes in FindRowBeforeEol,
// a hostile stream of codes between the damage and the EOL cannot make the
// search quadratic in its length.
inline constexpr uint64_t kMaxLostRowStarts = 128;

// T.4 1-D resync: the damage at `from` was followed by codes up to an EOL
// that ends at stream bit `eol_end`. When the damage swallowed the EOL in
// front of the row that ends there, that row's codes lie in between, whole:
// a row is looked for that starts there (the first bit on that starts one),
// reaches the width exactly, undamaged, and is followed by nothing but the
// EOL's zeros and its 1. The row is found again by the driver from the
// reader returned; nothing found: the row in front of the EOL is the rest
// of the damaged one. Only the bits held are read (no block is taken from
// the source), and every trial leaves the decoder as it found it. Rare, so
// out of line.
template <typename DecodeRowFn>
[[gnu::noinline]] std::optional<BitReader> FindRowBeforeEol(FaxDecoder& d, const BitReader from, uint64_t eol_end,
                                                           DecodeRowFn decode_row) {
  const uint64_t start = StreamBit(d, from);
  if (eol_end < start + kEolZeros + 2 || eol_end - start > kMaxLostRowBits) return std::nullopt;
  // What a trial may change.
  const uint16_t ended = d.ended;
  const DecodeFault fault = d.fault;
  const uint64_t fault_bit = d.fault_bit;
  const uint32_t eols_in_a_row = d.eols_in_a_row;
  const EndMarker end_marker = d.report.end_marker;
  const uint64_t end_bit = d.end_bit;
  const bool more = d.more;
  const uint64_t base = d.base;
  d.more = false;  // past the bits held, zeros: a trial reaching there fails
  std::optional<BitReader> found;
  BitReader at = from;  // at stream bit `s`
  // A row of one bit or more, then the EOL's zeros and its 1.
  const uint64_t last = std::min(eol_end - kEolZeros - 2, start + kMaxLostRowStarts - 1);
  // And the codes all trials read: twice the bits searched (a row's codes
  // take a bit or more each), so codes that never end a row (zero-length
  // runs up to the list's end) cost a search no more than the stream's bits.
  const uint64_t budget = 2 * (eol_end - start) + kMaxLostRowStarts;
  uint64_t spent = 0;
  for (uint64_t s = start;; ++s) {
    BitReader t = at;
    EnsureCodeBits(d, t);
    if (Peek(t, kEolZeros) != 0) {  // a row does not start with an EOL's zeros
      CodingRow row{d.coding.data()};
      uint64_t codes = 0;
      uint64_t clean_point = s;
      const RowEnd end = decode_row(d, t, codes, row, clean_point);
      d.trial_codes += codes;
      spent += codes;
      bool whole = end == RowEnd::kComplete && row.damage == DamageKind::kNone && !row.ended_by_eol && !PastEnd(d, t);
      if (whole) {
        EnsureCodeBits(d, t);
        const auto zeros = static_cast<unsigned>(std::countl_zero(t.acc));
        whole = zeros >= kEolZeros && zeros < t.bits && StreamBit(d, t) + zeros + 1 == eol_end;
      }
      d.ended = ended;
      d.fault = fault;
      d.fault_bit = fault_bit;
      d.eols_in_a_row = eols_in_a_row;
      d.report.end_marker = end_marker;
      d.end_bit = end_bit;
      if (whole) {
        found = at;
        break;
      }
    }
    if (s == last || spent > budget) break;
    Refill(d, at);
    Consume(at, 1);
  }
  d.more = more;
  if (d.base != base) return std::nullopt;  // (cannot happen: no block was read)
  return found;
}

// A row decoder's state lives in registers only as locals of its own: the
// reader, the code count and the row come from the row driver by reference,
// and through those (which the compiler must assume may be the decoder's own
// fields) every code would load and store them. So `Body` (the decoder's
// always-inlined body) runs on copies, handed back once the row ends.
using RowBody = RowEnd (*)(FaxDecoder&, BitReader&, uint64_t&, CodingRow&, uint64_t&);
template <RowBody Body>
[[gnu::always_inline]] inline RowEnd OnRowLocals(FaxDecoder& d, BitReader& r_io, uint64_t& codes_io, CodingRow& row_io,
                                                 uint64_t& clean_point_io) {
  BitReader r = r_io;
  uint64_t codes = codes_io;
  CodingRow row = row_io;
  uint64_t clean_point = clean_point_io;
  const RowEnd end = Body(d, r, codes, row, clean_point);
  r_io = r;
  codes_io = codes;
  row_io = row;
  clean_point_io = clean_point;
  return end;
}

// The one row driver. It keeps the reader and the code count in locals for
// the whole call and stores them back on every way out. Before each row it
// lets the input move on (RefillInput) and ends the page cleanly when no data
// bit is left; then `decode_row(d, r, codes, row, clean_point)` decodes one row
// into d.coding, and the driver completes it into the sink (RunRows in the
// RowBuffer, or pixels) until the rows asked for are done or, for RunRows, no
// room is left for another row.
// kT4Rows: the T.4 rows, which may hand a row to DecodeRows2D but meet no
// EOFB; otherwise the two-dimensional rows, which never hand one on.
template <bool kT4Rows, typename Sink, typename DecodeRowFn>
inline uint16_t DriveRows(FaxDecoder& d, Sink& sink, uint16_t rows_wanted, DecodeRowFn decode_row) {
  if (d.ended) {
    if (!d.make_up_rows || !HasRowsToMakeUp(d)) [[likely]] return 0;
    return static_cast<uint16_t>(rows_wanted - MakeUpLostRows(d, sink, rows_wanted, rows_wanted));
  }
  BitReader r = d.reader;
  uint64_t codes = d.codes;
  uint16_t rows_left = rows_wanted;  // 0 asks for rows until the RowBuffer is full
  bool probing = false;              // the row decoded next may be the rest of the last one
  // T.4 2-D resync: where the row decoded next began (made only when taken,
  // so that a call costs the common path one byte).
  std::optional<RowStart> row_start;
  // T.4 two-dimensional rows into pixels go on from row to row here.
  constexpr bool kPixels = std::is_same_v<Sink, PixelSink>;
  const bool t4_pixels = kPixels && !kT4Rows && IsGroup3(d.format) && GoesOnInT4(d);
  const WhiteRun white_run = t4_pixels ? WhiteRunOf(d.width) : WhiteRun{};
  bool t4_row_done = false;  // a row was completed, with no EOL met behind it

  for (;;) {
    if constexpr (kPixels && !kT4Rows) {
      // Behind a row completed here comes the next row's EOL; the T.4
      // driver takes what is not a two-dimensional row.
      if (t4_row_done) {
        t4_row_done = false;
        if (!TakeT4RowStarts(d, r, codes, sink, rows_left, white_run)) break;
      }
    }
    if (d.more && r.pos > kRefillThreshold) OnLocalReader(d, r, RefillInput);
    Refill(d, r);
    // Without EOLs (and in Group 4) aligned rows start on their boundary; with
    // EOLs the bits after each EOL are skipped (FinishEol). A T.4 2-D row
    // handed on is aligned already.
    if (d.extended && d.row_align != 0 && (kT4Rows ? !d.eol : !IsGroup3(d.format))) AlignRow(d, r);
    if (AtEnd(d, r)) {
      SetFault(d, DecodeFault::kDataEnd);
      break;
    }
    bool rare = false;  // set below when this row needs more than the plain decode
    if (d.extended) [[unlikely]] {
      // The stream forms and damage handling beyond the classic rows.
      if (d.rows_to_replace != 0) [[unlikely]] {
        // A row a damaged one left behind undecodable (see CompleteRow).
        --d.rows_to_replace;
        if (!ReplaceLostRow(d, r, sink)) break;
        --rows_left;
        if (StopAfterRow(d, rows_left, sink)) break;
        continue;
      }
      if (d.resyncing) [[unlikely]] {
        // After a damaged row: on from the next EOL. In T.4 2-D each EOL
        // tagged two-dimensional stands for a row we cannot decode, replaced
        // like the damaged one, until one tagged one-dimensional.
        // Where the damage was met (or, behind a row that ran past its
        // width, where the codes behind it began).
        const bool after_row = d.lost_row_from_base != UINT64_MAX;
        const BitReader damage_end = after_row ? d.lost_row_from : r;
        const uint64_t damage_base = after_row ? d.lost_row_from_base : d.base;
        d.lost_row_from_base = UINT64_MAX;
        if (kT4Rows && d.format == FAX_G3_1D && !after_row) HoldFrom(d, r);
        const bool eol_found = OnLocalReader(d, r, FindEol);
        // (The codes from the damage to the EOL, if held: the search below.)
        const std::optional<BitReader> damage_held =
            eol_found ? HeldReader(d, damage_end, damage_base, StreamBit(d, r)) : std::nullopt;
        d.hold_from = UINT64_MAX;
        if (!eol_found) {
          SetFault(d, DecodeFault::kDataEnd);
          break;
        }
        ++codes;
        // T.4 1-D: a whole row in front of that EOL is the one whose own EOL
        // the damage swallowed; it is decoded as the next row (and its EOL
        // after it), so the rows behind keep their places.
        std::optional<BitReader> lost_row;
        if (kT4Rows && d.format == FAX_G3_1D && d.row_align == 0 && damage_held)
          lost_row = FindRowBeforeEol(d, *damage_held, StreamBit(d, r), decode_row);
        if (d.format == FAX_G3_2D && !(d.tag_word & kTagOneDimensional) && !d.resync_keeps_reference) {
          if (!ReplaceLostRow(d, r, sink)) break;
          --rows_left;
          if (StopAfterRow(d, rows_left, sink)) break;
          continue;
        }
        d.resyncing = false;
        if (!d.resync_keeps_reference) d.tag_word = kTagOneDimensional;
        d.resync_keeps_reference = false;
        d.eol_behind_last_row = true;
        if (lost_row) {
          r = *lost_row;
          --codes;  // the EOL is read again behind the row
        }
      }
      if (kT4Rows && d.resync && d.format == FAX_G3_2D && HasRowPeriod(d) && d.last_damaged_row >= d.last_1d_row + 1)
          [[unlikely]] {
        // Damage since the last one-dimensional row: where this row starts,
        // in case it is one and comes too early (RowsLostToSwallowedEols).
        row_start = RowStart{r, codes, d.tag_word, d.eols_in_a_row, d.base, d.pending_damage, d.eol_behind_last_row};
        HoldFrom(d, r);
      }
      if (kT4Rows && d.eol && (d.strict || d.resync) && d.rows_completed > 0 && !d.eol_behind_last_row &&
          (d.tag_word & kTagOneDimensional)) {
        // T.4 follows every row with an EOL. Codes straight behind a row
        // that reached its width are more of it: its runs went on past the
        // width (the row as delivered is cut there).
        // Under resync they are decoded as a row all the same: a row that
        // reaches its width exactly is a row whose EOL was left out and is
        // kept; anything else is the rest of the last row and is dropped.
        EnsureCodeBits(d, r);
        if (Peek(r, kEolZeros) != 0) [[unlikely]] {
          if (!d.resync) {
            NoteDamageAt(d, d.rows_completed - 1, DamageKind::kRowTooLong, StreamBit(d, r));
            d.fault_bit = StreamBit(d, r);
            SetFault(d, DecodeFault::kRowTooLong);
            break;
          }
          probing = true;
        }
      }
      d.eol_behind_last_row = false;
      if (kT4Rows && !d.eol && d.format == FAX_G3_2D) {
        // Without EOLs the tag bit leads every row.
        d.tag_word = (r.acc >> 63) ? kTagOneDimensional : 0;
        Consume(r, 1);
      }
      // Under resync a T.4 2-D page notes where its one-dimensional rows fall.
      rare = kT4Rows ? probing || row_start || (d.resync && d.format == FAX_G3_2D) : d.trial_row;
    }
    if constexpr (!kT4Rows) {
      if ((r.acc >> 63) && d.reference.data()[0] == 0 && d.row_align == 0 && !rare &&
          d.pending_damage == DamageKind::kNone) {
        // A run of white rows, each completed as CompleteRow completes an
        // undamaged row. The ones are data bits (the bits past the end of
        // the data read as zeros); the marker just past the valid bits stops
        // the count, which is then at most 63. Rows aligned to a boundary
        // go one at a time. A row with damage pending (a T.4 row whose
        // one-dimensional start met a short EOL or a make-up code with no
        // terminating code, handed over at its two-dimensional tag) goes
        // through CompleteRow, which counts it.
        uint32_t k = static_cast<uint32_t>(std::countl_zero(~r.acc | (uint64_t{1} << (64 - r.bits))));
        // (In a T.4 stream each V0 row is followed by its EOL: one at a time.)
        const uint32_t left = rows_left == 0 ? 0x10000u : t4_pixels ? 1u : rows_left;
        k = std::min({k, left, WhiteRowsRoom(d, sink)});
        Consume(r, k);
        codes += k;
        CompleteWhiteRows(d, sink, k);
        rows_left = static_cast<uint16_t>(rows_left - k);
        if (StopAfterRow(d, rows_left, sink)) break;
        t4_row_done = t4_pixels;
        continue;
      }
    }
    if constexpr (kT4Rows) {
      // (Not while resync watches where the next row starts, row_start: the
      // rows it may have to decode again are taken one at a time.)
      if (d.white_row_bits != 0 && d.eol && d.row_align == 0 && !probing && !row_start && d.eols_in_a_row == 0 &&
          d.pending_damage == DamageKind::kNone && (d.tag_word & kTagOneDimensional)) {
        const uint32_t k = TakeWhiteRowsT4(d, r, codes, rows_left, sink);
        if (k != 0) {
          rows_left = static_cast<uint16_t>(rows_left - k);
          if (StopAfterRow(d, rows_left, sink)) break;
          continue;
        }
      }
    }
    uint64_t clean_point = StreamBit(d, r);
    CodingRow row{d.coding.data()};
    RowEnd end;
    if (!rare) [[likely]] {
      end = decode_row(d, r, codes, row, clean_point);
    } else {
      // The rare cases, all under resync or a trial: one test on the common path.
      bool unconfirmed = false;            // a probed row not followed by an EOL
      bool two_dimensional_trial = false;  // the probed row was tagged two-dimensional
      const BitReader probe_from = r;      // where the codes on trial begin
      const uint64_t probe_from_base = d.base;
      if (kT4Rows && probing && d.format == FAX_G3_1D) HoldFrom(d, r);
      if (kT4Rows && probing && d.format == FAX_G3_2D) {
        BitReader probe_reader = r;
        uint64_t probe_codes = codes, probe_clean_point = clean_point;
        end = ProbeTaggedRow(d, probe_reader, probe_codes, row, probe_clean_point, two_dimensional_trial, unconfirmed,
                             sink, decode_row);
        r = probe_reader;
        codes = probe_codes;
        clean_point = probe_clean_point;
      } else {
        end = decode_row(d, r, codes, row, clean_point);
        if (kT4Rows && probing && end == RowEnd::kComplete && !row.ended_by_eol) {
          // A T.4 1-D row whose EOL was left out is one only with the next
          // EOL behind it (or nothing but fill), unless no row of the page
          // has come with an EOL: such a page is coded without them, and
          // resync reads its rows as the classic decoder does.
          EnsureCodeBits(d, r);
          unconfirmed = Peek(r, kEolZeros) != 0 && !OnlyZerosFrom(d, StreamBit(d, r)) && !NoEolsSoFar(d);
        }
      }
      if (!kT4Rows && d.trial_row) {
        // A T.4 driver's trial (ProbeTaggedRow): the row goes back to it as it is.
        d.trial_end = static_cast<uint8_t>(end);
        d.trial_stored = row.stored;
        d.trial_damage = row.damage;
        d.trial_ended_by_eol = row.ended_by_eol;
        d.trial_clean_point = clean_point;
        break;
      }
      if (probing) {
        probing = false;
        // The codes on trial, if still held (the search behind damage).
        const std::optional<BitReader> probe_held =
            kT4Rows && d.format == FAX_G3_1D ? HeldReader(d, probe_from, probe_from_base, StreamBit(d, r)) : std::nullopt;
        d.hold_from = UINT64_MAX;
        const bool a_row =
            end == RowEnd::kComplete && row.damage == DamageKind::kNone && !row.ended_by_eol && !unconfirmed;
        if (!a_row && end != RowEnd::kTwoDimensional && (end != RowEnd::kFault || Failed(d)) &&
            d.fault != DecodeFault::kDataTruncated) {
          // The rest of the last row: it ran past its width.
          NoteDamageAt(d, d.rows_completed - 1, DamageKind::kRowTooLong, clean_point);
          if (!MayResync(d)) {
            if (!d.ended) SetFault(d, DecodeFault::kRowTooLong);
            break;
          }
          d.ended = 0;
          d.fault = DecodeFault::kNone;
          d.fault_bit = UINT64_MAX;
          if (end == RowEnd::kComplete && row.ended_by_eol && !unconfirmed) {
            // It ended at an EOL, read with its tag. The last row as
            // delivered (cut at the width) is a sound reference, so a
            // two-dimensional row may follow it.
            d.eol_behind_last_row = true;
            // T.4 1-D: the codes may hold the next row whole, its EOL
            // swallowed; it is decoded as the next row (its EOL read again).
            if (kT4Rows && d.format == FAX_G3_1D && d.row_align == 0 && probe_held) {
              if (const std::optional<BitReader> lost = FindRowBeforeEol(d, *probe_held, StreamBit(d, r), decode_row)) {
                r = *lost;
                --codes;
              }
            }
          } else {
            d.resyncing = true;
            d.resync_keeps_reference = true;
            if (kT4Rows && d.format == FAX_G3_1D && probe_held) {
              // Held until the resync's search behind the damage.
              d.lost_row_from = *probe_held;
              d.lost_row_from_base = d.base;
              HoldFrom(d, *probe_held);
            }
          }
          continue;
        }
      }
      const bool one_dimensional_row = kT4Rows && end == RowEnd::kComplete && !two_dimensional_trial;
      if (kT4Rows && row_start) {
        const RowStart start = *row_start;
        row_start.reset();
        d.hold_from = UINT64_MAX;
        const uint32_t lost = one_dimensional_row ? RowsLostToSwallowedEols(d) : 0;
        const std::optional<BitReader> back =
            lost != 0 ? HeldReader(d, start.reader, start.base, StreamBit(d, r)) : std::nullopt;
        if (back) {
          // A one-dimensional row off the page's period, behind damage: the
          // rows whose EOLs the damage swallowed are replaced first, then the
          // row is decoded again from where it began (still held).
          r = *back;
          codes = start.codes;
          d.tag_word = start.tag_word;
          d.eols_in_a_row = start.eols_in_a_row;
          d.pending_damage = start.pending_damage;
          d.eol_behind_last_row = start.eol_behind_last_row;
          d.rows_to_replace = lost;
          continue;
        }
      }
      // The row about to be completed: where one-dimensional rows fall.
      if (one_dimensional_row && d.resync && d.format == FAX_G3_2D) NoteOneDimensionalRow(d, d.rows_completed);
    }
    if (end == RowEnd::kFault) {
      if (!Failed(d)) {
        // The data ended cleanly, but the row in progress had met damage
        // (an EOL in a Group 4 row, say): it counts.
        if (row.damage == DamageKind::kNone) row.damage = d.pending_damage;
        if (row.damage != DamageKind::kNone) [[unlikely]]
          NoteDamage(d, row.damage, clean_point);
        break;
      }
      NoteDamage(d, DamageOf(d.fault), d.fault_bit != UINT64_MAX ? d.fault_bit : clean_point);
      const DecodeFault fault = d.fault;
      const bool recoverable = fault != DecodeFault::kDataTruncated && fault != DecodeFault::kRowBufferFull;
      if (!recoverable || !MayResync(d)) break;
      // Resync: this row is replaced, and decoding goes on after an EOL.
      d.ended = 0;
      d.fault = DecodeFault::kNone;
      d.fault_bit = UINT64_MAX;
      d.resyncing = true;
      if (!EmitReplacement(d, sink)) break;
      --rows_left;
      if (StopAfterRow(d, rows_left, sink)) break;
      continue;
    }
    if (kT4Rows && end == RowEnd::kTwoDimensional) {
      if (row.damage != DamageKind::kNone && d.pending_damage == DamageKind::kNone) d.pending_damage = row.damage;
      // DecodeRows2D takes the reader from the decoder and stores it back.
      d.reader = r;
      d.codes = codes;
      d.tag_word = kTagOneDimensional;
      const uint16_t got = DecodeOneRow2D(d, sink, rows_left);
      rows_left = static_cast<uint16_t>(rows_left - got);
      if (ReturnsAfterRow2D(sink)) return static_cast<uint16_t>(rows_wanted - rows_left);
      r = d.reader;
      codes = d.codes;
      // (Pixel rows may have gone on past the row handed over and met the
      // end of the page there.)
      if (got == 0 || rows_left == 0 || d.ended) break;
      continue;
    }
    if (!kT4Rows && end == RowEnd::kEofb) {
      // A row in progress ends with the block; an empty one is not a row.
      // Either way the next block starts from an all-white reference.
      bool emitted = false;
      if (!row.empty()) {
        row.damage = EarlyEndDamage(row, d.width, DamageKind::kRowTooShort);
        if (!row.Push(0)) {
          SetFault(d, DecodeFault::kListFull);
          break;
        }
        if (!CompleteRow(d, r, row, clean_point, sink)) break;
        emitted = true;
      }
      SetAllWhiteRow(d.reference.span());
      d.reference_valid = kListTerminatorWords;
      if (d.report.end_marker == EndMarker::kNone) d.report.end_marker = EndMarker::kEofb;
      if (d.report.end_marker == EndMarker::kEofb) d.end_bit = StreamBit(d, r);
      if (d.end_at_marker && !d.all_blocks) {
        // The page ends with its block; what follows is not decoded.
        if (emitted) --rows_left;
        SetFault(d, DecodeFault::kDataEnd);
        break;
      }
      if (d.all_blocks) {
        // A block may be padded to a 16-bit word after its EOFB: one more
        // zero byte of fill. No row starts with eight zeros (the longest
        // lead of a mode code is six), so the byte is never a row's code.
        EnsureCodeBits(d, r);
        if (Peek(r, 8) == 0 && !NeedsBitsPastEnd(d, r, 8)) Consume(r, 8);
      }
      if (!emitted) continue;
    } else if (!CompleteRow(d, r, row, clean_point, sink)) {
      break;
    }
    --rows_left;
    if (StopAfterRow(d, rows_left, sink)) break;
    if (t4_pixels) {
      // A row an EOFB ended goes back to the T.4 driver, as does one an EOL
      // ended (its tag is read already).
      if (end == RowEnd::kEofb || d.eol_behind_last_row) break;
      t4_row_done = true;
    }
  }

  d.reader = r;
  d.codes = codes;
  // The row start ends with the call, and so does its hold.
  if (row_start) d.hold_from = UINT64_MAX;
  if (d.make_up_rows && HasRowsToMakeUp(d)) [[unlikely]]
    rows_left = MakeUpLostRows(d, sink, rows_wanted, rows_left);
  return static_cast<uint16_t>(rows_wanted - rows_left);
}

}  // namespace fax::row_decoding

#endif  // FAXCODEC_DECODE_ROW_DECODING_H
