// SPDX-License-Identifier: MIT
#include "encode/fax_encoder.h"

#include <span>

#include "core/format.h"
#include "faxcodec/faxcodec.h"
#include "faxcodec/rows.h"

namespace fax {

int FaxEncoderInit(FaxEncoder& e, int format, uint16_t width, bool reverse, int32_t file) {
  e.reference.Release();
  e.coding.Release();
  e.output.Release();
  if (!e.reference.Allocate(kChangeListBytes) || !e.coding.Allocate(kChangeListBytes) ||
      !e.output.Allocate(kOutputBufferBytes))
    return 1;

  e.format = static_cast<int16_t>(format);
  e.row_counter = 0;
  e.reverse = reverse;
  e.width = width;
  e.file = file;
  e.total = 0;
  e.write_failed = false;
  SetAllWhiteRow(e.reference.span());

  e.eol = true;
  e.row_align = 0;
  e.k = 4;
  e.rtc = false;
  e.white_row = 0;
  e.white_row_bits = 0;
  if ((format == FAX_G3_1D || format == FAX_G3_2D) && width < kLongRunStep) {
    const uint32_t phase = format == FAX_G3_2D ? 1 : 0;
    BitWriter t;
    t.bits = phase;  // a zero bit stands for the tag, and is shifted out below
    if (width >= 64) Put(t, kWhiteRunCodes.make_up[width >> 6]);
    Put(t, kWhiteRunCodes.terminating[width & 63]);
    PutAlignedEol(t);
    e.white_row = t.acc << phase;
    e.white_row_bits = t.bits - phase;
  }

  e.writer = BitWriter{};
  if (IsGroup3(format)) {
    // The EOL that opens a Group 3 page, after four fill bits so that it ends
    // on a byte boundary: 0000 000000000001.
    e.output.data()[0] = 0x00;
    e.output.data()[1] = 0x01;
    e.writer.pos = 2;
  }
  return 0;
}

int FaxEncoderInit(FaxEncoder& e, const StreamOptions& options, uint16_t width, int32_t file) {
  int format = FAX_G4;
  switch (options.coding) {
    case Coding::kG3_1D:
    case Coding::kMhRle:
    case Coding::kMhRleW: format = FAX_G3_1D; break;
    case Coding::kG3_2D: format = FAX_G3_2D; break;
    case Coding::kG4: format = FAX_G4; break;
  }
  if (FaxEncoderInit(e, format, width, options.lsb_first, file) != 0) return 1;
  const bool mh_rle = options.coding == Coding::kMhRle || options.coding == Coding::kMhRleW;
  e.eol = format != FAX_G4 && options.eol && !mh_rle;
  if (options.coding == Coding::kMhRleW)
    e.row_align = 16;
  else if (mh_rle || (options.byte_aligned && !e.eol))
    e.row_align = 8;
  e.k = options.k == 0 ? 1 : options.k;
  e.rtc = format != FAX_G4 && options.rtc && !mh_rle;
  if (format != FAX_G4 && !e.eol) e.writer.pos = 0;  // no opening EOL
  return 0;
}

uint32_t FlushOutput(FaxEncoder& e, uint8_t* out, uint32_t count) {
  if (count == 0 || e.write_failed) return 0;
  if (e.reverse) ReverseBits(std::span<uint8_t>(out, count));
  if (!e.sink) {
    // A kernel's write may return the bytes it stored or only a success flag
    // (0 or 1), so nothing but a negative result, the failure of write and of
    // the classic file services, can be told from success; the total counts
    // the bytes handed over.
    if (KernelFileWrite(e.file, out, static_cast<int32_t>(count)) < 0)
      e.write_failed = true;
    else
      e.total += count;
    return 0;
  }
  const int32_t stored = e.sink(e.sink_context, out, count);
  if (stored > 0) e.total += static_cast<uint32_t>(stored);
  // A sink returns what it stored: a short write counts as a failure too,
  // the stream is cut off, and writing on behind the gap would only hide it.
  if (stored != static_cast<int32_t>(count)) e.write_failed = true;
  return 0;
}

void FaxEncoderFinish(FaxEncoder& e) {
  if (e.reference && e.coding && e.output) {
    BitWriter w = e.writer;
    uint8_t* out = e.output.data();
    const bool group3 = IsGroup3(e.format);
    if (group3 && e.rtc) {
      // RTC: six EOLs, each followed by tag 1 in 2-D. With EOLs the one
      // after the last row is the first of them (its tag follows here), and
      // like every EOL of such a page each ends on a byte boundary; without
      // EOLs they follow the last row back to back, unless the rows are
      // aligned: a decoder of aligned rows skips to the boundary after every
      // EOL, so each ends on one.
      const bool tag = e.format == FAX_G3_2D;
      if (e.eol && tag) Put(w, kTag1D);
      for (int i = e.eol ? 1 : 0; i < 6; ++i) {
        if (e.eol || e.row_align != 0)
          PutAlignedEol(w);
        else
          Put(w, kEolCode);
        if (tag) Put(w, kTag1D);
        Drain(e, w, out);
      }
    } else if (group3 && !e.eol) {
      // No EOLs, no trailer: the rows end the stream.
    } else if (group3) {
      // Two more byte-aligned EOLs, without tag bits: with the EOL after the
      // last row they make the three EOLs that end a Group 3 page.
      PutAlignedEol(w);
      Drain(e, w, out);
      PutAlignedEol(w);
    } else {
      // EOFB: two EOLs back to back, not aligned.
      Put(w, kEolCode);
      Put(w, kEolCode);
    }
    Drain(e, w, out);
    if (w.bits > 0) {
      // The last pending bits go out as one whole 16-bit unit, zero padded.
      w.bits = 16;
      Drain(e, w, out);
    }
    w.pos = FlushOutput(e, out, w.pos);
    e.writer = w;
  }
  e.reference.Release();
  e.coding.Release();
  e.output.Release();
}

}  // namespace fax
