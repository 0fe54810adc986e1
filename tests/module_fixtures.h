// SPDX-License-Identifier: MIT
// Fixtures shared by the module-boundary tests: kernel bitmaps painted with
// test patterns, a recording row callback, and tiled pages written with our
// own encoder.
#ifndef FAXCODEC_TESTS_MODULE_FIXTURES_H
#define FAXCODEC_TESTS_MODULE_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_row.h"
#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "test_support.h"

namespace faxtest {

// A 1-bit kernel bitmap owned by the test, allocated (white) unless asked not
// to be. (Pages in memory, not in the kernel, are faxtest::Page.)
class KernelPage {
 public:
  KernelPage(int32_t width, int32_t height, int32_t bits_per_pixel = 1, bool allocate = true) {
    KernelInitBitmap(&b_, width, height, bits_per_pixel);
    if (allocate) {
      EXPECT_EQ(KernelAllocBitmap(&b_, KERNEL_ALLOC_BITMAP_FLAGS), 1);
    }
  }
  KernelPage(const KernelPage&) = delete;
  KernelPage& operator=(const KernelPage&) = delete;
  ~KernelPage() { KernelFreeBitmap(&b_); }

  KernelBitmap* get() { return &b_; }
  const KernelBitmap* get() const { return &b_; }
  int32_t width() const { return b_.width; }
  int32_t height() const { return b_.height; }

  // Page row y (memory row, which is the page row for the top-down bitmaps used here).
  bool Pixel(int32_t x, int32_t y) const {
    const uint8_t* row = b_.bits + static_cast<size_t>(y) * static_cast<size_t>(b_.bytes_per_line);
    return (row[x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(int32_t x, int32_t y, bool black) {
    uint8_t* row = b_.bits + static_cast<size_t>(y) * static_cast<size_t>(b_.bytes_per_line);
    const auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
    row[x / 8] = static_cast<uint8_t>(black ? (row[x / 8] | bit) : (row[x / 8] & ~bit));
  }

 private:
  KernelBitmap b_{};
};

enum class Pattern {
  kText,        // blocks of short strokes with long white gaps, like a typed page
  kEveryPixel,  // rows that change colour at every pixel, every other one starting black
  kNoise,       // pseudo-random pixels, about one in three black
  kBands,       // all-black, all-white and half-and-half rows in turn
};

inline void Paint(KernelPage& page, Pattern pattern, uint32_t seed = 1) {
  uint32_t state = seed * 2654435761u + 1;
  for (int32_t y = 0; y < page.height(); ++y) {
    for (int32_t x = 0; x < page.width(); ++x) {
      bool black = false;
      switch (pattern) {
        case Pattern::kText:
          black = (y % 24) < 14 && (x % 300) > 20 && ((x * 7 + y * 3 + static_cast<int32_t>(seed)) % 23) < 6;
          break;
        case Pattern::kEveryPixel:
          black = ((x + y) % 2) == 0;
          break;
        case Pattern::kNoise:
          state = state * 1103515245u + 12345u;
          black = ((state >> 16) % 3) == 0;
          break;
        case Pattern::kBands:
          black = (y % 3 == 0) || (y % 3 == 2 && x < page.width() / 2);
          break;
      }
      page.Set(x, y, black);
    }
  }
}

// "" when `got` shows the same pixels as `expected` over expected's size;
// otherwise where they first differ.
inline std::string Difference(const KernelPage& expected, const KernelPage& got) {
  if (got.width() < expected.width() || got.height() < expected.height()) return "size";
  for (int32_t y = 0; y < expected.height(); ++y)
    for (int32_t x = 0; x < expected.width(); ++x)
      if (expected.Pixel(x, y) != got.Pixel(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " (expected " +
               (expected.Pixel(x, y) ? "black" : "white") + ")";
  return "";
}

// A row callback that keeps what it was given and paints it into the bitmap
// (KernelRowsToBitmap), returning `stop_result` from batch `stop_at` on.
struct Recorder {
  struct Batch {
    int32_t first_row;
    int32_t count;
    uint32_t flags;
    std::vector<uint32_t> row_widths;  // sum of each RunRow's runs
    size_t words;                      // 16-bit words the batch's RunRows take
  };
  std::vector<Batch> batches;
  int32_t stop_at = -1;
  int32_t stop_result = 0;

  static int32_t Callback(FaxLoadProgress* progress, KernelBitmap* bitmap, const uint16_t* rows, uint32_t flags,
                          int32_t first_row, int32_t count, void* user) {
    auto* self = static_cast<Recorder*>(user);
    Batch batch{first_row, count, flags, {}, 0};
    const uint16_t* row = rows;
    for (int32_t k = 0; k < count; ++k) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < fax::RunCount(row); ++i) sum += fax::Runs(row)[i];
      batch.row_widths.push_back(sum);
      batch.words += fax::kRunRowHeaderWords + fax::RunCount(row);
      row = fax::NextRunRow(row);
    }
    self->batches.push_back(std::move(batch));
    KernelRowsToBitmap(progress, bitmap, rows, flags, first_row, count, nullptr);
    const auto index = static_cast<int32_t>(self->batches.size()) - 1;
    return self->stop_at >= 0 && index >= self->stop_at ? self->stop_result : 1;
  }

  int32_t Rows() const {
    int32_t n = 0;
    for (const auto& b : batches) n += b.count;
    return n;
  }
};

// Saves `page` through Qo_SaveRawFax as a grid of tiles of tile_width by
// tile_height (each coded at its full size, white past the page), one after
// the other behind `header` bytes of 0xA5, into `path`. Returns each tile's
// offset from the end of the header, tile rows top to bottom and tiles left
// to right.
inline std::vector<uint32_t> WriteTiles(const std::string& path, const KernelPage& page, int32_t format, int32_t tile_width,
                                        int32_t tile_height, int32_t header = 0) {
  std::vector<uint32_t> offsets;
  const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  EXPECT_GE(file, 0);
  if (file < 0) return offsets;
  const std::vector<uint8_t> junk(static_cast<size_t>(header), 0xA5);
  if (header > 0) KernelFileWrite(file, junk.data(), header);
  uint32_t at = 0;
  for (int32_t ty = 0; ty * tile_height < page.height(); ++ty) {
    for (int32_t tx = 0; tx * tile_width < page.width(); ++tx) {
      KernelPage tile(tile_width, tile_height);
      for (int32_t y = 0; y < tile_height; ++y)
        for (int32_t x = 0; x < tile_width; ++x) {
          const int32_t px = tx * tile_width + x;
          const int32_t py = ty * tile_height + y;
          tile.Set(x, y, px < page.width() && py < page.height() && page.Pixel(px, py));
        }
      FltSaveParams save{};
      KernelUseStandardRowAccess(&save);
      uint32_t bytes = 0;
      EXPECT_EQ(Qo_SaveRawFax(&save, file, tile.get(), 1, format, 0, 0, 0, &bytes, 0, nullptr, nullptr), FAX_OK);
      offsets.push_back(at);
      at += bytes;
    }
  }
  KernelFileClose(file);
  return offsets;
}

inline const char* FormatName(int32_t format) {
  return format == FAX_G3_1D ? "G3-1D" : format == FAX_G3_2D ? "G3-2D" : "G4";
}

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_MODULE_FIXTURES_H
