// SPDX-License-Identifier: MIT
// Allocation-fault sweep: every public path is run once to count the kernel
// allocations it makes, then once per allocation with exactly that one
// failing. Each failing run must return -1 (no memory), must really have
// reached the failing allocation, and must leave nothing live: no kernel
// block (the band bitmap's memory included), no palette, no open file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "fuzz/harness_support.h"

namespace {

using faxfuzz::LedgerMark;
using faxfuzz::MemFile;

// One bit per pixel, rows packed without padding: a row takes (width + 7) / 8 bytes, and 0x80 is
// the leftmost pixel of a byte.
struct Picture {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> pixels;
};

// The seed bytes follow a fixed formula modulo 256 (11, 64, 117, 170, 223, 20, ...), so a given
// size and mode asks for the same picture on every run and the allocation counts can be compared
// between runs.
Picture MakeTestPicture(uint32_t width, uint32_t height, int mode) {
  std::vector<uint8_t> src(97);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 53 + 11);
  return {width, height, faxfuzz::MakePicture(mode, width, height, (width + 7) / 8, src)};
}

// Holds a kernel bitmap with a picture in it, for the save paths.
class SourceBitmap {
 public:
  // The bitmap is set to top-down before its memory is allocated, and the rows are then copied
  // through KernelBitmapRow, so the bitmap's own stride may differ from the picture's. A
  // constructor cannot return a failure, so callers must test ok() before using get().
  explicit SourceBitmap(const Picture& p) {
    KernelInitBitmap(&bitmap_, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 1);
    bitmap_.view_perspective = KERNEL_VIEW_TOP_DOWN;
    ok_ = KernelAllocBitmap(&bitmap_, KERNEL_ALLOC_BITMAP_FLAGS) == 1;
    const uint32_t row_bytes = (p.width + 7) / 8;
    // ok_ in the loop condition keeps the copy from touching row memory when the allocation
    // failed.
    for (uint32_t y = 0; ok_ && y < p.height; ++y)
      std::copy_n(p.pixels.data() + y * row_bytes, row_bytes, KernelBitmapRow(&bitmap_, static_cast<int32_t>(y)));
  }
  ~SourceBitmap() { KernelFreeBitmap(&bitmap_); }
  KernelBitmap* get() { return &bitmap_; }
  bool ok() const { return ok_; }

 private:
  KernelBitmap bitmap_;
  bool ok_ = false;
};

// Makes the input streams for the load tests. It is called before a sweep starts, never inside
// one, so its allocations are neither counted nor made to fail. Its checks do not abort: after a
// failed save it still returns whatever was written.
std::vector<uint8_t> Encode(int32_t format, const Picture& p) {
  SourceBitmap source(p);
  EXPECT_TRUE(source.ok());
  FltSaveParams params{};
  KernelUseStandardRowAccess(&params);
  MemFile out;
  const int32_t r = Qo_SaveRawFax(&params, out.fd(), source.get(), 1, format, 0, 0, 0, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(r, FAX_OK);
  return out.Contents();
}

// Runs `call` once to count its allocations, then once per allocation with
// that allocation failing.
void Sweep(const std::string& name, const std::function<int32_t()>& call) {
  SCOPED_TRACE(name);
  int64_t count = 0;
  {
    const LedgerMark mark;
    // The fault-free run must succeed first, or its count would cover only part of the path.
    // ASSERT returns from Sweep alone; the calling test goes on with its next sweep.
    ASSERT_EQ(call(), FAX_OK) << "the path does not succeed without faults";
    count = mark.AllocationsSince();
    EXPECT_EQ(mark.Leaks(), "");
  }
  // With a count of zero the loop below would not run and the sweep would pass having tested
  // nothing.
  ASSERT_GT(count, 0);
  // Allocations are numbered from 1: a path that makes 3 is called 4 times in all, once clean and
  // then with the first, second and third failing. This needs a `call` that builds its state
  // afresh and allocates in the same order each time.
  for (int32_t k = 1; k <= count; ++k) {
    const LedgerMark mark;
    KernelFailAllocation(k);
    const int32_t result = call();
    const int64_t made = mark.AllocationsSince();
    // Disarmed before the checks, so that a fault the call never reached cannot strike a later
    // allocation.
    KernelFailAllocation(0);
    EXPECT_EQ(result, FAX_ERR_NO_MEMORY) << "allocation " << k << " of " << count << " failing";
    // Without this, an error returned before allocation k would pass for a handled fault. More
    // than k is allowed, since the path may go on allocating after the failure.
    EXPECT_GE(made, k) << "allocation " << k << " was never asked for";
    EXPECT_EQ(mark.Leaks(), "") << "allocation " << k << " of " << count << " failing";
  }
}

// A strip load through the checking row callback; the palette the loader
// attaches is released here, as its caller would.
int32_t LoadStrip(int32_t format, const Picture& p, const std::vector<uint8_t>& stream) {
  MemFile file(stream);
  const FaxLoadInfo info{format, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 0, 200, 200, 0, 0};
  FaxLoadProgress progress{};
  progress.total_rows = static_cast<int32_t>(p.height);
  KernelBitmap bitmap;
  KernelInitBitmap(&bitmap, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 1);
  faxfuzz::RowCheck check;
  check.width = static_cast<int32_t>(p.width);
  const int32_t r = Qo_LoadRawFax(nullptr, file.fd(), &info, &progress, &bitmap, faxfuzz::CheckingRowCallback, 1, &check);
  // Checked after failing loads too: rows handed out before the fault must still be well formed.
  // The row count below holds for a complete load only.
  EXPECT_EQ(check.problem, "");
  if (r == FAX_OK) {
    EXPECT_EQ(check.rows, static_cast<int32_t>(p.height));
  }
  // Must happen before returning, because Sweep looks for leaks as soon as the call ends and would
  // count a palette still held here.
  if (bitmap.palette) DeleteObject(bitmap.palette);
  return r;
}

TEST(AllocationFaultSweep, StripLoadInEachCoding) {
  const Picture p = MakeTestPicture(200, 30, 2);
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    const std::vector<uint8_t> stream = Encode(format, p);
    Sweep("Qo_LoadRawFax format " + std::to_string(format), [&] { return LoadStrip(format, p, stream); });
  }
}

