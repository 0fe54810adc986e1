// SPDX-License-Identifier: MIT
#include "fuzz/api_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "faxcodec/fax.h"
#include "faxkernel/kernel.h"
#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

namespace faxfuzz {
namespace {

// Uses the packed image from faxcodec_decode_image as the reference and holds the other decode
// forms to it. RunApiDecode unpacks the input's header into parameters and faults, then passes the
// same stream to each form in turn. Allocator counts blocks and can fail one, Pieces feeds the
// read callback, and Problems keeps the text that is returned, empty when nothing went wrong. A
// failed allocation or a bad width returns early, since there is then no reference to compare
// with. The image stays allocated until the comparisons are over, and live blocks are counted only
// after the matching frees.
struct Allocator {
  int live = 0;
  int taken = 0;
  int fail_at = 0;
  bool failed = false;
  static void* Alloc(void* user, size_t size) {
    auto* a = static_cast<Allocator*>(user);
    // The count goes up before the test, so fail_at is 1-based and 0 never matches. Only that one
    // call fails; later ones succeed again.
    if (++a->taken == a->fail_at) {
      a->failed = true;
      return nullptr;
    }
    ++a->live;
    return std::malloc(size);
  }
  static void Free(void* user, void* block) {
    --static_cast<Allocator*>(user)->live;
    std::free(block);
  }
  // The record carries this object's address, so the Allocator must stay in place until the last
  // block taken through it is freed.
  faxcodec_allocator record() { return {Alloc, Free, this}; }
};

struct Pieces {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  size_t fixed = 0;  // 0: 1 to 7 bytes in turn
  size_t turn = 0;
  // Hands out the next piece, bounded by the room in the buffer and the bytes left; 0 marks the
  // end. With fixed at 0 and a large enough buffer, 10 bytes arrive as 1, 2, 3, 4, then 0.
  static ptrdiff_t Read(void* user, uint8_t* buffer, size_t want) {
    auto* p = static_cast<Pieces*>(user);
    const size_t piece = p->fixed ? p->fixed : 1 + p->turn++ % 7;
    const size_t n = std::min({want, piece, p->size - p->pos});
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (n) std::memcpy(buffer, p->data + p->pos, n);
    p->pos += n;
    return static_cast<ptrdiff_t>(n);
  }
};

struct Problems {
  std::string first;
  // Later failures are often consequences of the first, so only the first is kept. Loops below
  // also test `first` to stop early.
  void Fail(const std::string& what) {
    if (first.empty()) first = what;
  }
};

// The view bit of the loaders' flags, which the API has no use for: resync.
constexpr uint8_t kResyncFlag = FAX_LOAD_VIEW_0;

bool PadBitsClear(const uint8_t* row, uint32_t width) {
  // A width of 13 leaves 3 pad bits: 0xFF >> 5 is 0x07, tested in row[1]. For a multiple of 8
  // there is no pad, and row[width / 8] would lie past the row, so the first test must come first.
  return width % 8 == 0 || (row[width / 8] & (0xFFu >> (width % 8))) == 0;
}

// The probe of a short stream (faults bit 4) with the caller's allocator
// failing at block `faults >> 5` (1 to 7): a failed allocation is
// FAXCODEC_E_NO_MEMORY, never a reading, and no block outlives the call.
// (The probe tries many widths: only short streams, so that the targets
// keep their pace.)
void CheckProbeUnderFailure(const uint8_t* stream, size_t size, uint8_t faults, Problems& problems) {
  // For example, faults 0x70 has bit 4 set and 0x70 >> 5 is 3, so the third block fails.
  if (!(faults & 0x10) || (faults >> 5) == 0 || size > 1024) return;
  Allocator failing;
  failing.fail_at = faults >> 5;
  const faxcodec_allocator record = failing.record();
  faxcodec_probe_result got{};
  const faxcodec_status status = faxcodec_probe(stream, size, nullptr, &record, &got);
  if (failing.live != 0) problems.Fail("probe blocks left");
  // Checked in both directions: a probe that takes fewer blocks than fail_at never meets the
  // failure, and must then not report a lack of memory.
  if (failing.failed && status != FAXCODEC_E_NO_MEMORY)
    problems.Fail("an allocation failed but the probe said " + std::to_string(status));
  if (!failing.failed && status == FAXCODEC_E_NO_MEMORY) problems.Fail("the probe said no memory, none failed");
}

}  // namespace

std::string RunApiDecode(int32_t coding, const uint8_t* data, std::size_t size) {
  // Input too short for the header is no problem, just nothing to test.
  if (size < kStripHeaderBytes) return "";
  const uint16_t width = static_cast<uint16_t>(data[0] | data[1] << 8);
  uint32_t rows_field;
  std::memcpy(&rows_field, data + 2, 4);
  const uint8_t flags = data[6];
  const uint8_t control = data[8];
  const uint8_t faults = data[9];
  // Repeated copies make streams longer than the decoder's input block: the
  // read callback's blocks then move on inside rows that memory holds whole.
  const uint32_t repeats = kRepeats[control >> 5];
  std::vector<uint8_t> repeated;
  for (uint32_t i = 0; i < repeats && repeats > 1; ++i)
    repeated.insert(repeated.end(), data + kStripHeaderBytes, data + size);
  // The cut may fall inside a copy, so the last repeat can be partial.
  if (repeated.size() > kMaxStripFileBytes) repeated.resize(kMaxStripFileBytes);
  // A single copy is read in place from the input; otherwise this points into `repeated`, which
  // must not change size from here on.
  const uint8_t* stream = repeats > 1 ? repeated.data() : data + kStripHeaderBytes;
  const size_t stream_size = repeats > 1 ? repeated.size() : size - kStripHeaderBytes;

  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = width;
  p.rows = static_cast<int32_t>(rows_field % 4097);
  p.fill_order = (flags & FAX_LOAD_LSB_FIRST) ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  p.black_is_1 = (flags & FAX_LOAD_BLACK_IS_ZERO) ? 0 : 1;
  p.damage = (flags & kResyncFlag) ? FAXCODEC_DAMAGE_RESYNC : FAXCODEC_DAMAGE_STOP;
  Problems problems;
  const LedgerMark mark;

  // The allocated image: the reference for everything else.
  Allocator a_image;
  a_image.fail_at = faults & 0x0F;
  const faxcodec_allocator image_alloc = a_image.record();
  faxcodec_image image;
  faxcodec_report report;
  const faxcodec_status status = faxcodec_decode_image(&p, stream, stream_size, &image_alloc, &image, &report);
  // The image is freed even after a failed decode, and only then must the live count be 0.
  if (a_image.failed) {
    if (status != FAXCODEC_E_NO_MEMORY) problems.Fail("an allocation failed but the decode said " + std::to_string(status));
    faxcodec_image_free(&image);
    if (a_image.live != 0) problems.Fail("blocks left after a failed allocation");
    if (!mark.Leaks().empty()) problems.Fail("kernel blocks left after a failed allocation");
    return problems.first;
  }
  if (report.status != status) problems.Fail("the report's status differs from the result");
  const bool bad_width = width == 0 || width > FAXCODEC_MAX_WIDTH;
  if (bad_width) {
    if (status != FAXCODEC_E_WIDTH) problems.Fail("a bad width was not refused");
    faxcodec_image_free(&image);
    return problems.first;
  }
  const size_t stride = (static_cast<size_t>(width) + 7) / 8;
  const uint32_t height = image.height;
  if (p.rows > 0 && image.pixels && height != static_cast<uint32_t>(p.rows))
    problems.Fail("a page of known height came out " + std::to_string(height) + " rows high");
  if (p.rows == 0 && height != report.rows) problems.Fail("the image is not as high as the rows delivered");
  if (report.rows > static_cast<uint32_t>(p.rows > 0 ? p.rows : INT32_MAX)) problems.Fail("more rows than asked for");
  if (status == FAXCODEC_OK && report.stopped_by_damage) problems.Fail("success, yet stopped by damage");
  // FAXCODEC_E_NO_DATA is exempt: it may come without the report saying that damage stopped the
  // page.
  if (status != FAXCODEC_OK && status != FAXCODEC_E_NO_DATA && !report.stopped_by_damage)
    problems.Fail("a fault that does not say it stopped the page");
  const uint8_t white = p.black_is_1 ? 0x00 : 0xFF;
  for (uint32_t y = 0; y < height && problems.first.empty(); ++y) {
    const uint8_t* row = image.pixels + y * stride;
    if (!PadBitsClear(row, width)) problems.Fail("bits past the width are set");
    if (y >= report.rows)
      for (size_t i = 0; i < stride; ++i) {
        // The last byte keeps white only in its pixel bits, pad bits being 0. With width 13 and
        // white 0xFF, 0xFF << 3 masked by white gives 0xF8.
        const uint8_t want = static_cast<uint8_t>(i + 1 == stride && width % 8 ? white & (0xFF << (8 - width % 8)) : white);
        if (row[i] != want) {
          problems.Fail("a row below the rows delivered is not white");
          break;
        }
      }
  }

  // The caller's bitmap, from memory and through the read callback.
  if (height > 0) {
    // The extra byte at the end is a canary that shows a write past the bitmap.
    std::vector<uint8_t> mine(stride * height + 1, 0x5A);
    Allocator a;
    const faxcodec_allocator alloc = a.record();
    faxcodec_report r2;
    const faxcodec_status s2 = faxcodec_decode(&p, stream, stream_size, mine.data(), stride, height, &alloc, &r2);
    if (s2 != status || r2.rows != report.rows) problems.Fail("the caller's bitmap decode differs");
    else if (std::memcmp(mine.data(), image.pixels, stride * height) != 0) problems.Fail("the caller's bitmap differs");
    if (mine.back() != 0x5A) problems.Fail("a write past the caller's bitmap");
    Pieces pieces{stream, stream_size};
    pieces.fixed = control & 0x0F;
    // Wipes the rows of the previous decode, so that the comparison below cannot pass on
    // leftovers. It overwrites the canary too, which is why that is tested first.
    std::fill(mine.begin(), mine.end(), 0xA5);
    const faxcodec_status s3 =
        faxcodec_decode_read(&p, Pieces::Read, &pieces, mine.data(), stride, height, &alloc, &r2);
    if (s3 != status || r2.rows != report.rows || r2.damaged_rows != report.damaged_rows ||
        r2.first_damaged_row != report.first_damaged_row)
      problems.Fail("the read-callback decode differs from memory");
    else if (std::memcmp(mine.data(), image.pixels, stride * height) != 0) problems.Fail("the read-callback rows differ");
    if (a.live != 0) problems.Fail("caller blocks left after a decode");
  }

  // One byte a pixel, allocated and into the caller's rows (a byte of gap
  // behind each): each byte its pixel's bit in the image, status and rows
  // the image's.
  if (height > 0 && static_cast<uint64_t>(width) * height <= (uint64_t{1} << 22)) {
    Allocator a;
    const faxcodec_allocator alloc = a.record();
    faxcodec_image bytes;
    faxcodec_report r4;
    const faxcodec_status s4 = faxcodec_decode_image_bytes(&p, stream, stream_size, &alloc, &bytes, &r4);
    const size_t row_bytes = std::size_t{width} + 1;
    std::vector<uint8_t> mine(row_bytes * height, 0x5A);
    faxcodec_report r5;
    const faxcodec_status s5 = faxcodec_decode_bytes(&p, stream, stream_size, mine.data(), row_bytes, height, &alloc, &r5);
    if (s4 != status || r4.rows != report.rows || bytes.height != height || bytes.stride != width)
      problems.Fail("the image as bytes differs from the packed image");
    else if (s5 != status || r5.rows != report.rows)
      problems.Fail("the caller's rows as bytes differ from the packed image");
    // Testing `problems` here also protects the indexing: a byte image with another height or
    // stride has already recorded a problem, so its pixels are not read.
    for (uint32_t y = 0; y < height && problems.first.empty(); ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
        const uint8_t bit = (image.pixels[y * stride + x / 8] >> (7 - x % 8)) & 1;
        if (bytes.pixels[std::size_t{y} * width + x] != bit || mine[y * row_bytes + x] != bit) {
          problems.Fail("a pixel as a byte is not its bit in the packed image");
          break;
        }
        if (x + 1 == width && mine[y * row_bytes + width] != 0x5A) problems.Fail("a write past the caller's row of bytes");
      }
    faxcodec_image_free(&bytes);
    if (a.live != 0) problems.Fail("caller blocks left after a decode to bytes");
  }

  // Streaming: packed rows and changing elements side by side.
  {
    Allocator a;
    const faxcodec_allocator alloc = a.record();
    faxcodec_decoder* rows = nullptr;
    faxcodec_decoder* changes = nullptr;
    const faxcodec_status o1 = faxcodec_decoder_new_memory(&p, stream, stream_size, &alloc, &rows);
    const faxcodec_status o2 = faxcodec_decoder_new_memory(&p, stream, stream_size, &alloc, &changes);
    if (o1 != FAXCODEC_OK || o2 != FAXCODEC_OK) {
      // Refusing to open is allowed only with the status the whole-page decode gave.
      if (o1 != status || o2 != status) problems.Fail("a decoder did not open, yet the page decoded");
    } else {
      std::vector<uint8_t> row(stride), painted(stride);
      uint32_t y = 0;
      faxcodec_status s;
      while ((s = faxcodec_decoder_next_row(rows, row.data(), row.size())) == FAXCODEC_OK) {
        if (y >= report.rows || std::memcmp(row.data(), image.pixels + y * stride, stride) != 0) {
          problems.Fail("a streamed row differs from the image");
          break;
        }
        const uint32_t* list = nullptr;
        size_t count = 0;
        // Both decoders advance in step, one row each per turn, so `list` describes the row just
        // read into `row`.
        if (faxcodec_decoder_next_changes(changes, &list, &count) != FAXCODEC_OK) {
          problems.Fail("changing elements end before the packed rows");
          break;
        }
        std::fill(painted.begin(), painted.end(), 0);
        for (size_t i = 0; i < count; ++i) {
          if (list[i] >= width || (i > 0 && list[i] <= list[i - 1])) {
            problems.Fail("changing elements out of order or past the width");
            break;
          }
          if (i % 2 == 0) {
            // Even entries start a black run and the next entry ends it; a last one without a
            // partner runs to the right edge. At width 8, {2, 5} paints 0x38 and {6} paints 0x03.
            const uint32_t end = i + 1 < count ? list[i + 1] : width;
            for (uint32_t x = list[i]; x < end; ++x) painted[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
          }
        }
        // The painting sets black as 1. For the other polarity only pixels inside the width are
        // flipped, so the pad bits stay 0 as in the packed row: 0x38 becomes 0xC7 at width 8.
        if (!p.black_is_1)
          for (uint32_t x = 0; x < width; ++x) painted[x / 8] ^= static_cast<uint8_t>(0x80u >> (x % 8));
        if (painted != row) {
          problems.Fail("changing elements paint another row");
          break;
        }
        ++y;
      }
      // The streaming decoder ends a good page with FAXCODEC_END, where the whole-page decode says
      // FAXCODEC_OK.
      const faxcodec_status end_status = s == FAXCODEC_END ? FAXCODEC_OK : s;
      // A break out of the loop leaves s at FAXCODEC_OK, but has also recorded a problem, so these
      // checks run only after a real end.
      if (problems.first.empty()) {
        if (y != report.rows) problems.Fail("the streaming decoder delivered another number of rows");
        if (end_status != status && !(status == FAXCODEC_E_TOO_MANY_ROWS))
          problems.Fail("the streaming decoder ended with another status");
        if (faxcodec_decoder_next_row(rows, row.data(), row.size()) != s) problems.Fail("the end does not stick");
      }
    }
    // Both pointers start as null and are freed on either path, including when just one decoder
    // opened.
    faxcodec_decoder_free(rows);
    faxcodec_decoder_free(changes);
    if (a.live != 0) problems.Fail("caller blocks left after streaming");
  }

  if (problems.first.empty()) CheckProbeUnderFailure(stream, stream_size, faults, problems);

  // The reference image is released last, as the comparisons above read its pixels; the block
  // count and the ledger are meaningful only after this.
  faxcodec_image_free(&image);
  if (a_image.live != 0) problems.Fail("image blocks left");
  const std::string leaks = mark.Leaks();
  if (!leaks.empty()) problems.Fail("kernel ledger: " + leaks);
  return problems.first;
}

}  // namespace faxfuzz
