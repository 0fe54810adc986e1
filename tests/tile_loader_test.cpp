// SPDX-License-Identifier: MIT
// Qo_LoadTiledFax on pages written tile by tile with our encoder, and on the
// tiled and multi-strip streams of the conformance corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decode/tile_loader.h"
#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "corpus_gate.h"
#include "module_fixtures.h"
#include "support/pbm.h"
#include "test_support.h"

namespace {

using faxtest::LedgerCheck;
using faxtest::TempFile;
using Page = faxtest::KernelPage;
using faxtest::Pattern;
using faxtest::Recorder;

// A page saved as tiles into a temporary file, and what it takes to load it.
struct TiledPage {
  int32_t format;
  int32_t tile_width;
  int32_t tile_height;
  int32_t header;
  Page page;
  TempFile file{{}, ".tiles"};
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> byte_counts;  // when set, the load gives them (FAX_LOAD_BYTE_COUNTS)
  uint32_t path = 0;                  // 0, or FAX_LOAD_TILE_RUN_STORE: added to every load's flags

  TiledPage(int32_t format_, int32_t width, int32_t height, int32_t tile_width_, int32_t tile_height_,
            Pattern pattern, int32_t header_ = 19)
      : format(format_), tile_width(tile_width_), tile_height(tile_height_), header(header_), page(width, height) {
    faxtest::Paint(page, pattern, static_cast<uint32_t>(width + height));
    offsets = faxtest::WriteTiles(file.path(), page, format, tile_width, tile_height, header);
  }

  int32_t TilesAcross() const { return (page.width() + tile_width - 1) / tile_width; }

  // The rows tile `index` gives when it is loaded on its own as a strip of
  // `rows` rows (a coding error keeps the rows before it).
  int32_t RowsAlone(size_t index, int32_t rows) const {
    const int64_t at = static_cast<int64_t>(header) + offsets[index];
    if (at > INT32_MAX) return 0;
    const FaxLoadInfo info{format, tile_width, rows, 0, 200, 100, static_cast<int32_t>(at), FAX_LOAD_VIEW_0};
    Page strip(tile_width, rows);
    Recorder recorder;
    faxtest::KernelFile in(file.path());
    Qo_LoadRawFax(nullptr, in.get(), &info, nullptr, strip.get(), Recorder::Callback, 1, &recorder);
    return recorder.Rows();
  }

  // What the tile loader delivers: whole tile rows while every tile gives
  // all its rows, then of the first band where one does not, the rows every
  // tile across gives.
  int32_t RowsExpected() const {
    int32_t rows = 0;
    for (int32_t i = 0; i < TilesDown(); ++i) {
      const int32_t here = std::min(page.height() - i * tile_height, tile_height);
      int32_t band = here;
      for (int32_t c = 0; c < TilesAcross(); ++c)
        band = std::min(band, RowsAlone(static_cast<size_t>(i * TilesAcross() + c), here));
      rows += band;
      if (band < here) break;
    }
    return rows;
  }
  int32_t TilesDown() const { return (page.height() + tile_height - 1) / tile_height; }

  // Loads into `target` (the page's size unless given) through the recorder.
  int32_t Load(Page& target, Recorder& recorder, int32_t total_rows = -1, uint32_t flags = FAX_LOAD_VIEW_0,
               int32_t bits_per_pixel = 1) {
    // The offsets, then (with the flag) the byte counts.
    std::vector<uint32_t> table = offsets;
    table.insert(table.end(), byte_counts.begin(), byte_counts.end());
    if (!byte_counts.empty()) flags |= FAX_LOAD_BYTE_COUNTS;
    flags |= path;
    const FaxLoadInfo info{format, tile_width, page.height(), 0, 200, 100, header, flags};
    const FaxTileLayout layout{static_cast<uint32_t>(tile_width), static_cast<uint32_t>(tile_height),
                               table.data()};
    FaxLoadProgress progress{};
    progress.total_rows = total_rows >= 0 ? total_rows : page.height();
    faxtest::KernelFile in(file.path());
    return Qo_LoadTiledFax(nullptr, in.get(), &info, &layout, &progress, target.get(), Recorder::Callback,
                           bits_per_pixel, &recorder);
  }
};

// The two ways the loader assembles a band: the band bitmap with a decoder
// per tile (flags 0), and our run store with one decoder's buffers for every
// tile. A host sees the same rows, chunks and row flags from both.
constexpr uint32_t kPaths[] = {0, FAX_LOAD_TILE_RUN_STORE};
const char* PathName(uint32_t path) { return path ? "run store" : "band bitmap"; }

// What a host sees of a load's batches, for comparing two loads.
std::string BatchesText(const Recorder& r) {
  std::string out;
  for (const auto& b : r.batches) {
    out += std::to_string(b.first_row) + "+" + std::to_string(b.count) + " flags " + std::to_string(b.flags) + " words " +
           std::to_string(b.words) + ";";
  }
  return out;
}

std::string Describe(int32_t format, int32_t width, int32_t height, int32_t tile_width, int32_t tile_height) {
  return std::string(faxtest::FormatName(format)) + " " + std::to_string(width) + "x" + std::to_string(height) +
         " in tiles of " + std::to_string(tile_width) + "x" + std::to_string(tile_height);
}

struct GridCase {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t tile_width;
  int32_t tile_height;
  Pattern pattern;
};

// RowMerger against the simplest reference: paint every tile row into its
// segment of a row of pixels (runs cut at the segment, white after them),
// then read the runs back off the pixels.
std::vector<uint16_t> MergedByPainting(const std::vector<std::vector<uint16_t>>& tile_rows,
                                       const std::vector<uint32_t>& segments) {
  std::vector<bool> black;
  for (size_t t = 0; t < tile_rows.size(); ++t) {
    std::vector<bool> segment(segments[t], false);
    uint32_t x = 0;
    for (size_t i = 0; i < tile_rows[t].size(); ++i)
      for (uint32_t k = 0; k < tile_rows[t][i] && x < segments[t]; ++k) segment[x++] = (i % 2) == 1;
    black.insert(black.end(), segment.begin(), segment.end());
  }
  std::vector<uint16_t> runs{0};
  for (size_t x = 0; x < black.size(); ++x) {
    if (black[x] != (runs.size() % 2 == 0)) runs.push_back(0);
    ++runs.back();
  }
  return runs;
}

std::vector<uint16_t> MergedByRowMerger(const std::vector<std::vector<uint16_t>>& tile_rows,
                                        const std::vector<uint32_t>& segments) {
  std::vector<uint16_t> out(2 + 40000);
  fax::tile_loading::RowMerger merger(out.data());
  for (size_t t = 0; t < tile_rows.size(); ++t) {
    std::vector<uint16_t> run_row(2 + tile_rows[t].size());
    fax::SetRunCount(run_row.data(), static_cast<uint32_t>(tile_rows[t].size()));
    std::copy(tile_rows[t].begin(), tile_rows[t].end(), run_row.begin() + 2);
    merger.AddSegment(run_row.data(), segments[t]);
  }
  const uint32_t words = merger.Finish();
  EXPECT_EQ(words, fax::RunCount(out.data()) + 2);
  return {out.begin() + 2, out.begin() + words};
}

TEST(RowMerger, GivesTheRowPaintingAndScanningGive) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint16_t>> tile_rows;
    std::vector<uint32_t> segments;
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {"white tiles are one run", {{8}, {8}, {5}}, {8, 8, 5}, {21}},
      {"black meets black across the edge", {{6, 2}, {0, 3, 5}}, {8, 8}, {6, 5, 5}},
      {"a row that starts black", {{0, 8}, {2, 6}}, {8, 8}, {0, 8, 2, 6}},
      {"the page's edge cuts the last tile", {{4, 4}, {3, 2, 3}}, {8, 5}, {4, 4, 3, 2}},
      {"runs of 0 inside a row", {{2, 0, 3, 3}, {8}}, {8, 8}, {5, 3, 8}},
      {"runs short of the segment: white to its end", {{2, 3}, {1, 1}}, {8, 8}, {2, 3, 4, 1, 6}},
      {"runs past the segment are cut", {{2, 30, 9}, {8}}, {8, 8}, {2, 6, 8}},
      {"no runs at all is white", {{}, {0, 4, 4}}, {8, 8}, {8, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MergedByPainting(c.tile_rows, c.segments), c.expected);
    EXPECT_EQ(MergedByRowMerger(c.tile_rows, c.segments), c.expected);
  }
  // Random rows, well-formed and not, against the reference.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const uint32_t tiles = 1 + next(5);
    const uint32_t width = 1 + next(40);
    std::vector<std::vector<uint16_t>> rows(tiles);
    std::vector<uint32_t> segments(tiles, width);
    segments.back() = 1 + next(width);
    for (auto& row : rows) {
      uint32_t left = width;
      const bool well_formed = next(2) == 0;
      while (well_formed ? left > 0 : next(6) != 0) {
        const uint32_t r = well_formed ? (row.empty() ? next(left + 1) : 1 + next(left)) : next(12);
        row.push_back(static_cast<uint16_t>(r));
        left -= well_formed ? r : 0;
      }
    }
    ASSERT_EQ(MergedByRowMerger(rows, segments), MergedByPainting(rows, segments)) << "trial " << trial;
  }
}

