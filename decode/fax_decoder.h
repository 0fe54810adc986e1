// SPDX-License-Identifier: MIT
// FaxDecoder: everything a row decoder needs between calls — the format, the
// reference and coding lists, and a buffered, most-significant-bit-first bit
// reader over a byte source.
//
// Byte source. The bytes come either from a file opened through the kernel,
// read in blocks of kInputBufferBytes into a buffer the decoder owns, or from
// a caller's memory. Memory holding a most-significant-bit-first stream is
// read in place: no copy, no buffer, no kernel file call. Memory that must be
// bit-reversed first is read in blocks like a file (the reversal needs a
// buffer of its own). Either way the reader sees one array `data` of `fill`
// bytes at stream offset `base`, and `more` says whether the source may hold
// more behind it.
//
// Bit input. The row decoders copy the reader (a small value type) into
// locals, consume bits from its accumulator, and store it back before they
// return. The accumulator holds the next stream bits left-aligned in 64 bits;
// `bits` of them are valid. Refill() tops it up to at least kBitsAfterRefill
// valid bits, so any code word (at most 13 bits, or the 24-bit EOFB) can be
// peeked after one refill. While eight or more bytes remain in the input
// the refill is one unaligned 8-byte load; near the end it goes byte by byte,
// reads the next block on demand, and once the data has ended shifts in zero
// bytes, counting them, so that a decoder can tell exactly whether a code used
// bits past the end of the data (PastEnd) and never reads outside the input.
#ifndef FAXCODEC_DECODE_FAX_DECODER_H
#define FAXCODEC_DECODE_FAX_DECODER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "core/change_list.h"
#include "core/kernel_buffer.h"
#include "decode/stream_options.h"
#include "faxcodec/faxcodec.h"