// A page cut into tiles, each tile coded as a stream of its own, all in one
// file.
struct TiledPage {
  Picture page;
  uint32_t tile_w, tile_h;
  // Byte offset of each tile's stream in `file`, left to right and then top to bottom.
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> file;
};

// Tiles at the right and bottom edges keep their full size, with the part outside the page left 0.
// A 100 x 40 page in 48 x 16 tiles gives 3 x 3 tiles: the last column starts at pixel 96 and holds
// 4 page pixels, the last row of tiles starts at row 32 and holds 8 page rows.
TiledPage MakeTiledPage(int32_t format, uint32_t page_w, uint32_t page_h, uint32_t tile_w, uint32_t tile_h) {
  TiledPage t{MakeTestPicture(page_w, page_h, 1), tile_w, tile_h, {}, {}};
  const uint32_t page_bytes = (page_w + 7) / 8, tile_bytes = (tile_w + 7) / 8;
  for (uint32_t ty = 0; ty * tile_h < page_h; ++ty)
    for (uint32_t tx = 0; tx * tile_w < page_w; ++tx) {
      Picture tile{tile_w, tile_h, std::vector<uint8_t>(tile_bytes * tile_h, 0)};
      for (uint32_t y = 0; y < tile_h; ++y)
        for (uint32_t x = 0; x < tile_w; ++x) {
          const uint32_t px = tx * tile_w + x, py = ty * tile_h + y;
          // The bounds tests come first, so page pixels are not read for the padding. Page pixel
          // 96 is the 0x80 bit of byte 12 and becomes pixel 0 of the third tile.
          if (px < page_w && py < page_h && (t.page.pixels[py * page_bytes + px / 8] & (0x80 >> (px % 8))))
            tile.pixels[y * tile_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      const std::vector<uint8_t> s = Encode(format, tile);
      // Taken before the stream is appended, so it is where this tile begins.
      t.offsets.push_back(static_cast<uint32_t>(t.file.size()));
      t.file.insert(t.file.end(), s.begin(), s.end());
    }
  return t;
}

int32_t LoadTiled(int32_t format, const TiledPage& t, uint32_t flags) {
  MemFile file(t.file);
  const FaxLoadInfo info{format, static_cast<int32_t>(t.page.width), static_cast<int32_t>(t.page.height), 0, 200, 200, 0,
                         flags};
  // The layout points into t.offsets rather than copying it, so `t` has to outlive the load.
  const FaxTileLayout layout{t.tile_w, t.tile_h, t.offsets.data()};
  FaxLoadProgress progress{};
  progress.total_rows = static_cast<int32_t>(t.page.height);
  KernelBitmap bitmap;
  KernelInitBitmap(&bitmap, static_cast<int32_t>(t.page.width), static_cast<int32_t>(t.page.height), 1);
  faxfuzz::RowCheck check;
  // The width expected of the rows is the tile's when a single tile spans the page, otherwise the
  // page's: 64 for the 64-pixel page, 100 for the page cut into 48-pixel tiles.
  check.width = static_cast<int32_t>(t.page.width <= t.tile_w ? t.tile_w : t.page.width);
  const int32_t r =
      Qo_LoadTiledFax(nullptr, file.fd(), &info, &layout, &progress, &bitmap, faxfuzz::CheckingRowCallback, 1, &check);
  EXPECT_EQ(check.problem, "");
  if (r == FAX_OK) {
    // Padding rows must not be delivered: three tiles of 16 rows cover 48, but a page 40 high
    // gives 40.
    EXPECT_EQ(check.rows, static_cast<int32_t>(t.page.height));
  }
  if (bitmap.palette) DeleteObject(bitmap.palette);
  return r;
}

TEST(AllocationFaultSweep, TiledLoadWithOneAndSeveralTilesAcross) {
  struct Grid {
    const char* name;
    uint32_t page_w, page_h, tile_w, tile_h;
  };
  // Page sizes that are no multiple of the tile size exercise the cut-off edges: 1728 / 512 takes
  // four tiles across, the last with 192 page pixels, and 10 page rows fill part of a 16-row tile.
  const Grid grids[] = {
      {"one tile across, three down", 64, 40, 64, 16},
      {"three tiles across, three down", 100, 40, 48, 16},
      {"four tiles across, one down", 1728, 10, 512, 16},
  };
  for (const int32_t format : {FAX_G3_2D, FAX_G4}) {
    for (const Grid& g : grids) {
      const TiledPage t = MakeTiledPage(format, g.page_w, g.page_h, g.tile_w, g.tile_h);
      // The band bitmap with a decoder per tile, and the run store.
      for (const uint32_t flags : {0u, static_cast<uint32_t>(FAX_LOAD_TILE_RUN_STORE)}) {
        Sweep(std::string("Qo_LoadTiledFax, ") + g.name + ", format " + std::to_string(format) +
                  (flags ? ", run store" : ""),
              [&] { return LoadTiled(format, t, flags); });
      }
    }
  }
}

TEST(AllocationFaultSweep, SaveInEachCoding) {
  const Picture p = MakeTestPicture(300, 25, 2);
  // Allocated outside the sweeps and shared by them, so its memory is live before any mark is
  // taken and does not show up as a leak of the save.
  SourceBitmap source(p);
  ASSERT_TRUE(source.ok());
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (const uint32_t flags : {0u, static_cast<uint32_t>(FAX_SAVE_LSB_FIRST)}) {
      Sweep("Qo_SaveRawFax format " + std::to_string(format) + " flags " + std::to_string(flags), [&] {
        FltSaveParams params{};
        KernelUseStandardRowAccess(&params);
        MemFile out;
        uint32_t total = 0;
        const int32_t r = Qo_SaveRawFax(&params, out.fd(), source.get(), 1, format, 0, 0, 0, &total, flags, nullptr, nullptr);
        if (r == FAX_OK) {
          // The reported total is compared on success only; the file is new for each call, so its
          // whole contents are this save's output.
          EXPECT_EQ(total, out.Contents().size());
        }
        return r;
      });
    }
  }
}

// Probe has no user pointer to carry the answer, so it travels through this variable, which must
// be set before fltLoad is called.
FaxLoadInfo probe_info;
int32_t Probe(int32_t, FaxLoadInfo* info) {
  *info = probe_info;
  return 1;
}

TEST(AllocationFaultSweep, FilterEntries) {
  const Picture p = MakeTestPicture(1728, 12, 1);
  const std::vector<uint8_t> stream = Encode(FAX_G4, p);
  Sweep("fltLoad", [&] {
    MemFile file(stream);
    // Named, because params.file_name keeps a bare pointer into it; a temporary would be gone
    // before fltLoad reads the name.
    const std::string path = file.path();
    probe_info = FaxLoadInfo{FAX_G4, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 0, 200, 200, 0, 0};
    FaxLoadProgress progress{};
    progress.total_rows = static_cast<int32_t>(p.height);
    KernelBitmap bitmap;
    KernelInitBitmap(&bitmap, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), 1);
    faxfuzz::RowCheck check;
    check.width = static_cast<int32_t>(p.width);
    FltLoadParams params{};
    params.file_name = path.c_str();
    params.bitmap = &bitmap;
    params.row_callback = faxfuzz::CheckingRowCallback;
    params.user_data = &check;
    params.probe = Probe;
    params.progress = &progress;
    const int32_t r = fltLoad(&params);
    EXPECT_EQ(check.problem, "");
    if (bitmap.palette) DeleteObject(bitmap.palette);
    return r;
  });

  SourceBitmap source(p);
  ASSERT_TRUE(source.ok());
  for (const int32_t format : {FAX_G3_1D, FAX_G4}) {
    Sweep("fltSave format " + std::to_string(format), [&] {
      // A new file for each run, so nothing a failed save wrote is carried into the next one.
      // `path` again has to live until fltSave returns.
      MemFile out;
      const std::string path = out.path();
      FltSaveParams params{};
      KernelUseStandardRowAccess(&params);
      params.file_name = path.c_str();
      params.bitmap = source.get();
      params.bits_per_pixel = 1;
      params.format = format;
      return fltSave(&params);
    });
  }
}

}  // namespace
