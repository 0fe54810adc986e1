#include "encode/fax_encoder.h"

#include <span>

#include "faxcodec/rows.h"
#include "core/format.h"
#include "faxcodec/faxcodec.h"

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

uint32_t FlushOutput(FaxEncoder& e, uint8_t* out, uint32_t count) {
  if (count == 0 || e.write_failed) return 0;
  if (e.reverse) ReverseBits(std::span<uint8_t>(out, count));
  const int32_t stored = e.sink ? e.sink(e.sink_context, out, count)
                               : KernelFileWrite(e.file, out, static_cast<int32_t>(count));
  if (stored > 0) e.total += static_cast<uint32_t>(stored);
  // A short write counts as a failure too: the stream on file is cut off, and
  // writing on behind the gap would only hide it.
  if (stored != static_cast<int32_t>(count)) e.write_failed = true;
  return 0;
}

void FaxEncoderFinish(FaxEncoder& e) {
  if (e.reference && e.coding && e.output) {
    BitWriter w = e.writer;
    uint8_t* out = e.output.data();
    if (IsGroup3(e.format)) {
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