namespace fax {

inline constexpr uint32_t kInputBufferBytes = 65000;
// RefillInput moves the unread tail to the front once the read position has
// passed this many bytes of a full buffer: late enough that the move is rare,
// early enough that a whole row's codes still fit behind it.
inline constexpr uint32_t kRefillThreshold = 40000;

// Resync goes back in the stream: it decodes a row again from its start, or
// searches the codes behind damage for a row whose EOL the damage swallowed.
// It does so only over at most kMaxHeldRowBits, counted in bits consumed
// from where it would go back to, whatever the source: memory holds every
// byte, but the input buffer of a file or read callback holds
// kInputBufferBytes, and when it moves on it keeps the bytes from the
// decoder's hold point (FaxDecoder::hold_from) that lie within that span
// (kHeldBytes: the span, and the bytes the accumulator reads ahead of the
// bits consumed). So where the stream's bytes come from never changes the
// rows.
inline constexpr uint64_t kMaxHeldRowBits = uint64_t{1} << 18;
inline constexpr uint32_t kHeldBytes = static_cast<uint32_t>(kMaxHeldRowBits / 8) + 16;
static_assert(kInputBufferBytes - kHeldBytes >= 16384, "a move must leave room to read on (linear time)");

// Refill tops the accumulator up whenever it holds kRefillMark or fewer
// valid bits. A fast refill takes the whole bytes that fit in the free bits
// below the valid ones while one bit stays free: (kFastRefillSpan - bits) / 8
// of the eight loaded, so no shift ever reaches 64 (for bits <= 56, 63 ^ bits
// is 63 - bits and needs no register for 63). Either way at least
// kBitsAfterRefill bits are valid afterwards: room for the 32 that
// EnsureCodeBits asks for, and for the EOFB's 24.
inline constexpr uint32_t kRefillMark = 56;
inline constexpr uint32_t kFastRefillSpan = 63;
inline constexpr uint32_t kBitsAfterRefill = 56;
constexpr bool FastRefillKeepsItsPromise() {
  for (uint32_t bits = 0; bits <= kRefillMark; ++bits) {
    if ((kFastRefillSpan ^ bits) != kFastRefillSpan - bits) return false;
    const uint32_t after = bits + ((kFastRefillSpan - bits) >> 3) * 8;
    if (after < kBitsAfterRefill || after > 63) return false;
  }
  return true;
}
static_assert(FastRefillKeepsItsPromise());

// The tag word's top bit is the tag of the next T.4 two-dimensional row: 1
// for a one-dimensional row. Every page (and every Group 4 row) starts with it set.
inline constexpr uint32_t kTagOneDimensional = 0x80000000u;

// Which fault ended a page. Sticky: the first one is kept. The values are
// those of FaxFault in the public header; kDataEnd is the clean end of the
// data, not a fault of the stream (IsCleanEnd).
enum class DecodeFault : uint8_t {
  kNone = FAX_FAULT_NONE,
  kInvalidCode = FAX_FAULT_INVALID_CODE,            // a bit pattern that is no code here
  kDataEnd = FAX_FAULT_DATA_END,                    // the data ended cleanly before a row: only EOLs, fill or nothing
  kDataTruncated = FAX_FAULT_TRUNCATED,             // the data ended inside a row
  kListFull = FAX_FAULT_LIST_FULL,                  // a row stored more changing elements than a ChangeList holds
  kRowBufferFull = FAX_FAULT_ROW_BUFFER_FULL,       // a row's RunRow would not fit in the RowBuffer
  kReferenceOverrun = FAX_FAULT_REFERENCE_OVERRUN,  // a code moved the reference cursor past the reference row
  kExtension = FAX_FAULT_EXTENSION,                 // an extension code other than uncompressed mode
  kBadWidth = FAX_FAULT_WIDTH,                      // width 0 or wider than the lists allow
  // Only when every damaged row ends the page (FaxDecoder::strict):
  kPrematureEol = FAX_FAULT_PREMATURE_EOL,          // an EOL before the row reached its width
  kRowTooLong = FAX_FAULT_ROW_TOO_LONG,             // runs adding up to more than the width
  kRowTooShort = FAX_FAULT_ROW_TOO_SHORT,           // an EOFB before the row reached its width
  kUnexpectedEol = FAX_FAULT_UNEXPECTED_EOL,        // an EOL inside a T.6 row
};
static_assert(static_cast<int>(DecodeFault::kNone) == FAX_FAULT_NONE);
static_assert(static_cast<int>(DecodeFault::kDataEnd) == FAX_FAULT_DATA_END);
static_assert(static_cast<int>(DecodeFault::kBadWidth) == FAX_FAULT_WIDTH);
// FAX_FAULT_SEEK is the loaders' (their data could not be reached), not the decoder's.
static_assert(FAX_FAULT_UNEXPECTED_EOL == 12 && FAX_FAULT_SEEK == 13, "a new decoding FaxFault needs its DecodeFault");
static_assert(static_cast<int>(DamageKind::kPrematureEol) == FAX_FAULT_PREMATURE_EOL &&
              static_cast<int>(DamageKind::kRowTooLong) == FAX_FAULT_ROW_TOO_LONG &&
              static_cast<int>(DamageKind::kRowTooShort) == FAX_FAULT_ROW_TOO_SHORT &&
              static_cast<int>(DamageKind::kUnexpectedEol) == FAX_FAULT_UNEXPECTED_EOL &&
              static_cast<int>(DamageKind::kInvalidCode) == FAX_FAULT_INVALID_CODE &&
              static_cast<int>(DamageKind::kTruncated) == FAX_FAULT_TRUNCATED);

// True when `fault` ended the page without damage: every row, or the clean
// end of the data.
inline bool IsCleanEnd(DecodeFault fault) { return FaxIsCleanEnd(static_cast<int32_t>(fault)) != 0; }

// A caller's read function: fills up to `count` bytes at `buffer` and
// returns how many it stored (0 or less: the data ends). It is asked again
// until a block is full, so a short read need not mean the end.
using ReadFunction = int32_t (*)(void* context, uint8_t* buffer, uint32_t count);

// Where the decoder's bytes come from: a kernel file positioned at the data,
// a caller's memory (which must outlive the decoder), or a caller's read
// function (read in blocks like a file).
// `limit` bounds what is taken from any of them: where the data's length is
// known, no read asks for a byte past it and the data ends there.
struct ByteSource {
  int32_t file = -1;
  std::span<const uint8_t> memory;
  bool from_memory = false;
  ReadFunction read = nullptr;
  void* read_context = nullptr;
  uint64_t limit = UINT64_MAX;
  // Bytes of the first block read (at most kInputBufferBytes): a decode of
  // a few rows from memory that must be bit-reversed takes a short first
  // block, so that it reverses little more than the rows it reads.
  uint32_t first_block = kInputBufferBytes;

