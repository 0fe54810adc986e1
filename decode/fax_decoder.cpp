// SPDX-License-Identifier: MIT
#include "decode/fax_decoder.h"

#include <algorithm>

#include <cstring>
#include <span>
#include <utility>

#include "core/encode_tables.h"
#include "core/format.h"
#include "faxcodec/rows.h"

namespace fax {
namespace {

// Reads up to `count` bytes into input[fill...] from the source and returns
// how many arrived. A negative result from the kernel counts as the end of
// the data.
uint32_t ReadBlock(FaxDecoder& d, uint32_t count) {
  uint8_t* const to = d.input.data() + d.fill;
  // Never a byte past the source's limit (a known length); none left is the
  // end of the data, without a call.
  const uint64_t allowed = d.source.limit - d.source_read;
  if (allowed < count) count = static_cast<uint32_t>(allowed);
  uint32_t n = 0;
  if (count == 0) {
  } else if (d.source.from_memory) {
    const std::size_t left = d.source.memory.size() - d.source_read;
    n = left < count ? static_cast<uint32_t>(left) : count;
    if (n != 0) std::memcpy(to, d.source.memory.data() + d.source_read, n);
  } else if (d.source.read) {
    // A short read is not the end here: the decoder takes a block shorter
    // than asked for as the end of the data.
    while (n < count) {
      const int32_t got = d.source.read(d.source.read_context, to + n, count - n);
      if (got <= 0) break;
      n += static_cast<uint32_t>(got) < count - n ? static_cast<uint32_t>(got) : count - n;
    }
  } else {
    const int32_t got = KernelFileRead(d.source.file, to, static_cast<int32_t>(count));
    n = got > 0 ? static_cast<uint32_t>(got) : 0;
  }
  if (d.reverse) ReverseBits(std::span<uint8_t>(to, n));
  d.fill += n;
  d.source_read += n;
  d.more = n == count && count != 0 && d.source_read < d.source.limit;
  return n;
}

// Memory is read in place when it needs no reversal and its size fits the
// reader's 32-bit positions (with room for the zero bytes counted past it).
bool ReadsInPlace(const FaxDecoder& d) {
  return d.source.from_memory && !d.reverse && std::min<uint64_t>(d.source.memory.size(), d.source.limit) <= (uint32_t{1} << 31);
}

// Keeps a buffer of the right size already held (a decoder restarted for the
// next stream of a page), or obtains one.
template <typename T>
bool Hold(KernelBuffer<T>& buffer, std::size_t bytes) {
  return buffer.size() * sizeof(T) == bytes || buffer.Allocate(bytes);
}

// The codes of an all-white T.4 row of the decoder's width behind its EOL
// (white_row_code).
void SetWhiteRowCode(FaxDecoder& d) {
  d.white_row_code = 0;
  d.white_row_bits = 0;
  d.white_row_codes = 0;
  if (!IsGroup3(d.format) || d.width >= kLongRunStep) return;
  uint64_t code = 0;
  uint32_t bits = 0;
  // Code entries hold their bits at the top of 16.
  const auto put = [&](CodeEntry e) {
    code |= static_cast<uint64_t>(CodeEntryBits(e)) << (48 - bits);
    bits += CodeEntryLength(e);
  };
  if (d.format == FAX_G3_2D) put(CodeEntry{1} << 16 | 0x8000u);  // tag 1
  uint8_t codes = 2;  // the EOL and the terminating code
  if (d.width >= 64) {
    put(kWhiteRunCodes.make_up[d.width >> 6]);
    ++codes;
  }
  put(kWhiteRunCodes.terminating[d.width & 63]);
  d.white_row_code = code;
  d.white_row_bits = static_cast<uint8_t>(bits);
  d.white_row_codes = codes;
}

// Where the input's bytes are kept from when it moves on: `keep_from`, or
// the hold point before it while that lies within kHeldBytes of the end of
// the bytes held.
uint32_t KeepFrom(const FaxDecoder& d, uint32_t keep_from) {
  if (d.hold_from < d.base || d.hold_from >= d.base + keep_from) return keep_from;
  const auto hold = static_cast<uint32_t>(d.hold_from - d.base);
  return d.fill - hold <= kHeldBytes ? hold : keep_from;
}

// Moves the bytes from `keep_from` on to the front of the input and reads
// behind them.
void MoveInput(FaxDecoder& d, BitReader& r, uint32_t keep_from) {
  const uint32_t tail = d.fill - keep_from;
  std::memmove(d.input.data(), d.input.data() + keep_from, tail);
  d.base += keep_from;
  d.fill = tail;
  r.pos -= keep_from;
  ReadBlock(d, kInputBufferBytes - tail);
}

}  // namespace

int FaxDecoderInit(FaxDecoder& d, int format, uint16_t width, bool reverse, ByteSource source) {
  d.data = nullptr;
  d.source = source;
  d.source_read = 0;
  d.reverse = reverse;
  if (!Hold(d.reference, kChangeListBytes)) return 1;
  if (!Hold(d.coding, kChangeListBytes)) return 1;
  const bool in_place = ReadsInPlace(d);
  if (in_place)
    d.input.Release();
  else if (!Hold(d.input, kInputBufferBytes))
    return 1;

  d.tag_word = kTagOneDimensional;
  d.format = static_cast<int16_t>(format);
  d.width = width;
  d.fill = 0;
  d.base = 0;
  d.hold_from = UINT64_MAX;
  d.ended = 0;
  d.fault = DecodeFault::kNone;
  d.codes = 0;
  d.reference_valid = kListTerminatorWords;
  SetAllWhiteRow(d.reference.span());
  SetAllWhiteRow(d.coding.span());
  SetWhiteRowCode(d);

  if (in_place) {
    d.data = source.memory.data();
    d.fill = static_cast<uint32_t>(std::min<uint64_t>(source.memory.size(), source.limit));
    d.more = false;
  } else {
    d.data = d.input.data();
    ReadBlock(d, std::clamp<uint32_t>(source.first_block, 8, kInputBufferBytes));
  }
  d.reader = BitReader{};
  Refill(d, d.reader);
  return 0;
}

void RestartDecoder(FaxDecoder& d) {
  KernelBuffer<uint16_t> reference = std::move(d.reference);
  KernelBuffer<uint16_t> coding = std::move(d.coding);
  KernelBuffer<uint8_t> input = std::move(d.input);
  d = FaxDecoder{};
  d.reference = std::move(reference);
  d.coding = std::move(coding);
  d.input = std::move(input);
}

void RefillInput(FaxDecoder& d, BitReader& r) {
  if (!d.more || d.fill != kInputBufferBytes || r.pos <= kRefillThreshold) return;
  // Keep the bytes the accumulator holds but has not consumed: a decoder that
  // meets the end of the data looks back at them (OnlyZerosFrom).
  MoveInput(d, r, KeepFrom(d, static_cast<uint32_t>(StreamBit(d, r) / 8 - d.base)));
}

void RefillSlow(FaxDecoder& d, BitReader& r) {
  while (r.bits <= kRefillMark) {
    if (r.pos >= d.fill && d.more) {
      // Everything before pos is already in the accumulator: start a new
      // block, behind the bytes resync may go back to.
      MoveInput(d, r, KeepFrom(d, d.fill));
      continue;
    }
    // Past the data, zero bytes are shifted in and counted by pos.
    const uint8_t b = r.pos < d.fill ? d.data[r.pos] : 0;
    r.acc |= static_cast<uint64_t>(b) << (kRefillMark - r.bits);
    ++r.pos;
    r.bits += 8;
  }
}

bool OnlyZerosFrom(const FaxDecoder& d, uint64_t from) {
  if (d.more) return false;
  const uint64_t begin = d.base * 8;
  const uint64_t end = (d.base + d.fill) * 8;
  if (from >= end) return true;
  if (from < begin) return false;  // those bits have left the buffer; cannot tell
  uint64_t bit = from - begin;
  const uint8_t* in = d.data;
  // The partial first byte, then whole bytes.
  if (bit % 8 != 0) {
    const uint8_t mask = static_cast<uint8_t>(0xFFu >> (bit % 8));
    if (in[bit / 8] & mask) return false;
    bit += 8 - bit % 8;
  }
  for (uint64_t i = bit / 8; i < d.fill; ++i)
    if (in[i]) return false;
  return true;
}

bool SkipZeros(FaxDecoder& d, BitReader& r) {
  for (;;) {
    Refill(d, r);
    const unsigned zeros = static_cast<unsigned>(std::countl_zero(r.acc));
    if (zeros < r.bits) {
      Consume(r, zeros);
      return PastEnd(d, r);
    }
    // Only zeros among the valid bits (at least kBitsAfterRefill): skip a block of them.
    Consume(r, 32);
    if (PastEnd(d, r)) return true;
  }
}

bool FinishEol(FaxDecoder& d, BitReader& r) {
  // The row tables signal an EOL from its first nine zeros on; T.4 has
  // eleven. A shorter one is taken as an EOL all the same, as the classic
  // rows take it, and counted.
  // (Behind a T.4 2-D row an EOL whose tag is left out has had its first
  // zero read as a tag already.)
  const uint64_t start = StreamBit(d, r);
  const uint64_t zeros_needed = d.format == FAX_G3_2D && !(d.tag_word & kTagOneDimensional) ? 10 : 11;
  if (SkipZeros(d, r)) return false;
  if (StreamBit(d, r) - start < zeros_needed && d.pending_damage == DamageKind::kNone)
    d.pending_damage = DamageKind::kInvalidCode;
  Consume(r, 1);  // the closing 1
  if (PastEnd(d, r)) return false;
  if (d.row_align == 0 && d.format != FAX_G3_2D) return true;
  return FinishEolTail(d, r);
}

bool FindEol(FaxDecoder& d, BitReader& r) {
  uint32_t zeros = 0;
  for (;;) {
    Refill(d, r);
    if (AtEnd(d, r)) return false;
    const unsigned lead = std::min(static_cast<unsigned>(std::countl_zero(r.acc)), std::min(r.bits, 32u));
    Consume(r, lead);
    zeros += lead;
    if (PastEnd(d, r)) return false;
    if (lead == 32 || (r.acc >> 63) == 0) continue;
    Consume(r, 1);  // a 1: the end of an EOL after eleven zeros, else nothing
    if (PastEnd(d, r)) return false;
    if (zeros >= 11) return FinishEolTail(d, r);
    zeros = 0;
  }
}

bool FinishEolTail(FaxDecoder& d, BitReader& r) {
  // Aligned rows: the bits up to the boundary after the EOL are fill.
  if (d.row_align != 0) {
    Refill(d, r);
    Consume(r, static_cast<unsigned>((d.row_align - StreamBit(d, r) % d.row_align) % d.row_align));
    if (PastEnd(d, r)) return false;
  }
  if (d.format == FAX_G3_2D) {
    Refill(d, r);
    d.tag_word = static_cast<uint32_t>(r.acc >> 32);
    Consume(r, 1);
    if (PastEnd(d, r)) return false;
  }
  return true;
}

StreamOptions LoadOptionsFromFlags(int32_t format, uint32_t flags) {
  StreamOptions o;
  o.coding = format == FAX_G3_1D ? Coding::kG3_1D : format == FAX_G3_2D ? Coding::kG3_2D : Coding::kG4;
  if (format == FAX_G3_1D && (flags & FAX_LOAD_MH_RLEW))
    o.coding = Coding::kMhRleW;
  else if (format == FAX_G3_1D && (flags & FAX_LOAD_MH_RLE))
    o.coding = Coding::kMhRle;
  o.lsb_first = (flags & FAX_LOAD_LSB_FIRST) != 0;
  o.byte_aligned = (flags & FAX_LOAD_BYTE_ALIGN) != 0;
  o.eol = (flags & FAX_LOAD_NO_EOL) == 0;
  o.end_of_block = (flags & FAX_LOAD_END_AT_MARKER) != 0;
  o.all_blocks = (flags & FAX_LOAD_ALL_BLOCKS) != 0;
  o.damage = (flags & FAX_LOAD_RESYNC) ? DamagePolicy::kResync : DamagePolicy::kStop;
  o.bad_rows = (flags & FAX_LOAD_BAD_ROWS_WHITE) ? BadRowFill::kWhite : BadRowFill::kPrevious;
  o.max_bad_rows = flags >> FAX_LOAD_MAX_BAD_ROWS_SHIFT;
  o.strict = (flags & FAX_LOAD_STRICT) != 0;
  return o;
}

void ApplyStreamOptions(FaxDecoder& d, const StreamOptions& o) {
  const bool mh_rle = o.coding == Coding::kMhRle || o.coding == Coding::kMhRleW;
  d.eol = !mh_rle && o.eol;
  d.row_align = o.coding == Coding::kMhRleW ? 16 : (mh_rle || o.byte_aligned) ? 8 : 0;
  d.resync = o.damage == DamagePolicy::kResync;
  d.bad_rows_white = o.bad_rows == BadRowFill::kWhite;
  d.max_bad_rows = o.max_bad_rows;
  d.end_at_marker = o.end_of_block;
  d.all_blocks = o.all_blocks;
  d.strict = o.strict;
  d.extended = d.row_align != 0 || !d.eol || d.strict || d.resync;
}

DecodeReport FinishReport(const FaxDecoder& d, uint32_t rows_delivered) {
  DecodeReport rep = d.report;
  rep.rows = rows_delivered;
  if (rep.end_marker == EndMarker::kNone && d.ended && d.fault == DecodeFault::kDataEnd)
    rep.end_marker = EndMarker::kDataEnd;
  const uint64_t bit = (rep.end_marker == EndMarker::kRtc || rep.end_marker == EndMarker::kEofb) && d.end_at_marker
                           ? d.end_bit
                           : StreamBit(d, d.reader);
  const uint64_t held = d.base + d.fill;
  rep.bytes_used = std::min<uint64_t>((bit + 7) / 8, held);
  rep.bytes_after_end = !d.more && d.end_at_marker && held > rep.bytes_used ? held - rep.bytes_used : 0;
  rep.stopped_by_damage = Failed(d);
  rep.rows_without_eols = IsGroup3(d.format) && NoEolsSoFar(d);
  return rep;
}

}  // namespace fax
