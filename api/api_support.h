// SPDX-License-Identifier: MIT
// What the plain API's pieces share: the caller's allocator, the row stream
// over the codec core (memory or read-callback input, RunRows out), and the
// conversions from its records to the core's.
#ifndef FAXCODEC_API_API_SUPPORT_H
#define FAXCODEC_API_API_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode/stream_options.h"
#include "faxcodec/fax.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "core/kernel_buffer.h"

namespace fax::api {

// The caller's allocator, or malloc and free.
faxcodec_allocator ResolveAllocator(const faxcodec_allocator* allocator);
// Blocks for the API's own records (objects, images, buffers), straight from
// the caller's allocator; the object keeps its copy of the record to free them.
void* RawAlloc(const faxcodec_allocator& a, std::size_t size);
void RawFree(const faxcodec_allocator& a, void* block);
// `block` (null, or from `a`, of which `used` bytes count) moved into a block
// of `size` >= used bytes, those bytes kept; null when it cannot grow, and
// `block` is then still the caller's.
void* RawGrow(const faxcodec_allocator& a, void* block, std::size_t used, std::size_t size);

// While alive, every KernelAlloc on this thread (the codec's working
// buffers) goes to `record`, which must outlive the blocks taken.
class AllocatorScope {
 public:
  explicit AllocatorScope(const KernelAllocator* record) : before_(KernelSetThreadAllocator(record)) {}
  AllocatorScope(const AllocatorScope&) = delete;
  AllocatorScope& operator=(const AllocatorScope&) = delete;
  ~AllocatorScope() { KernelSetThreadAllocator(before_); }

 private:
  const KernelAllocator* before_;
};

inline KernelAllocator ToKernel(const faxcodec_allocator& a) { return KernelAllocator{a.alloc, a.free, a.user}; }

// The core's stream options for a parameter record; FAXCODEC_OK or the
// status that refuses it.
faxcodec_status ToStreamOptions(const faxcodec_params& params, StreamOptions& out);

// The module's format code for a coding the row decoders take.
int FormatFor(Coding coding);

// Where a stream's bytes come from.
struct Input {
  std::span<const uint8_t> memory;   // used when read is null
  faxcodec_read_fn read = nullptr;
  void* read_user = nullptr;
  uint32_t first_block = 0;          // memory to bit-reverse: the first block's bytes (0: a whole block)
};

// What a RowStream hands out: RunRows (a RowBuffer at a time from the row
// decoders), or packed rows decoded straight to pixels (DecodePixelRows).
// kLater opens the decoder alone; the first call of UseRunRows or UsePixels
// takes the buffers for one or the other.
// kPixelBytes: rows of one byte a pixel instead (1 for black with black_is_1,
// else 0; the other value for white), through DecodePixels only.
enum class StreamOutput : uint8_t { kRunRows, kPixels, kLater, kPixelBytes };

// One page as RunRows or as packed rows (1 = black, the bits past the width
// in a row's last byte 0) from the core's row decoders. Errors stick: once
// the page has ended, Next, NextRow and DecodePixels keep returning how.
class RowStream {
 public:
  RowStream() = default;
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // Sets up the decoder (allocating through KernelAlloc: call it inside the
  // owner's AllocatorScope). `input` must stay valid while this lives.
  // `tolerant` (the probe's trial decodes) keeps, under stop, the rows the
  // classic decoder cuts or fills (runs off the width, a premature EOL) and
  // only counts them: the trials read the width off where such rows end.
  // kPixels takes the painter with room for one spare row (kPixelBytes: for
  // one row of bytes).
  faxcodec_status Open(const faxcodec_params& params, const Input& input, bool tolerant = false,
                       StreamOutput output = StreamOutput::kRunRows);

  // The buffers of an output taken after opening with kLater (inside the
  // owner's AllocatorScope); FAXCODEC_E_NO_MEMORY when they cannot be had.
  // UsePixels keeps room for `batch_rows` rows that NextRow decodes at once.
  faxcodec_status UseRunRows();
  faxcodec_status UsePixels(uint32_t batch_rows);
  StreamOutput output() const { return output_; }

