// SPDX-License-Identifier: MIT
/*
 * Packed 1-bit rows (most significant bit first, 1 = black) and RunRows: the
 * one place that finds colour changes in packed rows, paints runs into them
 * and reverses bit order. Used by the codec, our kernel and the CLI.
 *
 * The C part is two plain functions; C++ gets the inline helpers behind them
 * (FindChange, ForEachChange, PaintSpan, RunPainter, the reversal table).
 */
#ifndef FAXCODEC_ROWS_H
#define FAXCODEC_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "faxcodec/run_row.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Paints the RunRow at `run_row` into the packed row `row` of `width` pixels
 * ((width + 7) / 8 bytes): runs reaching past the width are cut there, the
 * rest of a row whose runs end early is white, and the bits of the last byte
 * past the width are cleared. */
void FaxPaintRunRow(const uint16_t* run_row, uint32_t width, uint8_t* row);

/* Reverses the bit order of each of `count` bytes in place. */
void FaxReverseBits(uint8_t* bytes, size_t count);

#ifdef __cplusplus
}

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fax {

// ---- Bit reversal --------------------------------------------------------
// The 256-byte bit-reversal table: entry i is byte i with its bit order
// reversed. Applied to bytes as they enter or leave a buffer when a stream is
// stored least-significant-bit first (TIFF FillOrder 2).
constexpr std::array<uint8_t, 256> MakeBitReverseTable() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (i & (1u << b)) r |= 0x80u >> b;
    t[i] = static_cast<uint8_t>(r);
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverseTable();

inline void ReverseBits(std::span<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = kBitReverse[b];
}

// ---- Change finding and painting in packed rows ---------------------------
// Column of the first pixel at or after `x` whose colour is not `black`, or
// `width` when there is none. `row` holds at least (width + 7) / 8 bytes;
// bits past `width` are never looked at.
inline uint32_t FindChange(const uint8_t* row, uint32_t width, uint32_t x, bool black) {
  const uint8_t flip = black ? 0xFF : 0x00;
  const uint32_t bytes = (width + 7) / 8;
  if (x >= width) return width;
  uint32_t i = x / 8;
  // First, possibly partial, byte.
  uint32_t v = static_cast<uint8_t>((row[i] ^ flip) & (0xFFu >> (x % 8)));
  if (v) {
    const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(static_cast<uint8_t>(v)));
    return c < width ? c : width;
  }
  ++i;
  const uint64_t flip64 = black ? ~uint64_t{0} : 0;
  while (i + 8 <= bytes) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    w ^= flip64;
    if (w) {
      const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(w));
      return c < width ? c : width;
    }
    i += 8;
  }
  for (; i < bytes; ++i) {
    const uint8_t b = static_cast<uint8_t>(row[i] ^ flip);
    if (b) {
      const uint32_t c = i * 8 + static_cast<uint32_t>(std::countl_zero(b));
      return c < width ? c : width;
    }
  }
  return width;
}

