// FaxDecoder: everything a row decoder needs between calls — the format, the
// reference and coding lists, and a buffered, most-significant-bit-first bit
// reader over a file opened through the kernel.
//
// Bit input. The row decoders copy the reader (a small value type) into
// locals, consume bits from its accumulator, and store it back before they
// return. The accumulator holds the next stream bits left-aligned in 64 bits;
// `bits` of them are valid. Refill() tops it up to at least 57 valid bits, so
// any code word (at most 13 bits, or the 24-bit EOFB) can be peeked after one
// refill. While eight or more bytes remain in the input buffer the refill is
// one unaligned 8-byte load; near the end of the buffer it goes byte by byte,
// reads the next block of the file on demand, and once the data has ended
// shifts in zero bytes, counting them, so that a decoder can tell exactly
// whether a code used bits past the end of the data (PastEnd) and never reads
// outside the buffer.
#ifndef FAXCODEC_DECODE_FAX_DECODER_H
#define FAXCODEC_DECODE_FAX_DECODER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/change_list.h"
#include "module/kernel_memory.h"

namespace fax {

inline constexpr uint32_t kInputBufferBytes = 65000;
// RefillInput moves the unread tail to the front once the read position has
// passed this many bytes of a full buffer.
inline constexpr uint32_t kRefillThreshold = 40000;

// Which fault ended a page. Sticky: the first one is kept. The caller-visible
// behaviour is the error flag; tests and the host can see which fault it was.
// The values are those of FaxFault in the public header.
enum class DecodeFault : uint8_t {
  kNone = 0,
  kInvalidCode = 1,     // a bit pattern that is no code here
  kDataEnd = 2,         // the data ended cleanly before a row: only EOLs, fill or nothing were left
  kDataTruncated = 3,   // the data ended inside a row
  kListFull = 4,        // a row stored more changing elements than a ChangeList holds
  kRowBufferFull = 5,   // a row's RunRow would not fit in the RowBuffer
  kReferenceOverrun = 6,// a code moved the reference cursor past the reference row
  kExtension = 7,       // an extension code other than uncompressed mode
  kBadWidth = 8,        // width 0 or wider than the lists allow
};

struct BitReader {
  uint64_t acc = 0;   // next stream bits, first one in bit 63
  uint32_t bits = 0;  // valid bits at the top of acc (0..64)
  uint32_t pos = 0;   // next byte of the input buffer to load; passes the fill
                      // length only by the zero bytes shifted in after the data ended
};

// Where a stream's bytes come from instead of a kernel file: fills up to
// `count` bytes and returns how many it stored (0 or less: the data ends).
using InputSource = int32_t (*)(void* context, uint8_t* buffer, uint32_t count);

struct FaxDecoder {
  int16_t format = 0;
  uint32_t tag_word = 0x80000000u;  // top bit: tag of the next T.4 2-D row (1: one-dimensional)
  bool reverse = false;             // stream is least-significant-bit first
  uint16_t width = 0;
  KernelBuffer<uint16_t> reference;  // the previous row (0x10000 bytes)
  KernelBuffer<uint16_t> coding;     // the row being decoded (0x10000 bytes)
  // Entries of `reference` that belong to the previous row: the elements it
  // stored and the three terminator words behind them (3 for the all-white
  // row). The reference cursor never reads at or beyond this index.
  uint32_t reference_valid = kListTerminatorWords;
  int32_t file = -1;
  InputSource source = nullptr;  // when set (before FaxDecoderInit), bytes come from here, not `file`
  void* source_context = nullptr;
  KernelBuffer<uint8_t> input;  // kInputBufferBytes
  BitReader reader;
  uint32_t fill = 0;        // bytes of data held in `input`
  bool more = false;        // the last read filled its request: the file may hold more
  uint64_t base = 0;        // stream offset (from the data offset) of input[0]
  uint16_t error = 0;       // set to 1 when a fault ends the page
  DecodeFault fault = DecodeFault::kNone;
  // Code words read so far (mode, run, EOL and uncompressed-mode codes); the
  // row decoders count in a local and store it back when they return.
  uint64_t codes = 0;
};

// Sets up `d` on `file` (positioned at the data): obtains the reference list,
// the coding list and the input buffer, in that order, and reads the first
// block. Returns 0, or 1 when memory was not available (what was obtained
// stays in `d` and is released with it).
int FaxDecoderInit(FaxDecoder& d, int format, uint16_t width, bool reverse, int32_t file);

// Between rows: once a full buffer has been read past kRefillThreshold, moves
// the unconsumed tail (from the byte holding the next unconsumed bit, so the
// bytes still in the accumulator stay in the buffer too) to the front and
// reads more behind it.
void RefillInput(FaxDecoder& d, BitReader& r);

// Ends the page with `fault` (the first fault is kept).
inline void SetFault(FaxDecoder& d, DecodeFault fault) {
  if (!d.error) {
    d.error = 1;
    d.fault = fault;
  }
}

void RefillSlow(FaxDecoder& d, BitReader& r);

// Tops the accumulator up to at least 57 valid bits.
inline void Refill(FaxDecoder& d, BitReader& r) {
  if (r.bits > 56) return;
  if (r.pos + 8 <= d.fill) {
    uint64_t w;
    std::memcpy(&w, d.input.data() + r.pos, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    // The bits below the valid ones receive the true next stream bits; a later
    // refill ORs the same bits into the same places again.
    r.acc |= w >> r.bits;
    const uint32_t take = (63 - r.bits) >> 3;
    r.pos += take;
    r.bits += take * 8;
    return;
  }
  RefillSlow(d, r);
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
// end of the data. Zero bits are shifted in only once the file has nothing
// more, so while `more` is set every bit held is data.
inline bool NeedsBitsPastEnd(const FaxDecoder& d, const BitReader& r, unsigned n) {
  return !d.more && StreamBit(d, r) + n > (d.base + d.fill) * 8;
}

// True when no data bit is left after the bits consumed so far.
inline bool AtEnd(const FaxDecoder& d, const BitReader& r) {
  return !d.more && r.pos >= d.fill && StreamBit(d, r) >= (d.base + d.fill) * 8;
}

// True when every data bit from stream bit `from` to the end of the data is
// 0 (fill, or nothing at all), and the file holds nothing more.
bool OnlyZerosFrom(const FaxDecoder& d, uint64_t from);

// Consumes zero bits up to the next 1 bit, which stays unconsumed, reading
// more of the file as needed. Returns true when the data ends first (only
// zeros were left). Each turn consumes 32 bits, so fill of any length takes
// linear time.
bool SkipZeros(FaxDecoder& d, BitReader& r);

// Consumes an EOL whose leading zeros have been seen: any number of 0 bits and
// the closing 1; for T.4 two-dimensional streams the next bit goes into the
// tag word and is consumed too. Returns false when the data ends first.
bool FinishEol(FaxDecoder& d, BitReader& r);

}  // namespace fax

#endif  // FAXCODEC_DECODE_FAX_DECODER_H