TEST(TileLoader, AssemblesEveryGridOfTiles) {
  const GridCase cases[] = {
      // 4 across, the last 192 wide; 44 rows in the last tile row.
      {FAX_G4, 1728, 300, 512, 128, Pattern::kText},
      {FAX_G3_2D, 1728, 300, 512, 128, Pattern::kNoise},
      {FAX_G3_1D, 1728, 300, 512, 128, Pattern::kBands},
      // Neither size a multiple of the tile's.
      {FAX_G4, 1000, 77, 256, 32, Pattern::kEveryPixel},
      {FAX_G3_2D, 999, 50, 16, 16, Pattern::kNoise},
      // A page lower than one tile, and one exactly one tile.
      {FAX_G3_1D, 1728, 5, 512, 128, Pattern::kText},
      {FAX_G4, 512, 128, 512, 128, Pattern::kNoise},
      // One across: a tile wider than the page, and strips.
      {FAX_G4, 300, 40, 512, 16, Pattern::kText},
      {FAX_G3_2D, 640, 100, 640, 7, Pattern::kNoise},
      {FAX_G3_1D, 640, 100, 640, 100, Pattern::kEveryPixel},
      // Bands whose rows may not fit the run store (4 x 512 x 512 tiles):
      // every-pixel rows outgrow it inside the first band, which then goes
      // through the band bitmap, stored rows and all; the text fits; the
      // 88-row last band fits either way.
      {FAX_G4, 1728, 600, 512, 512, Pattern::kEveryPixel},
      {FAX_G3_2D, 1728, 600, 512, 512, Pattern::kNoise},
      {FAX_G3_1D, 1728, 600, 512, 512, Pattern::kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.format, c.width, c.height, c.tile_width, c.tile_height));
    LedgerCheck ledger;
    TiledPage tiled(c.format, c.width, c.height, c.tile_width, c.tile_height, c.pattern);
    std::string first_path_batches;
    for (const uint32_t path : kPaths) {
      SCOPED_TRACE(PathName(path));
      tiled.path = path;
      Page loaded(c.width, c.height);
      Recorder recorder;
      ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
      EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
      if (path == kPaths[0])
        first_path_batches = BatchesText(recorder);
      else
        EXPECT_EQ(BatchesText(recorder), first_path_batches);
      // Batches follow each other without a gap or an overlap.
      int32_t next = 0;
      for (const auto& b : recorder.batches) {
        EXPECT_EQ(b.first_row, next);
        next += b.count;
      }
      EXPECT_EQ(next, c.height);
      FaxLoadStatus status{};
      ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
      EXPECT_EQ(status.fault, FAX_FAULT_NONE);
      EXPECT_EQ(status.rows, c.height);
      EXPECT_EQ(status.result, FAX_OK);
    }
  }
}