// The row's pixels 64 at a time, the first of them in bit 63: word i holds
// columns 64 i to 64 i + 63. The last word of a row whose byte count is not a
// multiple of 8 is read byte by byte, with zeros behind the row's bytes, so
// nothing past (width + 7) / 8 bytes is touched.
inline uint64_t LoadRowWord(const uint8_t* row, uint32_t row_bytes, uint32_t i) {
  const uint32_t at = i * 8;
  uint64_t w = 0;
  if (at + 8 <= row_bytes) {
    std::memcpy(&w, row + at, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
  }
  for (uint32_t k = 0; at + k < row_bytes; ++k) w |= uint64_t{row[at + k]} << (56 - 8 * k);
  return w;
}

// Calls on_change(c) for every column c of the row, left to right, whose
// pixel differs from the one before it (the pixel before column 0 counts as
// white), and stops early when on_change returns false. Returns false when it
// was stopped. Bits past `width` are never looked at.
//
// Each word is compared with itself shifted right by one pixel (the last
// pixel of the previous word shifted in), which leaves a 1 exactly at every
// change; the changes are then taken off one by one with a count of leading
// zeros. The cost is one step per 64 pixels plus one per change.
template <typename OnChange>
inline bool ForEachChange(const uint8_t* row, uint32_t width, OnChange&& on_change) {
  const uint32_t row_bytes = (width + 7) / 8;
  const uint32_t words = (width + 63) / 64;
  uint64_t before = 0;  // the pixel in front of the word, in bit 63
  const auto changes_in = [&](uint64_t w, uint32_t base) {
    uint64_t changes = w ^ ((w >> 1) | before);
    before = w << 63;
    // Only the columns below the width count.
    if (width - base < 64) changes &= ~(~uint64_t{0} >> (width - base));
    while (changes) {
      const uint32_t bit = static_cast<uint32_t>(std::countl_zero(changes));
      if (!on_change(base + bit)) return false;
      changes ^= uint64_t{1} << 63 >> bit;
    }
    return true;
  };
  if (words == 0) return true;
  // Every word before the last lies wholly inside the row's bytes and below
  // the width; the last one is read and cut with care.
  for (uint32_t i = 0; i + 1 < words; ++i) {
    uint64_t w;
    std::memcpy(&w, row + i * 8, 8);
    // A word all of the colour in force holds no change (and in either byte
    // order is all zeros or all ones): the common case on white paper.
    if (w == uint64_t{0} - (before >> 63)) continue;
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    uint64_t changes = w ^ ((w >> 1) | before);
    before = w << 63;
    const uint32_t base = i * 64;
    while (changes) {
      const uint32_t bit = static_cast<uint32_t>(std::countl_zero(changes));
      if (!on_change(base + bit)) return false;
      changes ^= uint64_t{1} << 63 >> bit;
    }
  }
  return changes_in(LoadRowWord(row, row_bytes, words - 1), (words - 1) * 64);
}

// Sets (black) or clears (white) pixels x .. x + n - 1 of `row`.
inline void PaintSpan(uint8_t* row, uint32_t x, uint32_t n, bool black) {
  if (n == 0) return;
  uint32_t first = x / 8;
  const uint32_t last_bit = x + n - 1;
  const uint32_t last = last_bit / 8;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (x % 8));
  const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - last_bit % 8));
  if (first == last) {
    const uint8_t m = head & tail;
    row[first] = black ? (row[first] | m) : (row[first] & static_cast<uint8_t>(~m));
    return;
  }
  row[first] = black ? (row[first] | head) : (row[first] & static_cast<uint8_t>(~head));
  ++first;
  if (last > first) std::memset(row + first, black ? 0xFF : 0x00, last - first);
  row[last] = black ? (row[last] | tail) : (row[last] & static_cast<uint8_t>(~tail));
}

// ---- The run painter -----------------------------------------------------
// RunPainter: RunRows into packed bitmap rows, the kernel's half of every
// load (the decoders hand over rows as runs; this turns them into pixels),
// and the CLI's.
//
// Each run end is a colour change, and a change at pixel c flips every pixel
// from c on. A row segment is assembled as toggle words of 64 pixels: word k
// holds the XOR of the masks "from c to the end of the word" of the changes
// in it. A change costs one XOR of its mask into its word in memory, with no
// branch on its colour or on moving into a later word, and a word without a
// change is simply left 0. Neighbouring changes mostly fall in the same word
// (the two ends of a stroke, the letters of a text line, every change of a
// dithered row), and an XOR into a word must wait for the one before it to
// be stored; so the changes go in turn into eight lanes of toggle words, and
// only every eighth change waits for another (four lanes were 20% slower on
// dithered pages, sixteen slower on every page). One pass then turns toggles
// into pixels: the XOR of a word's lanes, XORed with the colour in force at
// its start (which flips wherever a word's toggles end in a 1, since every
// mask reaches the word's last pixel), is that word's pixels. The pass
// stores them into the bitmap row, merging only the last byte of the
// segment, and clears the lanes for the next row, so the scratch words are
// zeroed once per painter (at their first use, so that a painter that paints
// only white rows never touches them) rather than once per row.
//
// Changes at or past the end of the segment are clamped to it: they land in
// the last word's bits past the segment, which are never stored, or (for a
// segment that ends on a word boundary) in one spare word that is only ever
// cleared. So a run that overshoots needs no test of its own.
class RunPainter {
 public:
  // Segments up to this wide are assembled in the scratch words (the widest
  // rows the codec decodes fit); wider ones, and segments that do not start
  // on a byte boundary, are painted span by span.
  static constexpr uint32_t kMaxSpan = 32768;