  static ByteSource File(int32_t handle, uint64_t limit = UINT64_MAX) {
    return {handle, {}, false, nullptr, nullptr, limit, kInputBufferBytes};
  }
  static ByteSource Memory(std::span<const uint8_t> bytes) {
    return {-1, bytes, true, nullptr, nullptr, UINT64_MAX, kInputBufferBytes};
  }
  static ByteSource Reader(ReadFunction fn, void* context) {
    return {-1, {}, false, fn, context, UINT64_MAX, kInputBufferBytes};
  }
};

struct BitReader {
  uint64_t acc = 0;   // next stream bits, first one in bit 63
  uint32_t bits = 0;  // valid bits at the top of acc (0..64)
  uint32_t pos = 0;   // next byte of the input to load; passes the fill
                      // length only by the zero bytes shifted in after the data ended

  // Copied field by field: the decoders keep the fields in registers and
  // store them one by one, and a copy made as one 16-byte move right after
  // (the reader handed between the row drivers at every call) waits for
  // those stores to reach memory instead of taking them as they are.
  BitReader() = default;
  BitReader(const BitReader& o) : acc(o.acc), bits(o.bits), pos(o.pos) {}
  BitReader& operator=(const BitReader& o) {
    acc = o.acc;
    bits = o.bits;
    pos = o.pos;
    return *this;
  }
};

struct FaxDecoder {
  int16_t format = 0;
  uint32_t tag_word = kTagOneDimensional;
  bool reverse = false;  // stream is least-significant-bit first
  uint16_t width = 0;
  // A T.4 row that is all white as its codes stand in the stream behind its
  // EOL: for format 67 the tag 1, then the white run of the width, in the
  // top white_row_bits bits (0: none, for widths past the longest make-up
  // code); white_row_codes code words with the EOL.
  uint64_t white_row_code = 0;
  uint8_t white_row_bits = 0;
  uint8_t white_row_codes = 0;
  KernelBuffer<uint16_t> reference;  // the previous row (0x10000 bytes)
  KernelBuffer<uint16_t> coding;     // the row being decoded (0x10000 bytes)
  // Entries of `reference` that belong to the previous row: the elements it
  // stored and the three terminator words behind them (3 for the all-white
  // row). The reference cursor never reads at or beyond this index.
  uint32_t reference_valid = kListTerminatorWords;
  ByteSource source;
  uint64_t source_read = 0;       // bytes taken from the source so far (at most source.limit)
  KernelBuffer<uint8_t> input;    // kInputBufferBytes; not used for memory read in place
  const uint8_t* data = nullptr;  // the bytes held: input, or the caller's memory
  BitReader reader;
  uint32_t fill = 0;     // bytes of data held at `data`
  bool more = false;     // the last read filled its request: the source may hold more
  uint64_t base = 0;     // stream offset (from the data offset) of data[0]
  // The stream byte from which resync may go back (UINT64_MAX: none): the
  // input keeps it, within kHeldBytes of the read position, when it moves on.
  uint64_t hold_from = UINT64_MAX;
  uint16_t ended = 0;    // 1 once the page has ended, by a fault or the clean end of the data
  DecodeFault fault = DecodeFault::kNone;
  // Code words read so far (mode, run, EOL and uncompressed-mode codes); the
  // row decoders count in a local and store it back when they return.
  uint64_t codes = 0;
  // Code words read by resync's trial decodes of rows behind damage that
  // were undone (not in `codes`): the work a hostile stream can ask of them,
  // which stays linear in the stream.
  uint64_t trial_codes = 0;