// With several tiles across the band goes out in chunks of 32768 / (w + 3)
// rows, so even rows that change colour at every pixel fit the RowBuffer: at
// 1728 pixels 18 rows, at 40 pixels 762 rows of up to 43 words.
TEST(TileLoader, DeliversTheBandInChunksThatFitTheRowBuffer) {
  struct Case {
    int32_t width, height, tile_width, tile_height, chunk;
  };
  for (const Case& c : {Case{1728, 300, 512, 128, 18}, Case{40, 1600, 16, 800, 762}}) {
    SCOPED_TRACE(c.width);
    LedgerCheck ledger;
    TiledPage tiled(FAX_G4, c.width, c.height, c.tile_width, c.tile_height, Pattern::kEveryPixel);
    Page loaded(c.width, c.height);
    Recorder recorder;
    ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
    for (const auto& b : recorder.batches) {
      EXPECT_LE(b.words, fax::kRowBufferWords) << "batch at row " << b.first_row;
      // Every chunk is full but the last of each tile row.
      const int32_t band_end = std::min((b.first_row / c.tile_height + 1) * c.tile_height, c.height);
      EXPECT_EQ(b.count, std::min(c.chunk, band_end - b.first_row)) << "batch at row " << b.first_row;
      for (const uint32_t w : b.row_widths) EXPECT_EQ(w, static_cast<uint32_t>(c.width));
    }
  }
}

// The widest page the saver writes loads back through the tile loader too,
// one tile across and four (the last 8189 wide, every chunk one row), on
// both paths; a tile row that changes colour at every pixel from a black
// first one (the densest row of that width) ends the page at its band.
TEST(TileLoader, PagesOfTheWidestWidthLoadBack) {
  constexpr int32_t kWidth = 32765;
  for (const int32_t tile_width : {kWidth, 8192}) {
    SCOPED_TRACE(tile_width);
    TiledPage tiled(FAX_G4, kWidth, 24, tile_width, 8, Pattern::kNoise);
    for (const uint32_t path : kPaths) {
      SCOPED_TRACE(PathName(path));
      LedgerCheck ledger;
      tiled.path = path;
      Page loaded(kWidth, 24);
      Recorder recorder;
      ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
      EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
      EXPECT_EQ(recorder.Rows(), 24);
      for (const auto& b : recorder.batches) {
        EXPECT_LE(b.words, fax::kRowBufferWords);
        if (tile_width < kWidth) {
          EXPECT_EQ(b.count, 1);
        }
      }
      FaxLoadStatus status{};
      ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
      EXPECT_EQ(status.fault, FAX_FAULT_NONE);
    }
  }
  // One tile across, the densest row at page row 11 (in the second band).
  Page page(kWidth, 24);
  faxtest::Paint(page, Pattern::kText);
  for (int32_t x = 0; x < kWidth; ++x) page.Set(x, 11, x % 2 == 0);
  TiledPage tiled(FAX_G4, kWidth, 24, kWidth, 8, Pattern::kText);
  tiled.offsets = faxtest::WriteTiles(tiled.file.path(), page, FAX_G4, kWidth, 8, tiled.header);
  for (const uint32_t path : kPaths) {
    SCOPED_TRACE(PathName(path));
    LedgerCheck ledger;
    tiled.path = path;
    Page loaded(kWidth, 24);
    Recorder recorder;
    EXPECT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    EXPECT_EQ(recorder.Rows(), 11);
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.fault, FAX_FAULT_LIST_FULL);
  }
}

// A page one tile wide goes straight from the decoder to the callback: no
// band, no line buffer, no run store, and the rows arrive at the tile's width.
// Each tile has a decoder of its own (its two lists and input buffer, given
// back after it); with the run store the tiles share one decoder's.
TEST(TileLoader, OneTileAcrossNeedsNoBand) {
  struct Case {
    int32_t width, height, tile_width, tile_height;
    uint32_t path;
    int64_t band_blocks;  // band memory and line buffer; with the run store, the store and its tile records
    int64_t decoders;     // decoders' worth of buffers obtained
  };
  const Case cases[] = {
      {300, 40, 512, 16, 0, 0, 3},
      {640, 40, 640, 16, 0, 0, 3},
      {1728, 40, 512, 16, 0, 2, 12},
      {300, 40, 512, 16, FAX_LOAD_TILE_RUN_STORE, 0, 1},
      {640, 40, 640, 16, FAX_LOAD_TILE_RUN_STORE, 0, 1},
      {1728, 40, 512, 16, FAX_LOAD_TILE_RUN_STORE, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(FAX_G4, c.width, c.height, c.tile_width, c.tile_height) + ", " + PathName(c.path));
    LedgerCheck ledger;
    TiledPage tiled(FAX_G4, c.width, c.height, c.tile_width, c.tile_height, Pattern::kText);
    tiled.path = c.path;
    Page loaded(c.width, c.height);
    Recorder recorder;
    const int64_t before = faxtest::Ledger().allocations;
    ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    // The RowBuffer, and two lists and an input buffer for each decoder.
    EXPECT_EQ(faxtest::Ledger().allocations - before, c.band_blocks + 1 + 3 * c.decoders);
    EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
    const uint32_t row_width = static_cast<uint32_t>(c.band_blocks ? c.width : c.tile_width);
    for (const auto& b : recorder.batches)
      for (const uint32_t w : b.row_widths) EXPECT_EQ(w, row_width);
  }
}

