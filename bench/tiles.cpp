// SPDX-License-Identifier: MIT
// TiledPage: one page in the three layouts a CCITT TIFF stores it in, as
// tiffcp writes them: one strip, strips of 16 rows, and 256 x 256 tiles. Our
// loaders decode each from the TIFF file itself: the one strip and each
// 16-row strip with Qo_LoadRawFax at the strip's offset (as the CLI does),
// the tiles with Qo_LoadTiledFax; every layout into a kernel bitmap through
// KernelRowsToBitmap. As a TIFF reader does, the loads give each strip's and
// tile's byte count (FAX_LOAD_BYTE_COUNTS), so no read goes past it.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"

namespace fax::bench {

namespace {

// A page row offset for the rows of one strip: KernelRowsToBitmap paints a
// batch at first_row, which Qo_LoadRawFax counts from the strip's start.
struct StripTarget {
  // Page row of the strip's first row. With 16-row strips, strip 3 has base_row 48, so a batch the
  // loader reports at first_row 4 is painted at page row 52.
  int32_t base_row = 0;
};

// Row callback for strip loads. `user` must point to the StripTarget of the strip being loaded;
// Decode updates it before each load. KernelRowsToBitmap gets a null `user` in its place.
int32_t StripRowsToBitmap(FaxLoadProgress* progress, KernelBitmap* bitmap, const uint16_t* rows, uint32_t flags,
                          int32_t first_row, int32_t count, void* user) {
  const auto* target = static_cast<const StripTarget*>(user);
  return KernelRowsToBitmap(progress, bitmap, rows, flags, target->base_row + first_row, count, nullptr);
}

// Writes the page uncompressed, as the input tiffcp recodes into the three layouts. On failure a
// partial file may stay behind; ~TiledPage removes it.
bool WritePlainTiff(const Page& page, const std::string& path, std::string& error) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) {
    error = "cannot create " + path;
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  // A 0 bit is white, so the page's bits go out as they are, with no inversion.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  bool ok = true;
  // `ok` is part of the loop condition, so writing stops at the first row that fails.
  for (uint32_t y = 0; y < static_cast<uint32_t>(page.height) && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(page.Row(y)), y, 0) == 1;
  // Closing writes out the TIFF directory, so it has to happen before tiffcp reads the file.
  TIFFClose(tif);
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kOneStrip: return "one strip";
    case Layout::kStrips16: return "16-row strips";
    case Layout::kTiles256: return "256x256 tiles";
    case Layout::kTiles256Band: return "256x256 tiles, band bitmap";
  }
  return "?";
}

// All that outlives a single decode. The one bitmap is shared by every layout, so each decode
// paints over the result of the one before.
struct TiledPage::State {
  const Page* page = nullptr;
  Coding coding = Coding::kG4;
  std::string plain_path;
  // One coded file, filled in by Prepare. rows_per_strip is set for the strip files only,
  // tile_width and tile_height for the tiled file only; the others stay 0.
  struct File {
    std::string path;
    int32_t handle = -1;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> byte_counts;
    // For two tiles this is {offset 0, offset 1, count 0, count 1}. Decode passes a pointer into
    // it, so it must not change during a load.
    std::vector<uint32_t> offsets_and_counts;  // a tile layout's table: the offsets, then the byte counts
    uint32_t rows_per_strip = 0;
    uint32_t tile_width = 0, tile_height = 0;
    std::size_t coded_bytes = 0;
  } files[3];
  KernelBitmap bitmap{};
  FaxLoadInfo info{};
  FaxLoadProgress progress{};
};

// Sets up names and the bitmap only; the files are made by Prepare. The page is kept by pointer
// and must outlive this object. The process id in the names keeps concurrent runs in one directory
// apart.
TiledPage::TiledPage(const Page& page, Coding coding, const std::string& scratch_dir) : s_(new State) {
  s_->page = &page;
  s_->coding = coding;
  const std::string stem = scratch_dir + "/faxbench-" + std::to_string(getpid()) + "-" + page.name + "-" + CodingName(coding);
  s_->plain_path = stem + ".plain.tif";
  s_->files[0].path = stem + ".strip.tif";
  s_->files[1].path = stem + ".strips16.tif";
  s_->files[2].path = stem + ".tiles256.tif";
  KernelInitBitmap(&s_->bitmap, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), 1);
  // A failed allocation is not reported here: the bitmap then lacks KERNEL_BITMAP_ALLOCATED, which
  // Prepare tests.
  if (KernelAllocBitmap(&s_->bitmap, KERNEL_ALLOC_BITMAP_FLAGS) == 1) KernelPrepareBitmap(&s_->bitmap);
}