  // RunRows: the next RunRow (valid until the next call) with FAXCODEC_OK,
  // or FAXCODEC_END, or the error that ended the page.
  faxcodec_status Next(const uint16_t*& run_row);

  // Pixels: decodes up to `rows` rows (at least 1) into `pixels`, `stride`
  // bytes apart, and counts them handed out. FAXCODEC_OK with `got` >= 1;
  // otherwise `got` is 0 and the status is FAXCODEC_END or the error that
  // ended the page. The rows delivered are those Next delivers.
  faxcodec_status DecodePixels(uint8_t* pixels, std::size_t stride, uint32_t rows, uint32_t& got);

  // Pixels: the next packed row (valid until the next call), taken from a
  // batch decoded at once; statuses as Next.
  faxcodec_status NextRow(const uint8_t*& row);

  // Pixels: a row of scratch (RowBytes(width()), with kPixelBytes width())
  // for a row the caller decodes past its own bitmap.
  uint8_t* spare_row() const { return batch_; }

  uint16_t width() const { return decoder_.width; }
  // The page's report so far, in the public record.
  faxcodec_report report() const;

 private:
  faxcodec_status Refill();
  faxcodec_status Finish(faxcodec_status status);
  faxcodec_status Decode(uint8_t* pixels, std::size_t stride, uint32_t rows, uint32_t& got);
  bool TakePixelBlock(uint32_t width, uint32_t batch_rows);
  static int32_t ReadCallback(void* context, uint8_t* buffer, uint32_t count);

  FaxDecoder decoder_;
  RowDecoder decode_ = nullptr;
  StreamOutput output_ = StreamOutput::kLater;
  KernelBuffer<uint16_t> rows_;
  const uint16_t* cursor_ = nullptr;
  uint32_t batch_left_ = 0;
  // Pixels: one block holding the painter, then the batch NextRow decodes
  // into (its first row the spare).
  KernelBuffer<uint64_t> pixel_block_;
  RunPainter* painter_ = nullptr;
  uint8_t* batch_ = nullptr;
  const uint8_t* cursor_row_ = nullptr;
  uint32_t batch_rows_ = 0;
  uint32_t rows_wanted_ = 0;  // 0: until the end of the page
  uint8_t black_byte_ = 1;    // kPixelBytes: a black pixel's byte
  Input input_;
  bool read_failed_ = false;
  bool ended_ = false;
  faxcodec_status end_status_ = FAXCODEC_END;
  // What the page did, in the core's record: the rows handed out, and once
  // the page has ended the core's whole report (FinishReport).
  DecodeReport report_{};
  faxcodec_status status_ = FAXCODEC_OK;  // how the page ended, for the report
};

// Changing elements of a RunRow (columns where the colour changes, left to
// right, the right edge not listed; runs past the width are cut there).
// `out` holds at least width + 1 entries. Returns the count.
std::size_t RunRowChanges(const uint16_t* run_row, uint32_t width, uint32_t* out);

// Fills a report's fields before any row.
void ResetReport(faxcodec_report& report);

// The core's decode report in the public record.
void ToPublicReport(const DecodeReport& core, faxcodec_status status, faxcodec_report& out);

// Bytes (width + 7) / 8 of a row.
inline std::size_t RowBytes(uint32_t width) { return (static_cast<std::size_t>(width) + 7) / 8; }

// Inverts a packed row's pixels, keeping the bits past the width 0.
void InvertRow(uint8_t* row, uint32_t width);

// Clears the bits past the width in a row's last byte.
inline void ClearPadBits(uint8_t* row, uint32_t width) {
  if (width % 8) row[width / 8] &= static_cast<uint8_t>(0xFFu << (8 - width % 8));
}

}  // namespace fax::api

#endif  // FAXCODEC_API_API_SUPPORT_H