// What a host that counts the kernel calls sees, on both paths. With the
// band bitmap every decoded tile row is painted into the band
// (KernelPutRunRow) and every chunk read back (KernelGetRunRows); each tile
// has its decoder's buffers, given back before the next tile's, so the peak
// is the band, the line buffer, the RowBuffer and one decoder. With the run
// store neither call is made while a band fits the store, and one decoder's
// buffers serve every tile; a band that outgrows the store goes through the
// band bitmap after all, with the store still held.
TEST(TileLoader, KernelCallsAndPeakMemoryOnBothPaths) {
  using fax::tile_loading::BandStoreWords;
  using fax::tile_loading::StoredTile;
  // 1728 pixels: 4 tiles across, a band line of 216 bytes (the line buffer
  // too), chunks of 18 rows.
  constexpr int64_t kLine = 216;
  constexpr int64_t kDecoder = 2 * fax::kChangeListBytes + fax::kInputBufferBytes;
  constexpr int64_t kRecords = 4 * sizeof(StoredTile);
  struct Case {
    const char* what;
    int32_t height, tile_height;
    Pattern pattern;
    uint32_t path;
    int64_t puts, gets;
    int64_t allocations;  // band memory and line buffer, store and records, RowBuffer, decoders
    int64_t peak;         // bytes
  };
  const Case cases[] = {
      // 2 bands of 32 rows, 2 chunks each; 8 tiles.
      {"text", 64, 32, Pattern::kText, 0, 64 * 4, 2 * 2, 2 + 1 + 3 * 8,
       32 * kLine + kLine + fax::kRowBufferBytes + kDecoder},
      {"text", 64, 32, Pattern::kText, FAX_LOAD_TILE_RUN_STORE, 0, 0, 2 + 2 + 1 + 3,
       32 * kLine + kLine + static_cast<int64_t>(BandStoreWords(32, 4, 512)) * 2 + kRecords + fax::kRowBufferBytes +
           kDecoder},
      // A band of 512 rows (29 chunks), then one of 88 (5 chunks); 8 tiles.
      // Rows that change colour at every pixel outgrow the store in the
      // first band, whose 2048 tile rows are then all painted; the second
      // fits.
      {"every pixel", 600, 512, Pattern::kEveryPixel, 0, 600 * 4, 29 + 5, 2 + 1 + 3 * 8,
       512 * kLine + kLine + fax::kRowBufferBytes + kDecoder},
      {"every pixel", 600, 512, Pattern::kEveryPixel, FAX_LOAD_TILE_RUN_STORE, 512 * 4, 29, 2 + 2 + 1 + 3,
       512 * kLine + kLine + static_cast<int64_t>(fax::tile_loading::kMaxBandStoreWords) * 2 + kRecords +
           fax::kRowBufferBytes + kDecoder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + PathName(c.path));
    LedgerCheck ledger;
    TiledPage tiled(FAX_G4, 1728, c.height, 512, c.tile_height, c.pattern);
    tiled.path = c.path;
    Page loaded(1728, c.height);
    Recorder recorder;
    int64_t puts_before = 0, gets_before = 0;
    KernelRunRowCalls(&puts_before, &gets_before);
    const KernelLedger before = faxtest::Ledger();
    KernelResetLedgerPeak();
    ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    const KernelLedger after = faxtest::Ledger();
    int64_t puts = 0, gets = 0;
    KernelRunRowCalls(&puts, &gets);
    // The recorder paints each batch into the page with KernelRowsToBitmap,
    // which makes neither call.
    EXPECT_EQ(puts - puts_before, c.puts);
    EXPECT_EQ(gets - gets_before, c.gets);
    EXPECT_EQ(after.allocations - before.allocations, c.allocations);
    EXPECT_EQ(after.peak_live_bytes - before.live_bytes, c.peak);
    EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
  }
}

