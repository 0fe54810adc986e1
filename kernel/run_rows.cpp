// KernelPutRunRow and KernelGetRunRows: the conversions between RunRows and
// bitmap rows on every load and save path.
//
// Painting. Every load paints each decoded row through here, so the cost per
// run matters as much as the decoder's. A segment is assembled in 64-bit
// words of pixels on the stack. Each run end is a colour change, and a change
// at pixel c flips every pixel from c to the end of its word: one XOR with a
// mask, whatever the colour, so a word's pixels come out right however many
// changes fall into it. The word in hand is stored after every change; when a
// change falls into a later word, that word starts in the colour of the last
// pixel of the one before (a select, not a branch), and only the rare words
// skipped over whole are filled in a loop. The words are then copied into the
// bitmap row; only the last byte of the segment is merged with what the row
// held.
//
// Scanning. The changes of a bitmap row are found 64 pixels at a time
// (ForEachChange) and the runs are their differences.
#include <bit>
#include <cstring>

#include "core/packed_row.h"
#include "core/run_row.h"
#include "kernel/kernel.h"

namespace {

// Segments up to this wide are assembled on the stack (the widest rows the
// codec decodes fit); wider ones, and segments that do not start on a byte
// boundary, are painted span by span.
constexpr uint32_t kScratchPixels = 32768;
constexpr uint32_t kScratchWords = kScratchPixels / 64;

// Records the changes of the first `span` pixels of the runs (white first) in
// `toggles`, whose (span + 63) / 64 words are 0 on entry. Runs reaching past
// `span` are cut there; when the runs end before it the rest is white.
void AssembleToggles(const uint16_t* runs, uint32_t n, uint32_t span, uint64_t* toggles) {
  uint64_t acc = 0;  // the toggles of word wi so far
  uint32_t wi = 0;
  uint32_t x = 0;  // end of the runs so far; below span
  const auto change_at = [&](uint32_t c) {
    const uint32_t cw = c >> 6;
    acc = cw == wi ? acc : 0;
    wi = cw;
    acc ^= ~uint64_t{0} >> (c & 63);
    toggles[wi] = acc;
  };
  if (n == 0) return;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    x += runs[i];
    if (x >= span) return;  // this run covers the rest of the segment
    change_at(x);
  }
  // After a last run that is black (odd index) the rest turns white.
  x += runs[n - 1];
  if (((n - 1) & 1) && x < span) change_at(x);
}

// Turns the toggles into pixels and stores `span` of them into `dest` (pixel
// 0 at the top bit of dest[0]); the bits of the last byte past the span keep
// their value. Every change mask reaches the word's last pixel, so bit 0 of
// a toggle word tells whether the colour is different after the word.
void StorePixels(const uint64_t* toggles, uint32_t span, uint8_t* dest) {
  const uint32_t full = span / 8;   // bytes wholly inside the span
  const uint32_t whole = full / 8;  // words wholly inside the span
  uint64_t black = 0;               // 1 while the colour in force is black
  uint32_t k = 0;
  for (; k < whole; ++k) {
    const uint64_t t = toggles[k];
    uint64_t v = t ^ (uint64_t{0} - black);
    black ^= t & 1;
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(dest + k * 8, &v, 8);
  }
  if (whole * 64 == span) return;
  // The last word: its whole bytes, then the partial one.
  const uint64_t v = toggles[k] ^ (uint64_t{0} - black);
  uint32_t b = k * 8;
  for (; b < full; ++b) dest[b] = static_cast<uint8_t>(v >> (56 - 8 * (b - k * 8)));
  if (const uint32_t rest = span % 8) {
    const uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - rest));
    const uint8_t pixels = static_cast<uint8_t>(v >> (56 - 8 * (b - k * 8)));
    dest[b] = static_cast<uint8_t>((dest[b] & ~mask) | (pixels & mask));
  }
}

// Span by span: any segment start and width.
void PaintRunsBySpan(uint8_t* bits, uint32_t first_column, const uint16_t* runs, uint32_t n, uint32_t span) {
  uint32_t x = 0;
  bool black = false;
  for (uint32_t i = 0; i < n && x < span; ++i) {
    const uint32_t len = runs[i] < span - x ? runs[i] : span - x;
    fax::PaintSpan(bits, first_column + x, len, black);
    x += len;
    black = !black;
  }
  // A RunRow shorter than the segment leaves the rest white.
  if (x < span) fax::PaintSpan(bits, first_column + x, span - x, false);
}

}  // namespace

extern "C" void KernelPutRunRow(KernelBitmap* bitmap, uint8_t* /*line*/, const uint16_t* run_row, int32_t row,
                                int32_t first_column, int32_t width) {
  uint8_t* bits = KernelBitmapRow(bitmap, row);
  if (!bits || !run_row || first_column < 0 || first_column >= bitmap->width || width <= 0) return;
  // Painted directly into the row; the segment is cut to the bitmap.
  const uint32_t span = static_cast<uint32_t>(width < bitmap->width - first_column ? width : bitmap->width - first_column);
  const uint32_t first = static_cast<uint32_t>(first_column);
  const uint32_t n = fax::RunCount(run_row);
  const uint16_t* runs = fax::Runs(run_row);
  if (first % 8 != 0 || span > kScratchPixels) {
    PaintRunsBySpan(bits, first, runs, n, span);
    return;
  }
  uint64_t toggles[kScratchWords];
  std::memset(toggles, 0, (span + 63) / 64 * sizeof toggles[0]);
  AssembleToggles(runs, n, span, toggles);
  StorePixels(toggles, span, bits + first / 8);
}

// Stops at a row whose RunRow would not fit in the RowBuffer's 32768 words
// (the caller sizes its chunks so that this does not happen).
extern "C" void KernelGetRunRows(KernelBitmap* bitmap, uint8_t* /*line*/, uint16_t* row_buffer, int32_t first_row,
                                 int32_t count) {
  if (!row_buffer || count <= 0) return;
  const uint32_t width = bitmap->width > 0 ? static_cast<uint32_t>(bitmap->width) : 0;
  std::size_t used = 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* bits = KernelBitmapRow(bitmap, first_row + k);
    if (!bits) return;
    uint16_t* out = row_buffer + used;
    const std::size_t room = fax::kRowBufferWords - used;
    // The runs go from out + 2; the last run (from the last change to the
    // width) needs one word more than the changes before it.
    if (room < fax::kRunRowHeaderWords + 1) return;
    const std::size_t max_runs = room - fax::kRunRowHeaderWords;
    uint16_t* runs = out + fax::kRunRowHeaderWords;
    uint32_t n = 0;
    uint32_t x = 0;
    // A row has at most width + 1 runs; only a row that might not fit is
    // counted as it goes.
    bool fits = true;
    if (width + 1 <= max_runs) {
      fax::ForEachChange(bits, width, [&](uint32_t c) {
        runs[n++] = static_cast<uint16_t>(c - x);
        x = c;
        return true;
      });
    } else {
      fits = fax::ForEachChange(bits, width, [&](uint32_t c) {
        if (n + 1 >= max_runs) return false;
        runs[n++] = static_cast<uint16_t>(c - x);
        x = c;
        return true;
      });
    }
    if (!fits) return;
    runs[n++] = static_cast<uint16_t>(width - x);
    fax::SetRunCount(out, n);
    used += fax::kRunRowHeaderWords + n;
  }
}
