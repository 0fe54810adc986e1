// SPDX-License-Identifier: MIT
// FaxEncoder: the state of one page being encoded — the format, the
// reference and coding lists, and a buffered, most-significant-bit-first bit
// writer into a 65000-byte output buffer that is written to a file opened
// through the kernel.
//
// Bit output. The stream is defined by a 16-bit accumulator discipline: code
// bits gather in 16-bit units, and every store moves one whole unit (two
// bytes, high byte first) into the buffer, so the write position, every block
// written and the total are always even, and the stream ends padded with zero
// bits to a whole unit. The writer here produces exactly those bytes with a
// wider accumulator, so that several codes go in before anything is stored:
//
//   acc   pending bits, left-aligned: the first one in bit 63, everything
//         below the last one 0.
//   bits  how many are pending (0 to 63). Put() needs bits <= kPutRoomBits
//         (the 16-bit entry is ORed in at bit 48 - bits) and adds at most
//         kMaxCodeLength.
//   pos   bytes stored in the output buffer.
//
// Drain() stores the accumulator's top 8 bytes at pos unconditionally and
// advances pos by the whole 16-bit units pending, leaving fewer than 16 bits
// behind: after a Drain the state (pos, pending bits) is exactly that of the
// 16-bit discipline. The row coders copy the writer into locals, drain after
// every mode code or run (at most 43 bits between drains), and store it back
// when the row is done.
//
// Room. The 8-byte store needs pos + 8 <= 65000; Drain flushes the buffer to
// the file whenever pos passes kDrainLimit, so no store ever reaches past the
// buffer, whatever one row costs. Flushing is otherwise done at the start of a
// row once pos is above kFlushThreshold. Where the bytes are cut into writes
// never changes the stream.
#ifndef FAXCODEC_ENCODE_FAX_ENCODER_H
#define FAXCODEC_ENCODE_FAX_ENCODER_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/change_list.h"
#include "core/encode_run_pairs.h"
#include "core/encode_tables.h"
#include "core/kernel_buffer.h"
#include "decode/stream_options.h"