// Flag 8 goes on a batch exactly when it ends at the progress record's total:
// the last batch when the total is the page height, none when the total is
// beyond the page, and whichever batch happens to end there when it is less
// (one tile across, T.4 two-dimensional batches end at every 2-D row, so a
// batch ends at row 99; the 1728-pixel band's chunks end at 18, 32, 50, ...
// and never at 99).
TEST(TileLoader, FlagsMarkTheFirstBatchAndTheOneThatReachesTheTotal) {
  struct Case {
    int32_t width, tile_width, total;
    int marked;  // batches with flag 8
    bool last_marked;
  };
  for (const Case& c : {Case{1728, 512, 100, 1, true}, Case{640, 640, 100, 1, true}, Case{1728, 512, 101, 0, false},
                        Case{640, 640, 101, 0, false}, Case{1728, 512, 99, 0, false}, Case{640, 640, 99, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + " total " + std::to_string(c.total));
    LedgerCheck ledger;
    TiledPage tiled(FAX_G3_2D, c.width, 100, c.tile_width, 32, Pattern::kText);
    Page loaded(c.width, 100);
    Recorder recorder;
    ASSERT_EQ(tiled.Load(loaded, recorder, c.total), FAX_OK);
    ASSERT_GT(recorder.batches.size(), 1u);
    int marked = 0;
    for (size_t i = 0; i < recorder.batches.size(); ++i) {
      const auto& b = recorder.batches[i];
      uint32_t expected = FAX_ROWS_ALWAYS;
      if (i == 0) expected |= FAX_ROWS_FIRST;
      if (b.first_row + b.count == c.total) expected |= FAX_ROWS_LAST;
      EXPECT_EQ(b.flags, expected) << "batch " << i << " at row " << b.first_row;
      marked += (b.flags & FAX_ROWS_LAST) != 0;
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ((recorder.batches.back().flags & FAX_ROWS_LAST) != 0, c.last_marked);
  }
}

// Every allocation of a load, failing in turn: -1 each time (the band's comes
// back as KernelAllocBitmap's code, -1 in our kernel), and nothing left behind.
TEST(TileLoader, EachAllocationFailingInTurnReleasesEverything) {
  struct Case {
    int32_t width, tile_width;
    uint32_t path;
  };
  const uint32_t run_store = FAX_LOAD_TILE_RUN_STORE;
  for (const Case& c : {Case{1728, 512, 0}, Case{640, 640, 0}, Case{1728, 512, run_store}, Case{640, 640, run_store}}) {
    SCOPED_TRACE(std::to_string(c.width) + ", " + PathName(c.path));
    TiledPage tiled(FAX_G4, c.width, 300, c.tile_width, 128, Pattern::kText);
    tiled.path = c.path;
    int64_t allocations = 0;
    {
      Page loaded(c.width, 300);
      Recorder recorder;
      const int64_t before = faxtest::Ledger().allocations;
      ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
      allocations = faxtest::Ledger().allocations - before;
    }
    // The RowBuffer and one decoder's three blocks at least.
    ASSERT_GE(allocations, 1 + 3);
    for (int32_t n = 1; n <= allocations; ++n) {
      SCOPED_TRACE(n);
      LedgerCheck ledger;
      Page loaded(c.width, 300);
      Recorder recorder;
      const int64_t blocks_before = faxtest::Ledger().live_blocks;
      KernelFailAllocation(n);
      const int32_t result = tiled.Load(loaded, recorder);
      KernelFailAllocation(0);
      EXPECT_EQ(result, FAX_ERR_NO_MEMORY);
      EXPECT_EQ(faxtest::Ledger().live_blocks, blocks_before);
    }
  }
}

// Tiles that hold no data or do not decode end the load as a coding error
// does: result 1, the rows before kept, everything released.
TEST(TileLoader, UnreachableOrDamagedTilesEndThePageAfterTheRowsBefore) {
  struct Case {
    const char* what;
    int32_t format;
    int32_t width, tile_width;
    size_t tile;        // the bad tile's index
    int kind;           // 0: past the end of the file, 2: bytes that are no page, 3: half a tile
    int32_t rows_kept;  // rows delivered before it
  };
  const Case cases[] = {
      {"strip past the end", FAX_G4, 1728, 1728, 2, 0, 80},
      {"damaged strip", FAX_G3_2D, 1728, 1728, 1, 2, 40},
      {"damaged first strip", FAX_G4, 640, 640, 0, 2, 0},
      {"tile past the end", FAX_G4, 1728, 512, 9, 0, 80},
      {"damaged tile", FAX_G4, 1728, 512, 6, 2, 40},
      {"damaged tile", FAX_G3_1D, 1728, 512, 3, 2, 0},
      // Half of the tile's bytes: the rows it decodes before the data ends,
      // which the tiles left and right of it have too, are delivered.
      {"half a tile", FAX_G4, 1728, 512, 5, 3, -1},
      {"half a tile", FAX_G3_1D, 1728, 512, 7, 3, -1},
      {"half a tile", FAX_G3_2D, 1728, 512, 4, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + faxtest::FormatName(c.format) + " " + std::to_string(c.tile_width));
    LedgerCheck ledger;
    TiledPage tiled(c.format, c.width, 120, c.tile_width, 40, Pattern::kText);
    const uint32_t end = static_cast<uint32_t>(tiled.file.Read().size()) - static_cast<uint32_t>(tiled.header);
    if (c.kind == 0) tiled.offsets[c.tile] = end + 1000;
    if (c.kind == 2) {
      // Zero bytes: no valid row in any coding, and then the data ends.
      auto bytes = tiled.file.Read();
      bytes.insert(bytes.end(), 12, 0x00);
      tiled.file.Write(bytes);
      tiled.offsets[c.tile] = end;
    }
    int32_t rows_kept = c.rows_kept;
    if (c.kind == 3) {
      // The first half of the tile's own bytes, then zero bytes.
      auto bytes = tiled.file.Read();
      const size_t from = static_cast<size_t>(tiled.header) + tiled.offsets[c.tile];
      const size_t to = static_cast<size_t>(tiled.header) + tiled.offsets[c.tile + 1];
      std::vector<uint8_t> half(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.begin() + static_cast<std::ptrdiff_t>(from + (to - from) / 2));
      half.insert(half.end(), 12, 0x00);
      bytes.insert(bytes.end(), half.begin(), half.end());
      tiled.file.Write(bytes);
      tiled.offsets[c.tile] = end;
      const int32_t band_start = static_cast<int32_t>(c.tile / static_cast<size_t>(tiled.TilesAcross())) * 40;
      rows_kept = band_start + tiled.RowsAlone(c.tile, 40);
      EXPECT_GT(rows_kept, band_start) << "the half tile decodes some rows";
      EXPECT_LT(rows_kept, band_start + 40) << "and not all";
    }
    for (const uint32_t path : kPaths) {
      SCOPED_TRACE(PathName(path));
      tiled.path = path;
      Page loaded(c.width, 120);
      Recorder recorder;
      const auto open_before = faxtest::Ledger().open_files;
      EXPECT_EQ(tiled.Load(loaded, recorder), FAX_OK);
      EXPECT_EQ(faxtest::Ledger().open_files, open_before);
      EXPECT_EQ(recorder.Rows(), rows_kept);
      // The rows delivered are right.
      for (int32_t y = 0; y < rows_kept; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(loaded.Pixel(x, y), tiled.page.Pixel(x, y)) << x << "," << y;
      FaxLoadStatus status{};
      ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
      EXPECT_NE(status.fault, FAX_FAULT_NONE);
      EXPECT_EQ(status.rows, rows_kept);
      EXPECT_EQ(status.result, FAX_OK);
    }
  }
}

// A tile the loader cannot reach, at an offset from the data offset beyond
// the 32-bit seek or at one the kernel's seek refuses, is no coding error:
// decoding from wherever the file stands would take other data for the
// tile. The load ends with FAX_ERR_SEEK and a fault of its own, as a strip's
// does; the tile rows above it are delivered, nothing of its own tile row,
// and everything is released.
TEST(TileLoader, ATileThatCannotBeReachedEndsTheLoadWithSeek) {
  struct Case {
    const char* what;
    int32_t format;
    int32_t tile_width;
    size_t tile;        // the tile that cannot be reached
    bool refused;       // the kernel refuses its seek; otherwise its offset is beyond any
    int32_t rows_kept;  // rows delivered before it
  };
  const Case cases[] = {
      {"strip beyond any offset", FAX_G3_1D, 1728, 1, false, 40},
      {"tile beyond any offset", FAX_G3_2D, 512, 4, false, 40},
      {"strip refused", FAX_G4, 1728, 2, true, 80},
      {"first strip refused", FAX_G3_2D, 1728, 0, true, 0},
      {"tile refused", FAX_G4, 512, 6, true, 40},
      {"last tile of a row refused", FAX_G3_1D, 512, 3, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + faxtest::FormatName(c.format));
    TiledPage tiled(c.format, 1728, 120, c.tile_width, 40, Pattern::kText);
    if (!c.refused) tiled.offsets[c.tile] = 0xFFFFFFF0u;
    for (const uint32_t path : kPaths) {
      SCOPED_TRACE(PathName(path));
      LedgerCheck ledger;
      tiled.path = path;
      Page loaded(1728, 120);
      Recorder recorder;
      // The loader seeks once per tile, and nothing else seeks.
      if (c.refused) KernelFailSeek(static_cast<int32_t>(c.tile) + 1);
      const int32_t result = tiled.Load(loaded, recorder);
      KernelFailSeek(0);
      EXPECT_EQ(result, FAX_ERR_SEEK);
      EXPECT_EQ(recorder.Rows(), c.rows_kept);
      for (int32_t y = 0; y < c.rows_kept; ++y)
        for (int32_t x = 0; x < 1728; ++x) ASSERT_EQ(loaded.Pixel(x, y), tiled.page.Pixel(x, y)) << x << "," << y;
      FaxLoadStatus status{};
      ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
      EXPECT_EQ(status.result, FAX_ERR_SEEK);
      EXPECT_EQ(status.fault, FAX_FAULT_SEEK);
      EXPECT_FALSE(FaxIsCleanEnd(status.fault));
      EXPECT_EQ(status.rows, c.rows_kept);
    }
  }
}

// Tiled pages of every coding with a few bytes of the file overwritten and
// now and then an offset moved (into the middle of a tile, or past the end
// of the file): the load completes or ends as for a coding error, never
// touches memory outside its buffers (the sanitizer build watches), delivers
// when it assembles exactly the rows every tile across has decoded, and
// gives everything back.
// With FAX_LOAD_BYTE_COUNTS each tile's data ends at its count: the page
// loads as it does without them, and a tile whose count is cut to half its
// bytes ends the page inside its band, though the bytes behind the count
// (the rest of it) are in the file.
TEST(TileLoader, ByteCountsEndEachTileWhereTheySay) {
  for (const int32_t tile_width : {512, 1728}) {
    SCOPED_TRACE(tile_width);
    LedgerCheck ledger;
    TiledPage tiled(FAX_G4, 1728, 120, tile_width, 40, Pattern::kText);
    const uint32_t end = static_cast<uint32_t>(tiled.file.Read().size()) - static_cast<uint32_t>(tiled.header);
    for (size_t i = 0; i < tiled.offsets.size(); ++i)
      tiled.byte_counts.push_back((i + 1 < tiled.offsets.size() ? tiled.offsets[i + 1] : end) - tiled.offsets[i]);
    {
      Page loaded(1728, 120);
      Recorder recorder;
      ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
      EXPECT_EQ(faxtest::Difference(tiled.page, loaded), "");
      FaxLoadStatus status{};
      ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
      EXPECT_EQ(status.fault, FAX_FAULT_NONE);
    }
    // The first tile of the second band.
    const size_t cut = static_cast<size_t>(tiled.TilesAcross());
    tiled.byte_counts[cut] /= 2;
    Page loaded(1728, 120);
    Recorder recorder;
    ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    EXPECT_GE(recorder.Rows(), 40);
    EXPECT_LT(recorder.Rows(), 80);
    for (int32_t y = 0; y < recorder.Rows(); ++y)
      for (int32_t x = 0; x < 1728; ++x) ASSERT_EQ(loaded.Pixel(x, y), tiled.page.Pixel(x, y)) << x << "," << y;
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_NE(status.fault, FAX_FAULT_NONE);
    EXPECT_EQ(status.rows, recorder.Rows());
  }
}

TEST(TileLoader, DamagedTiledPagesEndCleanly) {
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const Pattern patterns[] = {Pattern::kText, Pattern::kNoise, Pattern::kBands, Pattern::kEveryPixel};
  int cut_short = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int32_t format = round % 3 == 0 ? FAX_G3_1D : round % 3 == 1 ? FAX_G3_2D : FAX_G4;
    const int32_t width = 1 + static_cast<int32_t>(next() % 700);
    const int32_t height = 1 + static_cast<int32_t>(next() % 90);
    const int32_t tile_width = 1 + static_cast<int32_t>(next() % 300);
    const int32_t tile_height = 1 + static_cast<int32_t>(next() % 40);
    TiledPage tiled(format, width, height, tile_width, tile_height, patterns[next() % 4]);
    auto bytes = tiled.file.Read();
    for (uint32_t k = next() % 4; k > 0; --k)
      bytes[static_cast<size_t>(tiled.header) + next() % (bytes.size() - static_cast<size_t>(tiled.header))] =
          static_cast<uint8_t>(next());
    tiled.file.Write(bytes);
    if (next() % 3 == 0) tiled.offsets[next() % tiled.offsets.size()] = next() % static_cast<uint32_t>(bytes.size() + 100);

    LedgerCheck ledger;
    Page loaded(width, height);
    Recorder recorder;
    const auto open_before = faxtest::Ledger().open_files;
    EXPECT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    EXPECT_EQ(faxtest::Ledger().open_files, open_before);
    {
      // The run store sees the same damage and gives the same batches.
      tiled.path = FAX_LOAD_TILE_RUN_STORE;
      Page stored(width, height);
      Recorder from_store;
      EXPECT_EQ(tiled.Load(stored, from_store), FAX_OK);
      tiled.path = 0;
      EXPECT_EQ(BatchesText(from_store), BatchesText(recorder));
      EXPECT_EQ(faxtest::Difference(loaded, stored), "");
    }
    const int32_t rows = recorder.Rows();
    EXPECT_LE(rows, height);
    cut_short += rows < height;
    const bool assembled = tiled.TilesAcross() > 1;
    if (assembled) {
      EXPECT_EQ(rows, tiled.RowsExpected());
    }
    const auto row_width = static_cast<uint32_t>(assembled ? width : tile_width);
    for (const auto& b : recorder.batches) {
      EXPECT_LE(b.words, fax::kRowBufferWords);
      for (const uint32_t w : b.row_widths) EXPECT_EQ(w, row_width);
    }
  }
  EXPECT_GT(cut_short, 0) << "no damage ever ended a page early";
}

// Arguments the loader cannot work with are refused before anything is
// obtained or the bitmap is touched.
TEST(TileLoader, RefusesWhatItCannotLoadBeforeObtainingAnything) {
  const uint32_t offsets[4] = {0, 0, 0, 0};
  struct Case {
    const char* what;
    int32_t bits_per_pixel;
    int32_t page_width;
    uint32_t tile_width, tile_height;
    bool offsets, layout;
    int32_t result;
  };
  const Case cases[] = {
      {"4 bits per pixel", 4, 64, 32, 8, true, true, FAX_ERR_BITS_PER_PIXEL},
      {"8 bits per pixel", 8, 64, 32, 8, true, true, FAX_ERR_BITS_PER_PIXEL},
      {"page width 0", 1, 0, 32, 8, true, true, FAX_ERR_WIDTH},
      {"page width 32766", 1, 32766, 32768, 8, true, true, FAX_ERR_WIDTH},
      {"tile width 0", 1, 64, 0, 8, true, true, FAX_ERR_WIDTH},
      {"tile width 32766", 1, 64, 32766, 8, true, true, FAX_ERR_WIDTH},
      {"tile height 0", 1, 64, 32, 0, true, true, FAX_ERR_WIDTH},
      {"no offsets", 1, 64, 32, 8, false, true, FAX_ERR_WIDTH},
      {"no layout", 1, 64, 32, 8, true, false, FAX_ERR_WIDTH},
  };
  TempFile file({0xFF, 0xFF, 0xFF, 0xFF}, ".g4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LedgerCheck ledger;
    Page target(c.page_width, 16, 1, c.page_width > 0);
    const KernelBitmap record_before = *target.get();
    const FaxLoadInfo info{FAX_G4, 32, 16, 0, 200, 200, 0, FAX_LOAD_VIEW_0};
    const FaxTileLayout layout{c.tile_width, c.tile_height, c.offsets ? offsets : nullptr};
    FaxLoadProgress progress{};
    progress.total_rows = 16;
    Recorder recorder;
    faxtest::KernelFile in(file.path());
    const auto before = faxtest::Ledger();
    EXPECT_EQ(Qo_LoadTiledFax(nullptr, in.get(), &info, c.layout ? &layout : nullptr, &progress, target.get(),
                              Recorder::Callback, c.bits_per_pixel, &recorder),
              c.result);
    const auto after = faxtest::Ledger();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.live_palettes, before.live_palettes);
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_EQ(std::memcmp(&record_before, target.get(), sizeof record_before), 0);
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.result, c.result);
    EXPECT_EQ(status.rows, 0);
  }
}