  // The stream form and the damage handling. Set by a loader after
  // FaxDecoderInit; the defaults are the classic rows.
  uint8_t row_align = 0;       // 0, 8 or 16: every row starts on a boundary of this many bits
                               // (with EOLs: the bits after each EOL up to it are skipped)
  bool eol = true;             // T.4 rows are separated by EOLs; without, a 2-D stream's
                               // tag bit is read in front of every row
  bool strict = false;         // every damaged row ends the page (under kStop)
  bool resync = false;         // T.4: a damaged row is replaced and decoding goes on after an EOL
  bool bad_rows_white = false; // replacements are white, not the last good row
  uint32_t max_bad_rows = 0;   // with resync: give up after this many consecutive damaged rows (0: never)
  bool end_at_marker = false;  // the page ends at RTC or EOFB
  bool all_blocks = false;     // with end_at_marker: go on through G4 blocks behind an EOFB
  bool extended = false;       // any of the above other than the classic: the row driver looks at them
  // The rows the host asked for (0: none given); the page's height unless the
  // page ends at its end marker. Under resync a page whose data ends short of
  // its height after damage (EOLs the damage swallowed took rows with them)
  // is made up to it with replaced rows.
  uint64_t page_rows = 0;
  bool make_up_rows = false;  // the above applies (SetPageRows): one test on the way out of a call
  uint64_t made_up_rows = 0;                  // rows made up so far
  uint64_t made_up_rows_limit = UINT64_MAX;   // the most that may be (UINT64_MAX: not worked out yet)