// Works after a Prepare that stopped half way: a handle still at -1 is skipped, and removing a
// file that was never made fails without effect.
TiledPage::~TiledPage() {
  for (auto& f : s_->files) {
    if (f.handle >= 0) KernelFileClose(f.handle);
    std::remove(f.path.c_str());
  }
  std::remove(s_->plain_path.c_str());
  if (s_->bitmap.palette) DeleteObject(s_->bitmap.palette);
  s_->bitmap.palette = nullptr;
  if (s_->bitmap.flags & KERNEL_BITMAP_ALLOCATED) {
    KernelUnprepareBitmap(&s_->bitmap);
    KernelFreeBitmap(&s_->bitmap);
  }
  delete s_;
}

// Call once, before any decode: the offset and count tables are appended to, not replaced.
bool TiledPage::Prepare(std::string& error) {
  if (!(s_->bitmap.flags & KERNEL_BITMAP_ALLOCATED)) {
    error = "no bitmap";
    return false;
  }
  if (!WritePlainTiff(*s_->page, s_->plain_path, error)) return false;
  const char* compression = s_->coding == Coding::kG4 ? "g4" : s_->coding == Coding::kG32D ? "g3:2d" : "g3:1d";
  const std::string layouts[3] = {"-r " + std::to_string(s_->page->height), "-r 16", "-t -w 256 -l 256"};
  for (int k = 0; k < 3; ++k) {
    State::File& f = s_->files[k];
    const std::string command = std::string("tiffcp -c ") + compression + " " + layouts[k] + " '" + s_->plain_path +
                                "' '" + f.path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      error = "tiffcp failed: " + command;
      return false;
    }
    TIFF* tif = TIFFOpen(f.path.c_str(), "r");
    if (!tif) {
      error = "cannot read back " + f.path;
      return false;
    }
    // Decode passes the loaders no fill order, so a file with any other than most significant bit
    // first is refused below.
    uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // libtiff owns both arrays and frees them in TIFFClose, so their contents are copied out
    // before the file is closed.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const bool got = tiled ? TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets) &&
                                 TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts) &&
                                 TIFFGetField(tif, TIFFTAG_TILEWIDTH, &f.tile_width) &&
                                 TIFFGetField(tif, TIFFTAG_TILELENGTH, &f.tile_height)
                           : TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                                 TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) &&
                                 TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &f.rows_per_strip);
    if (got) {
      for (uint32_t i = 0; i < pieces; ++i) {
        f.offsets.push_back(static_cast<uint32_t>(offsets[i]));
        f.byte_counts.push_back(static_cast<uint32_t>(counts[i]));
        f.coded_bytes += counts[i];
      }
    }
    TIFFClose(tif);
    f.offsets_and_counts = f.offsets;
    f.offsets_and_counts.insert(f.offsets_and_counts.end(), f.byte_counts.begin(), f.byte_counts.end());
    if (!got || fill != FILLORDER_MSB2LSB) {
      error = f.path + ": not the layout asked for";
      return false;
    }
    // The handle stays open until the destructor, so repeated decodes do not include opening the
    // file.
    f.handle = KernelFileOpen(f.path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
    if (f.handle < 0) {
      error = "cannot open " + f.path;
      return false;
    }
  }
  // The fields common to all loads. Width, rows, data offset and byte count depend on the layout
  // and are set in Decode on a copy.
  s_->info.format = OurFormat(s_->coding);
  s_->info.x_resolution = 204;
  s_->info.y_resolution = 196;
  // A TIFF reader knows each strip's and tile's length and says so.
  s_->info.flags = FAX_LOAD_VIEW_0 | FAX_LOAD_BYTE_COUNTS;
  s_->progress.total_rows = static_cast<int32_t>(s_->page->height);
  return true;
}