TEST(TileLoader, ACallbackResultOtherThanOneEndsTheLoad) {
  struct Case {
    int32_t width, tile_width;
    int32_t stop_at, stop_result;
  };
  for (const Case& c : {Case{1728, 512, 0, 0}, Case{1728, 512, 9, -77}, Case{640, 640, 0, 0}, Case{640, 640, 2, 5}}) {
    SCOPED_TRACE(std::to_string(c.width) + " stop at " + std::to_string(c.stop_at));
    LedgerCheck ledger;
    TiledPage tiled(FAX_G4, c.width, 300, c.tile_width, 40, Pattern::kText);
    Page loaded(c.width, 300);
    Recorder recorder;
    recorder.stop_at = c.stop_at;
    recorder.stop_result = c.stop_result;
    EXPECT_EQ(tiled.Load(loaded, recorder), c.stop_result);
    EXPECT_EQ(recorder.batches.size(), static_cast<size_t>(c.stop_at + 1));
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.result, c.stop_result);
    EXPECT_EQ(status.rows, recorder.Rows());
  }
}

// Resolutions, view perspective and palette come from the FaxLoadInfo; the
// palette the bitmap held before is released, not leaked.
TEST(TileLoader, SetsUpThePageAndReplacesItsPalette) {
  struct Case {
    uint32_t flags;
    int32_t perspective;
    bool swapped;
  };
  const Case cases[] = {
      {FAX_LOAD_VIEW_0, 0, false},
      {FAX_LOAD_VIEW_0 | FAX_LOAD_VIEW_4 | FAX_LOAD_BLACK_IS_ZERO, 0, true},
      {FAX_LOAD_VIEW_4 | FAX_LOAD_VIEW_8, 4, false},
      {FAX_LOAD_VIEW_8 | FAX_LOAD_BLACK_IS_ZERO, 8, true},
      {0, 2, false},
      {FAX_LOAD_BLACK_IS_ZERO, 2, true},
  };
  TiledPage tiled(FAX_G4, 1000, 60, 400, 32, Pattern::kNoise);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    LedgerCheck ledger;
    Page loaded(1000, 60);
    const uint8_t grey[8] = {128, 128, 128, 0, 64, 64, 64, 0};
    loaded.get()->palette = KernelCreatePalette(grey, &loaded.get()->palette_colours);
    const auto palettes_before = faxtest::Ledger().live_palettes;
    Recorder recorder;
    ASSERT_EQ(tiled.Load(loaded, recorder, -1, c.flags), FAX_OK);
    EXPECT_EQ(faxtest::Ledger().live_palettes, palettes_before);
    EXPECT_EQ(loaded.get()->x_resolution, 200);
    EXPECT_EQ(loaded.get()->y_resolution, 100);
    EXPECT_EQ(loaded.get()->view_perspective, c.perspective);
    uint8_t colours[8];
    ASSERT_EQ(KernelPaletteColours(loaded.get()->palette, colours), 1);
    const uint8_t first = c.swapped ? 0 : 255;
    EXPECT_EQ(std::vector<uint8_t>(colours, colours + 8),
              (std::vector<uint8_t>{first, first, first, 0, static_cast<uint8_t>(255 - first),
                                    static_cast<uint8_t>(255 - first), static_cast<uint8_t>(255 - first), 0}));
    // Perspective 2 stores the page bottom-up.
    const bool bottom_up = c.perspective == 2;
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 1000; x += 7)
        ASSERT_EQ(loaded.Pixel(x, bottom_up ? 59 - y : y), tiled.page.Pixel(x, y)) << x << "," << y;
  }
}