  // For segments of at most `max_span` pixels.
  explicit RunPainter(uint32_t max_span) : words_(Words(max_span < kMaxSpan ? max_span : kMaxSpan)) {}
  RunPainter(const RunPainter&) = delete;
  RunPainter& operator=(const RunPainter&) = delete;

  // Paints the first `span` pixels of `run_row` (white first) into `bits`
  // from column `first`. Runs reaching past `span` are cut there; when the
  // runs end before it the rest is white. Pixels outside the segment keep
  // their values.
  void Paint(uint8_t* bits, uint32_t first, uint32_t span, const uint16_t* run_row) {
    const uint32_t n = RunCount(run_row);
    const uint16_t* runs = Runs(run_row);
    if (first % 8 != 0 || Words(span) > words_) {
      PaintBySpan(bits, first, runs, n, span);
      return;
    }
    StoreAndClear(span, AssembleToggles(runs, n, span), bits + first / 8);
  }

  // Paints a row given as its changing elements, the coding list a row
  // decoder leaves (count-down positions: a change at column c of a row
  // `width` pixels wide is width - c), into `bits` from column 0, without a
  // RunRow in between. The row is what EmitRunRow would make of the same
  // list: the elements up to the first 0, or up to the first one greater
  // than the one before it (the first greater than the width), which the
  // row's last colour then fills to the right edge; equal neighbours (a run
  // of 0) cancel. As EmitRunRow does, an element out of order and the two
  // after it are cleared, so the list stays the same reference row for the
  // next. `list` holds `stored` elements and the three zero words behind
  // them (written here); width is at most the painter's span. Returns the
  // elements painted (the row's runs less one, as EmitRunRow counts them).
  uint32_t PaintChanges(uint8_t* bits, uint16_t* list, uint32_t stored, uint32_t width) {
    if (Words(width) > words_) {
      // A row wider than the painter was made for (at most kMaxSpan, as
      // every decoded row is): the scratch words it adds start cleared.
      if (clean_)
        for (auto& lane : lanes_) std::memset(lane + words_ + 1, 0, (Words(width) - words_) * sizeof lane[0]);
      words_ = Words(width);
    }
    const uint32_t n = CutChanges(list, stored, width);
    StoreAndClear(width, AssembleChanges(list, n, width), bits);
    return n;
  }

  // As PaintChanges, one byte a pixel: `row` receives `width` bytes, each
  // `white` or `black` (the packed row's bits as bytes). The list is cut and
  // cleared as PaintChanges cuts it, and the same count returned. The row is
  // filled white, then each black span painted over it; a span of up to 16
  // pixels is a 16-byte store of black from its start and one of white from
  // its end (spans go left to right, so the white store covers only pixels
  // not painted yet), where both lie inside the row.
  static uint32_t PaintChangesAsBytes(uint8_t* row, uint16_t* list, uint32_t stored, uint32_t width, uint8_t white,
                                      uint8_t black) {
    const uint32_t n = CutChanges(list, stored, width);
    std::memset(row, white, width);
    constexpr uint64_t kEveryByte = 0x0101010101010101u;
    const uint64_t white8 = kEveryByte * white, black8 = kEveryByte * black;
    for (uint32_t i = 0; i < n; i += 2) {
      const uint32_t start = width - list[i];
      const uint32_t end = i + 1 < n ? width - list[i + 1] : width;
      if (end - start <= 16 && end + 16 <= width) {
        std::memcpy(row + start, &black8, 8);
        std::memcpy(row + start + 8, &black8, 8);
        std::memcpy(row + end, &white8, 8);
        std::memcpy(row + end + 8, &white8, 8);
      } else {
        std::memset(row + start, black, end - start);
      }
    }
    return n;
  }