  // What the decode met, for the load report. Rows count as they are
  // completed into a RowBuffer (replacements included).
  uint64_t rows_completed = 0;
  // Rows completed with no EOL in front of them and none ending them: all
  // of them (rows_without_eol == rows_completed) on a page whose rows carry
  // no EOLs at all.
  uint64_t rows_without_eol = 0;
  uint32_t damaged_run = 0;        // consecutive damaged rows up to the last one completed
  uint32_t eols_in_a_row = 0;      // EOLs met in front of the row being decoded
  bool resyncing = false;          // looking for the EOL (T.4 2-D: with tag 1) to go on from
  uint32_t rows_to_replace = 0;    // rows skipped by a resync still to be replaced
  bool eol_behind_last_row = false; // the EOL after the last row completed is consumed already
  bool resync_keeps_reference = false; // the resync skips the rest of a row whose start was sound
  // T.4 1-D: where the codes behind a row that ran past its width began,
  // for the resync that skips them to look for a whole row in them (valid
  // while the input's base is lost_row_from_base).
  BitReader lost_row_from;
  uint64_t lost_row_from_base = UINT64_MAX;
  // Damage met in front of the row being decoded (an EOL with fewer than
  // eleven zeros, a make-up code with no terminating code before a T.4 2-D
  // row): it counts for that row.
  DamageKind pending_damage = DamageKind::kNone;
  // T.4 2-D under resync: where the one-dimensional rows fall (every k rows
  // on most pages), so that a resync whose damage swallowed EOLs still knows
  // which row the next one-dimensional row is.
  uint64_t last_1d_row = UINT64_MAX;  // the last row coded one-dimensional (UINT64_MAX: none yet)
  uint32_t k_period = 0;              // rows from one such row to the next (0: not known yet)
  bool k_irregular = false;           // they have not all come k_period rows apart: no period to go by
  // A trial decode of one T.4 2-D row (ProbeTaggedRow): the two-dimensional
  // row driver decodes the row into `coding` and hands it back here, not
  // completed, for the T.4 driver to judge.
  bool trial_row = false;
  uint8_t trial_end = 0;                          // the row_decoding::RowEnd it came to
  DamageKind trial_damage = DamageKind::kNone;    // its CodingRow's fields
  bool trial_ended_by_eol = false;
  uint32_t trial_stored = 0;
  uint64_t trial_clean_point = 0;
  uint64_t last_damaged_row = 0;   // 1 + the last row counted damaged (0: none)
  uint64_t fault_bit = UINT64_MAX; // stream bit where the fault that ended the page was met
  uint64_t end_bit = 0;            // stream bit just after the end marker met
  DecodeReport report;             // damage and the end marker (rows: rows_completed)
};

// True when every row completed so far came without an EOL: the rows of a
// T.4 page coded with none, read as the classic rows are.
inline bool NoEolsSoFar(const FaxDecoder& d) { return d.rows_completed > 0 && d.rows_without_eol == d.rows_completed; }

// True when the page ended with damage: a fault other than the clean end.
inline bool Failed(const FaxDecoder& d) { return d.ended && !IsCleanEnd(d.fault); }

// True when a resynced T.4 page has ended cleanly short of the height the
// host gave, having met damage: the rows missing were lost with EOLs the
// damage swallowed, and are still to be made up (row_decoding::MakeUpLostRows).
// A clean page that codes fewer rows than asked for keeps its rows, and so
// does one that ends at its end marker: the rows asked for are then only a
// bound, not the page's height.
inline bool HasRowsToMakeUp(const FaxDecoder& d) {
  return d.make_up_rows && d.ended && d.fault == DecodeFault::kDataEnd && d.report.damaged_rows != 0 &&
         d.rows_completed < d.page_rows && d.made_up_rows < d.made_up_rows_limit;
}

// Gives `d` (after ApplyStreamOptions) the rows the host asked for (0: none).
inline void SetPageRows(FaxDecoder& d, uint64_t rows) {
  d.page_rows = rows;
  d.make_up_rows = rows != 0 && !d.end_at_marker && d.resync && d.eol && (d.format == FAX_G3_1D || d.format == FAX_G3_2D);
}

// Sets up `d` on `source`: obtains the reference list, the coding list and
// (unless memory is read in place) the input buffer, in that order, and reads
// the first block. Returns 0, or 1 when memory was not available (what was
// obtained stays in `d` and is released with it). A buffer `d` holds already
// (see RestartDecoder) is used again rather than obtained afresh.
int FaxDecoderInit(FaxDecoder& d, int format, uint16_t width, bool reverse, ByteSource source);

// Makes `d` a decoder that has decoded nothing, as a new FaxDecoder is, but
// keeps its buffers for the next FaxDecoderInit: the streams of one page
// (its tiles) are decoded one after another without obtaining and releasing
// three blocks each.
void RestartDecoder(FaxDecoder& d);

// The same on a kernel file positioned at the data.
inline int FaxDecoderInit(FaxDecoder& d, int format, uint16_t width, bool reverse, int32_t file) {
  return FaxDecoderInit(d, format, width, reverse, ByteSource::File(file));
}

// `r` as it stood with the input at stream offset `base`, on the input as it
// is now, so that decoding can go back to it: when it lies within
// kMaxHeldRowBits behind stream bit `now` (and so is still held). Otherwise
// nothing, from memory as from blocks.
inline std::optional<BitReader> HeldReader(const FaxDecoder& d, const BitReader& r, uint64_t base, uint64_t now) {
  const uint64_t at = (base + r.pos) * 8 - r.bits;
  if (now < at || now - at > kMaxHeldRowBits || base + r.pos < d.base || base + r.pos > d.base + d.fill)
    return std::nullopt;
  BitReader held = r;
  held.pos = static_cast<uint32_t>(base + r.pos - d.base);
  return held;
}

// Marks where resync may go back to: `r` on the input as it is now.
inline void HoldFrom(FaxDecoder& d, const BitReader& r) { d.hold_from = d.base + r.pos; }

// Between rows: once a full buffer has been read past kRefillThreshold, moves
// the unconsumed tail (from the byte holding the next unconsumed bit, so the
// bytes still in the accumulator stay in the buffer too) to the front and
// reads more behind it.
void RefillInput(FaxDecoder& d, BitReader& r);

// Ends the page with `fault` (the first one is kept).
inline void SetFault(FaxDecoder& d, DecodeFault fault) {
  if (!d.ended) {
    d.ended = 1;
    d.fault = fault;
  }
}

// The byte-by-byte end of Refill, out of line; the reader goes in and comes
// back by value, so a caller's local reader never has its address taken.
void RefillSlow(FaxDecoder& d, BitReader& r);

// Tops the accumulator up to at least kBitsAfterRefill valid bits.
inline void Refill(FaxDecoder& d, BitReader& r) {
  if (r.bits > kRefillMark) return;
  if (r.pos + 8 <= d.fill) {
    uint64_t w;
    std::memcpy(&w, d.data + r.pos, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    // The bits below the valid ones receive the true next stream bits; a later
    // refill ORs the same bits into the same places again.
    r.acc |= w >> r.bits;
    const uint32_t take = (kFastRefillSpan ^ r.bits) >> 3;
    r.pos += take;
    r.bits += take * 8;
    return;
  }
  BitReader copy = r;
  RefillSlow(d, copy);
  r = copy;
}

// The next n bits (1 to 32), without consuming them. Needs n <= r.bits.
inline uint32_t Peek(const BitReader& r, unsigned n) { return static_cast<uint32_t>(r.acc >> (64 - n)); }

// Consumes n bits (0 to 63). Needs n <= r.bits.
inline void Consume(BitReader& r, unsigned n) {
  r.acc <<= n;
  r.bits -= n;
}

// Stream bit (counted from the data offset) of the next unconsumed bit.
inline uint64_t StreamBit(const FaxDecoder& d, const BitReader& r) {
  return (d.base + r.pos) * 8 - r.bits;
}

// True when the bits consumed so far reach past the end of the data.
inline bool PastEnd(const FaxDecoder& d, const BitReader& r) {
  return r.pos > d.fill && !d.more && StreamBit(d, r) > (d.base + d.fill) * 8;
}

// True when the next `n` bits (consumed or only looked at) reach past the
// end of the data. Zero bits are shifted in only once the source has nothing
// more, so while `more` is set every bit held is data.
inline bool NeedsBitsPastEnd(const FaxDecoder& d, const BitReader& r, unsigned n) {
  return !d.more && StreamBit(d, r) + n > (d.base + d.fill) * 8;
}

// True when no data bit is left after the bits consumed so far.
inline bool AtEnd(const FaxDecoder& d, const BitReader& r) {
  return !d.more && r.pos >= d.fill && StreamBit(d, r) >= (d.base + d.fill) * 8;
}

// True when every data bit from stream bit `from` to the end of the data is
// 0 (fill, or nothing at all), and the source holds nothing more.
bool OnlyZerosFrom(const FaxDecoder& d, uint64_t from);

// Consumes zero bits up to the next 1 bit, which stays unconsumed, reading
// more of the source as needed. Returns true when the data ends first (only
// zeros were left). Each turn consumes 32 bits, so fill of any length takes
// linear time.
bool SkipZeros(FaxDecoder& d, BitReader& r);

// Consumes an EOL whose leading zeros have been seen: any number of 0 bits and
// the closing 1; for T.4 two-dimensional streams the next bit goes into the
// tag word and is consumed too. Returns false when the data ends first.
bool FinishEol(FaxDecoder& d, BitReader& r);

// Resync: consumes bits up to and including the next EOL (eleven or more
// zeros and a 1; for T.4 2-D then the tag, which goes into the tag word).
// Returns false when the data ends first. Linear in the bits skipped.
bool FindEol(FaxDecoder& d, BitReader& r);

// What follows an EOL's closing 1: the fill up to the row boundary when rows
// are aligned, and for T.4 2-D the tag. Returns false when the data ends.
bool FinishEolTail(FaxDecoder& d, BitReader& r);

// The stream form and damage handling a module host asks for with the
// extension bits of FaxLoadInfo.flags (none set: the classic rows).
StreamOptions LoadOptionsFromFlags(int32_t format, uint32_t flags);

// Sets `d` (after FaxDecoderInit) up for the stream form and damage handling
// of `o` (the coding itself is the decoder's format; MH-RLE/RLEW are format
// 66 with aligned rows and no EOLs).
void ApplyStreamOptions(FaxDecoder& d, const StreamOptions& o);

// The report of a page that has ended (or delivered its rows): what the
// decoder met, with `rows_delivered` rows delivered.
DecodeReport FinishReport(const FaxDecoder& d, uint32_t rows_delivered);

// Calls one of the out-of-line reader functions above on a row decoder's
// local reader through a copy, so that the local's address is never taken
// and the compiler keeps its fields in registers.
template <typename Result>
inline Result OnLocalReader(FaxDecoder& d, BitReader& r, Result (*fn)(FaxDecoder&, BitReader&)) {
  BitReader copy = r;
  if constexpr (std::is_void_v<Result>) {
    fn(d, copy);
    r = copy;
  } else {
    const Result result = fn(d, copy);
    r = copy;
    return result;
  }
}

}  // namespace fax

#endif  // FAXCODEC_DECODE_FAX_DECODER_H