int32_t AlwaysBusy(void*) { return 1; }

TEST(TileLoader, PollsTheKernelAfterEveryTileRow) {
  LedgerCheck ledger;
  TiledPage tiled(FAX_G3_1D, 1728, 300, 512, 128, Pattern::kText);  // 3 tile rows
  {
    Page loaded(1728, 300);
    Recorder recorder;
    const int64_t before = KernelPollCount();
    ASSERT_EQ(tiled.Load(loaded, recorder), FAX_OK);
    EXPECT_EQ(KernelPollCount() - before, 3);
  }
  {
    // A kernel that always has work is asked at most 2301 times per tile row.
    Page loaded(1728, 300);
    Recorder recorder;
    KernelSetPollHook(AlwaysBusy, nullptr);
    const int64_t before = KernelPollCount();
    const int32_t result = tiled.Load(loaded, recorder);
    KernelSetPollHook(nullptr, nullptr);
    EXPECT_EQ(result, FAX_OK);
    EXPECT_EQ(KernelPollCount() - before, 3 * 2301);
  }
}

TEST(TileLoader, APageWithoutRowsReadsNoTile) {
  LedgerCheck ledger;
  TempFile file({}, ".tiles");
  const uint32_t offsets[1] = {0xFFFFFFF0u};
  for (const int32_t tile_width : {16, 64}) {
    Page target(64, 0);
    const FaxLoadInfo info{FAX_G4, tile_width, 0, 0, 1, 1, 0, FAX_LOAD_VIEW_0};
    const FaxTileLayout layout{static_cast<uint32_t>(tile_width), 16, offsets};
    Recorder recorder;
    faxtest::KernelFile in(file.path());
    EXPECT_EQ(Qo_LoadTiledFax(nullptr, in.get(), &info, &layout, nullptr, target.get(), Recorder::Callback, 1,
                              &recorder),
              FAX_OK);
    EXPECT_TRUE(recorder.batches.empty());
  }
}