 private:
  static constexpr uint32_t Words(uint32_t span) { return (span + 63) / 64; }

  // The well-formed front of a row's list (see PaintChanges): writes the
  // three zero words behind the `stored` elements, and returns how many
  // elements are painted; a list cut short has its element out of order and
  // the two after it cleared.
  static uint32_t CutChanges(uint16_t* list, uint32_t stored, uint32_t width) {
    list[stored] = 0;
    list[stored + 1] = 0;
    list[stored + 2] = 0;
    // A well-formed row is a list of positive elements, none greater than
    // the one before it (the first not greater than the width), up to the
    // first 0: the right edge, which the decoders store as the row's last
    // element, or else the terminator. The test is one loop over them that
    // the compiler runs several elements at a time; e - 1 >= prev (in 16
    // bits) holds exactly when e is 0 or greater than prev.
    uint32_t n = stored > 0 && list[stored - 1] == 0 ? stored - 1 : stored;
    unsigned out_of_order = n != 0 && static_cast<uint16_t>(list[0] - 1u) >= width;
    for (uint32_t i = 1; i < n; ++i) out_of_order |= static_cast<uint16_t>(list[i] - 1u) >= list[i - 1];
    if (out_of_order) {
      // Element by element to the first 0 or the first out of order: a run
      // overshot the row, whose rest keeps its colour.
      uint32_t prev = width;
      n = 0;
      while (static_cast<uint16_t>(list[n] - 1u) < prev) prev = list[n++];
      if (list[n] != 0) {
        list[n] = 0;
        list[n + 1] = 0;
        list[n + 2] = 0;
      }
    }
    return n;
  }

  // Words without toggles at the end of a segment from which on they are
  // filled with memset rather than taken one by one.
  static constexpr uint32_t kFillWords = 8;

  // Returns how many leading words may hold toggles (the words after them
  // are 0).
  uint32_t AssembleToggles(const uint16_t* runs, uint32_t n, uint32_t span) {
    if (n < 2) return 0;  // one white run, or none: the segment is white
    // A well-formed RunRow adds up to the width, so no change passes the
    // segment and none needs cutting; the sum is a loop the compiler runs
    // several runs at a time.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += runs[i];
    return sum <= span ? Assemble<false>(runs, n, span) : Assemble<true>(runs, n, span);
  }

  // Clears the lanes before their first use. A painter is made for every
  // batch of rows (one row, for each two-dimensional row of a T.4 2-D page),
  // and a batch of white rows never needs them. Four words a step, into the
  // slack at the end of each lane: the memset the compiler made of the plain
  // clear was a string instruction slow to start.
  void Clean() {
    if (clean_) [[likely]]
      return;
    for (auto& lane : lanes_) {
      for (uint32_t i = 0; i <= words_; i += 4) {
        lane[i] = 0;
        lane[i + 1] = 0;
        lane[i + 2] = 0;
        lane[i + 3] = 0;
      }
    }
    clean_ = true;
  }

  // XORs the mask of a change at column c (at most the span, so at most the
  // spare word) into lane `lane`.
  void Toggle(uint32_t lane, uint32_t c) { lanes_[lane][c >> 6] ^= ~uint64_t{0} >> (c & 63); }