namespace {
// Both tile loads read the one tiled file.
int FileOf(Layout layout) { return layout == Layout::kTiles256Band ? 2 : static_cast<int>(layout); }
}  // namespace

// Sum of the strip or tile byte counts alone, without the TIFF header and directory. Both tile
// layouts give the same figure, and it is 0 before Prepare.
std::size_t TiledPage::CodedBytes(Layout layout) const { return s_->files[FileOf(layout)].coded_bytes; }

// Reports only whether every load returned 1; the pixels are compared in CheckedDecode.
bool TiledPage::Decode(Layout layout) {
  State::File& f = s_->files[FileOf(layout)];
  FaxLoadInfo info = s_->info;
  int32_t result = 1;
  if (layout == Layout::kTiles256 || layout == Layout::kTiles256Band) {
    const FaxTileLayout tiles{f.tile_width, f.tile_height, f.offsets_and_counts.data()};
    // The two tile layouts differ in this flag alone; file, table and row callback are the same.
    if (layout == Layout::kTiles256) info.flags |= FAX_LOAD_TILE_RUN_STORE;
    // For tiles the width is that of one tile, while the rows are those of the whole page. One
    // call loads the page, so no StripTarget is needed.
    info.width = static_cast<int32_t>(f.tile_width);
    info.rows = static_cast<int32_t>(s_->page->height);
    info.data_offset = 0;
    result = Qo_LoadTiledFax(nullptr, f.handle, &info, &tiles, &s_->progress, &s_->bitmap, KernelRowsToBitmap, 1,
                             nullptr);
  } else {
    info.width = static_cast<int32_t>(s_->page->width);
    StripTarget target;
    for (std::size_t i = 0; i < f.offsets.size() && result == 1; ++i) {
      target.base_row = static_cast<int32_t>(i * f.rows_per_strip);
      // The last strip may be short: for 100 rows in strips of 16, strip 6 starts at row 96 and
      // has 4 rows left, so 4 are asked for and not 16.
      const int32_t left = static_cast<int32_t>(s_->page->height) - target.base_row;
      info.rows = std::min(static_cast<int32_t>(f.rows_per_strip), left);
      info.data_offset = static_cast<int32_t>(f.offsets[i]);
      info.byte_count = static_cast<int32_t>(f.byte_counts[i]);
      result = Qo_LoadRawFax(nullptr, f.handle, &info, &s_->progress, &s_->bitmap, StripRowsToBitmap, 1, &target);
      // Each strip is a load of its own and may leave a palette in the bitmap; it is released
      // before the next load can replace it.
      if (s_->bitmap.palette) DeleteObject(s_->bitmap.palette);
      s_->bitmap.palette = nullptr;
    }
  }
  // Needed for the tile loads; after the strip loop the palette is already null.
  if (s_->bitmap.palette) DeleteObject(s_->bitmap.palette);
  s_->bitmap.palette = nullptr;
  return result == 1;
}

bool TiledPage::CheckedDecode(Layout layout, std::string& error) {
  // The bitmap may still hold the same page from an earlier decode, which would hide rows this
  // load fails to paint. The fill pattern makes such rows differ.
  std::memset(s_->bitmap.bits, 0xA5,
              static_cast<std::size_t>(s_->bitmap.bytes_per_line) * static_cast<std::size_t>(s_->bitmap.height));
  if (!Decode(layout)) {
    error = std::string(LayoutName(layout)) + ": the load failed";
    return false;
  }
  FaxLoadStatus status{};
  Qo_GetLoadStatus(&status);
  // Running into the end of the data is let through, since the row comparison below shows whether
  // any row came out wrong.
  if (status.fault != FAX_FAULT_NONE && status.fault != FAX_FAULT_DATA_END) {
    error = std::string(LayoutName(layout)) + ": fault " + std::to_string(status.fault);
    return false;
  }
  const int64_t bad =
      FirstDifferentRow(*s_->page, s_->bitmap.bits, static_cast<std::size_t>(s_->bitmap.bytes_per_line));
  // A negative result means that no row differs.
  if (bad >= 0) {
    error = std::string(LayoutName(layout)) + ": row " + std::to_string(bad) + " differs";
    return false;
  }
  return true;
}

}  // namespace fax::bench