// The corpus's tiled and multi-strip streams: every segment a stream of its
// own, loaded as one page through the tile loader, against the expected image.
struct CorpusSegment {
  uint32_t offset;
  int32_t x0, y0, coded_width, coded_rows;
};

std::vector<std::map<std::string, std::string>> ReadTsv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string field;
    while (std::getline(ss, field, '\t')) out.push_back(field);
    return out;
  };
  if (!std::getline(in, line)) return rows;
  header = split(line);
  while (std::getline(in, line)) {
    const auto fields = split(line);
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(TileLoaderCorpus, TiledAndStripedStreamsMatchTheirImages) {
  const std::string dir = FAXCODEC_CORPUS_DIR;
  const auto manifest = ReadTsv(dir + "/MANIFEST.tsv");
  const auto segment_rows = ReadTsv(dir + "/SEGMENTS.tsv");
  if (!faxtest::CorpusAtHand(dir, "the tiled and striped corpus streams")) GTEST_SKIP();
  ASSERT_FALSE(manifest.empty()) << dir << "/MANIFEST.tsv lists no case";
  std::map<std::string, std::vector<CorpusSegment>> segments;
  for (const auto& r : segment_rows)
    segments[r.at("name")].push_back({static_cast<uint32_t>(std::stoul(r.at("offset_in_stream_file"))),
                                      std::stoi(r.at("x0")), std::stoi(r.at("y0")), std::stoi(r.at("coded_width")),
                                      std::stoi(r.at("coded_rows"))});
  int loaded_cases = 0;
  for (const auto& m : manifest) {
    const std::string& name = m.at("name");
    const std::string& coding = m.at("coding");
    const auto& segs = segments[name];
    if (segs.size() < 2 || coding == "mh-rle" || m.at("status") == "single") continue;
    const int32_t width = std::stoi(m.at("width"));
    const int32_t height = std::stoi(m.at("height"));
    // A regular grid: equal tiles, row-major, the last of each column and row
    // possibly reaching past the page.
    const int32_t tile_width = segs[0].coded_width;
    const int32_t tile_height = segs[0].coded_rows;
    const int32_t across = (width + tile_width - 1) / tile_width;
    bool grid = static_cast<int64_t>(across) * ((height + tile_height - 1) / tile_height) ==
                static_cast<int64_t>(segs.size());
    std::vector<uint32_t> offsets;
    for (size_t i = 0; grid && i < segs.size(); ++i) {
      const auto& s = segs[i];
      const int32_t col = static_cast<int32_t>(i) % across;
      const int32_t row = static_cast<int32_t>(i) / across;
      grid = s.coded_width == tile_width && s.x0 == col * tile_width && s.y0 == row * tile_height &&
             (s.coded_rows == tile_height || (s.y0 + s.coded_rows == height && s.coded_rows < tile_height));
      offsets.push_back(s.offset);
    }
    if (!grid) continue;
    SCOPED_TRACE(name);
    ++loaded_cases;

    const std::optional<faxtest::Page> expected = faxtest::ReadPbm(dir + "/" + m.at("expected_pbm"));
    ASSERT_TRUE(expected) << m.at("expected_pbm");
    ASSERT_EQ(expected->width, width);
    ASSERT_EQ(expected->height, height);

    LedgerCheck ledger;
    const int32_t format = coding == "g4" ? FAX_G4 : coding == "g3-2d" ? FAX_G3_2D : FAX_G3_1D;
    const uint32_t flags = static_cast<uint32_t>(FAX_LOAD_VIEW_0) |
                          (m.at("fill_order") == "lsb" ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u);
    const FaxLoadInfo info{format, tile_width, height, 0, 0, 0, 0, flags};
    const FaxTileLayout layout{static_cast<uint32_t>(tile_width), static_cast<uint32_t>(tile_height), offsets.data()};
    FaxLoadProgress progress{};
    progress.total_rows = height;
    Page loaded(width, height);
    Recorder recorder;
    faxtest::KernelFile in(dir + "/" + m.at("stream_file"));
    ASSERT_GE(in.get(), 0);
    EXPECT_EQ(Qo_LoadTiledFax(nullptr, in.get(), &info, &layout, &progress, loaded.get(), Recorder::Callback, 1,
                              &recorder),
              FAX_OK);
    EXPECT_EQ(recorder.Rows(), height);
    const size_t row_bytes = static_cast<size_t>((width + 7) / 8);
    int32_t bad_rows = 0, first_bad = -1;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* got = loaded.get()->bits + static_cast<size_t>(y) * static_cast<size_t>(loaded.get()->bytes_per_line);
      const uint8_t* want = expected->Row(y);
      bool same = std::memcmp(got, want, row_bytes - 1) == 0;
      const auto last_mask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
      same = same && ((got[row_bytes - 1] ^ want[row_bytes - 1]) & last_mask) == 0;
      if (!same && bad_rows++ == 0) first_bad = y;
    }
    EXPECT_EQ(bad_rows, 0) << "first differing row " << first_bad;
  }
  EXPECT_GT(loaded_cases, 0) << "no tiled or multi-strip case found in the corpus";
}

}  // namespace