  // The toggles of a row's changing elements: list[0, n) in order, each a
  // change at column width - list[i] < width, element i into lane i % kLanes.
  // Returns the words touched (the last element's word is the rightmost).
  uint32_t AssembleChanges(const uint16_t* list, uint32_t n, uint32_t width) {
    if (n == 0) return 0;
    Clean();
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
#pragma GCC unroll 8
      for (uint32_t l = 0; l < kLanes; ++l) Toggle(l, width - list[i + l]);
    }
    for (; i < n; ++i) Toggle(i % kLanes, width - list[i]);
    return ((width - list[n - 1]) >> 6) + 1;
  }

  // The toggles of a RunRow's n >= 2 runs: a change after every run but the
  // last, and after the last when it is black, so an even count (at most n),
  // taken in turn into the lanes. Returns the words touched.
  template <bool kCut>
  uint32_t Assemble(const uint16_t* runs, uint32_t n, uint32_t span) {
    Clean();
    const uint32_t changes = (n - 1) + ((n - 1) & 1);
    uint32_t x = 0;  // end of the runs so far (at most 65535 * 32767, no overflow)
    uint32_t c = 0;  // the last change, cut at the span
    const auto change = [&](uint32_t lane, uint32_t run) {
      x += run;
      c = !kCut || x < span ? x : span;
      Toggle(lane, c);
    };
    uint32_t i = 0;
    for (; i + kLanes <= changes; i += kLanes) {
#pragma GCC unroll 8
      for (uint32_t l = 0; l < kLanes; ++l) change(l, runs[i + l]);
    }
    for (; i < changes; ++i) change(i % kLanes, runs[i]);
    return (c >> 6) + 1;
  }

  // The toggles of word k, its lanes cleared.
  uint64_t TakeToggles(uint32_t k) {
    uint64_t t = 0;
    for (auto& lane : lanes_) {
      t ^= lane[k];
      lane[k] = 0;
    }
    return t;
  }

  // Turns the toggles into pixels, stores `span` of them at `dest` (pixel 0
  // at the top bit of dest[0]) and clears the toggles, the spare word too.
  // The words from `touched` on hold no toggles: they all take the colour in
  // force after the last change, and a long stretch of them (a white margin,
  // a blank row) is filled as bytes.
  void StoreAndClear(uint32_t span, uint32_t touched, uint8_t* dest) {
    const uint32_t total = Words(span);
    const uint32_t full = span / 8;   // bytes wholly inside the span
    if (touched == 0) {
      // No change: the segment is white, and the lanes (perhaps not even
      // cleared yet) hold nothing for it.
      std::memset(dest, 0x00, full);
      if (const uint32_t rest = span % 8) dest[full] &= static_cast<uint8_t>(0xFFu >> rest);
      return;
    }
    const uint32_t whole = full / 8;  // words wholly inside the span
    uint64_t black = 0;               // 1 while the colour in force is black
    const uint32_t changed = touched + kFillWords <= whole ? touched : whole;
    uint32_t k = 0;
    for (; k < changed; ++k) {
      const uint64_t t = TakeToggles(k);
      uint64_t v = t ^ (uint64_t{0} - black);
      black ^= t & 1;
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
      std::memcpy(dest + k * 8, &v, 8);
    }
    if (k < whole) {
      std::memset(dest + k * 8, black ? 0xFF : 0x00, (whole - k) * 8);
      k = whole;
    }
    if (k < total) {
      // The last word: its whole bytes, then the partial one.
      const uint64_t v = TakeToggles(k) ^ (uint64_t{0} - black);
      uint32_t b = k * 8;
      for (; b < full; ++b) dest[b] = static_cast<uint8_t>(v >> (56 - 8 * (b - k * 8)));
      if (const uint32_t rest = span % 8) {
        const uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - rest));
        const uint8_t pixels = static_cast<uint8_t>(v >> (56 - 8 * (b - k * 8)));
        dest[b] = static_cast<uint8_t>((dest[b] & ~mask) | (pixels & mask));
      }
    }
    for (auto& lane : lanes_) lane[total] = 0;
  }

  static void PaintBySpan(uint8_t* bits, uint32_t first, const uint16_t* runs, uint32_t n, uint32_t span) {
    uint32_t x = 0;
    bool black = false;
    for (uint32_t i = 0; i < n && x < span; ++i) {
      const uint32_t len = runs[i] < span - x ? runs[i] : span - x;
      PaintSpan(bits, first + x, len, black);
      x += len;
      black = !black;
    }
    if (x < span) PaintSpan(bits, first + x, span - x, false);
  }

  static constexpr uint32_t kLanes = 8;
  uint32_t words_;  // lanes_[*][0, words_] are in use (words_ itself the spare word)
  bool clean_ = false;  // the lanes' words in use are 0 (see Clean)
  // Each lane: + 1 spare word, + 3 that only the constructor clears.
  uint64_t lanes_[kLanes][kMaxSpan / 64 + 4];
};

}  // namespace fax
#endif /* __cplusplus */

#endif /* FAXCODEC_ROWS_H */