namespace fax {

inline constexpr uint32_t kOutputBufferBytes = 65000;
// Rows start with a flush when the buffer holds more than this.
inline constexpr uint32_t kFlushThreshold = 40000;
// Past this position a Drain flushes at once (its 8-byte store must fit).
inline constexpr uint32_t kDrainLimit = kOutputBufferBytes - 8;

// Room the writer's appends need, in pending bits. An entry's code is
// left-aligned in 16 bits and ORed in at bit kPutRoomBits - bits, so Put needs
// bits <= 48 = 64 - 16; a pair entry holds 24 bits (64 - 24 = 40). PutRun
// appends a make-up code before its terminating code, so it needs room for
// the longest make-up code (13 bits) in front of a Put; the aligned EOL puts
// up to seven fill bits in front of its Put.
inline constexpr uint32_t kPutRoomBits = 64 - 16;
inline constexpr uint32_t kPutPairRoomBits = 64 - 24;
inline constexpr uint32_t kLongestMakeUpBits = 13;
inline constexpr uint32_t kPutRunRoomBits = kPutRoomBits - kLongestMakeUpBits;
inline constexpr uint32_t kPutEolRoomBits = kPutRoomBits - 7;
static_assert(kPutRoomBits == 48 && kPutPairRoomBits == 40 && kPutRunRoomBits == 35 && kPutEolRoomBits == 41);

struct BitWriter {
  uint64_t acc = 0;
  uint32_t bits = 0;
  uint32_t pos = 0;
};

// Where a page's bytes go instead of a kernel file: called with each block
// the encoder flushes (already in the output fill order); returns the bytes
// it stored (fewer than given is a failure). A kernel file's write is
// trusted further: only a negative result fails (FlushOutput).
using OutputSink = int32_t (*)(void* context, const uint8_t* bytes, uint32_t count);

struct FaxEncoder {
  int16_t format = 0;
  uint32_t row_counter = 0;  // rows coded so far in a FAX_G3_2D page (drives the tag)
  bool reverse = false;      // write bytes least-significant-bit first
  uint16_t width = 0;
  KernelBuffer<uint16_t> reference;  // the previous row (0x10000 bytes)
  KernelBuffer<uint16_t> coding;     // the row being coded (0x10000 bytes)
  int32_t file = -1;
  OutputSink sink = nullptr;  // when set, blocks go here and `file` is unused
  void* sink_context = nullptr;
  KernelBuffer<uint8_t> output;  // kOutputBufferBytes
  BitWriter writer;
  // A white Group 3 one-dimensional row's codes (its white run, the fill and
  // the EOL), left-aligned in 64 bits, for a row whose codes begin at the
  // page's bit phase: 0 modulo 8, or 1 behind the tag of a FAX_G3_2D row
  // (every Group 3 row ends with an EOL that ends on a byte boundary). Set
  // up once a page; 0 bits (worked out row by row) for rows of 2560 pixels
  // or more, whose run takes a Drain on the way.
  uint64_t white_row = 0;
  uint32_t white_row_bits = 0;
  uint32_t total = 0;         // bytes written so far: handed to a kernel file's write that did not
                              // fail, or stored by the sink
  bool write_failed = false;  // a kernel write failed (negative), or the sink stored fewer bytes than given;
                              // nothing more is written after it
  // Stream form. The defaults are the classic framing: Group 3 rows each
  // followed by a byte-aligned EOL, K = 4, two EOLs to end the page.
  bool eol = true;           // Group 3: EOLs open the page and end every row
  uint8_t row_align = 0;     // 0, 8 or 16: without EOLs (or in Group 4), rows
                             // start on a boundary of this many bits
  uint32_t k = 4;            // FAX_G3_2D: a one-dimensional row every k rows (k >= 1)
  bool rtc = false;          // Group 3: end the page with RTC (six EOLs, tag 1 in 2-D)
};

// Sets up `e` for a page: obtains the reference list, the coding list and the
// output buffer, in that order; the reference row is all white, and a Group 3
// page begins with a byte-aligned EOL (0x00 0x01). Returns 0, or 1 when memory
// was not available (what was obtained stays for FaxEncoderFinish to release).
int FaxEncoderInit(FaxEncoder& e, int format, uint16_t width, bool reverse, int32_t file);

// The same for any stream form: the coding, fill order, EOLs, row alignment,
// K and RTC of `options` (the decode-only fields are ignored). MH-RLE is
// Modified Huffman rows without EOLs, each starting on a byte (MH-RLEW: a
// 16-bit word) boundary; with EOLs, rows are always followed by fill that
// makes the EOL end on a byte boundary, so byte_aligned adds nothing there.
int FaxEncoderInit(FaxEncoder& e, const StreamOptions& options, uint16_t width, int32_t file);

// Ends the page: the trailer (two byte-aligned EOLs for Group 3, EOFB for
// Group 4), the last pending bits as one 16-bit unit, and the rest of the
// buffer; then releases the buffers. Writes nothing when set-up failed.
void FaxEncoderFinish(FaxEncoder& e);

// Writes output[0, count) to the file (bit-reversed first if asked for),
// unless a write has already failed. Returns the new write position, 0.
uint32_t FlushOutput(FaxEncoder& e, uint8_t* out, uint32_t count);

// The flush done at the start of every row.
inline void FlushAtRowStart(FaxEncoder& e, BitWriter& w) {
  if (w.pos > kFlushThreshold) w.pos = FlushOutput(e, e.output.data(), w.pos);
}

// Appends an encode-table entry. Needs w.bits <= kPutRoomBits.
inline void Put(BitWriter& w, CodeEntry entry) {
  w.acc |= static_cast<uint64_t>(CodeEntryBits(entry)) << (kPutRoomBits - w.bits);
  w.bits += CodeEntryLength(entry);
}

// Appends a white/black terminating code pair. Needs w.bits <= kPutPairRoomBits.
inline void PutPair(BitWriter& w, PairEntry entry) {
  w.acc |= static_cast<uint64_t>(PairEntryBits(entry)) << (kPutPairRoomBits - w.bits);
  w.bits += PairEntryLength(entry);
}

// Appends n zero bits. Needs w.bits + n <= 63.
inline void PutZeros(BitWriter& w, uint32_t n) { w.bits += n; }

// Stores the whole 16-bit units pending. Needs w.bits <= 63 and
// w.pos <= kDrainLimit, and keeps the latter.
inline void Drain(FaxEncoder& e, BitWriter& w, uint8_t* out) {
  uint64_t be = w.acc;
  if constexpr (std::endian::native == std::endian::little) be = __builtin_bswap64(be);
  std::memcpy(out + w.pos, &be, sizeof be);
  const uint32_t unit_bits = w.bits & ~15u;  // 0, 16, 32 or 48
  w.pos += unit_bits / 8;
  w.acc <<= unit_bits;
  w.bits -= unit_bits;
  if (w.pos > kDrainLimit) [[unlikely]]
    w.pos = FlushOutput(e, out, w.pos);
}

// Codes a run of one colour: the 2560 code as often as the run holds 2560,
// then a make-up code for what is 64 or more, then the terminating code.
// Needs w.bits <= kPutRunRoomBits on entry; adds at most 25 bits after its
// last Drain.
inline void PutRun(FaxEncoder& e, BitWriter& w, uint8_t* out, const RunCodes& codes, uint32_t run) {
  while (run >= kLongRunStep) {
    Put(w, kCode2560);
    Drain(e, w, out);
    run -= kLongRunStep;
  }
  // Make-up codes stand for multiples of 64, the number of terminating codes.
  constexpr uint32_t kMakeUpUnit = kTerminatingEntries;
  if (run >= kMakeUpUnit) Put(w, codes.make_up[run / kMakeUpUnit]);
  Put(w, codes.terminating[run % kMakeUpUnit]);
}

// Appends the zero fill that makes the stream reach a boundary of `unit`
// bits (8 or 16; 0 adds nothing). Every store is a whole 16-bit unit, so the
// pending bits alone say where the stream stands. Needs w.bits + 15 <= 63.
inline void PutAlignment(BitWriter& w, uint32_t unit) {
  if (unit != 0) PutZeros(w, (unit - w.bits % unit) % unit);
}

// Appends the zero fill that makes the following EOL end on a byte boundary,
// then the EOL. Needs w.bits <= kPutEolRoomBits.
inline void PutAlignedEol(BitWriter& w) {
  PutZeros(w, (4u - w.bits) & 7u);
  Put(w, kEolCode);
}

}  // namespace fax

#endif  // FAXCODEC_ENCODE_FAX_ENCODER_H
