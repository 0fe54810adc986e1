// SPDX-License-Identifier: MIT
// Our kernel layer: files, the memory ledger and its fault switch, palettes,
// bitmaps, and the RunRow conversions that every load and save goes through.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/run_row.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "test_support.h"

namespace {

using faxtest::TempFile;

TEST(KernelFile, LoadFlagsOpenReadOnlyAndReadReturnsWhatIsStored) {
  TempFile f({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const int32_t h = KernelFileOpen(f.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  // Zero counts as a good handle; only a negative value means the open failed.
  ASSERT_GE(h, 0);
  uint8_t buf[16] = {};
  EXPECT_EQ(KernelFileRead(h, buf, 4), 4);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 4);
  // The offset counts from the start of the file, not from where the first read stopped. Position
  // 7 therefore holds the value 8, and three bytes remain for the 16-byte request below.
  EXPECT_EQ(KernelFileSeek(h, 7, 0), 7);
  EXPECT_EQ(KernelFileRead(h, buf, 16), 3);  // only what is left
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(KernelFileRead(h, buf, 16), 0);  // at the end
  // Read only: a write stores nothing.
  EXPECT_LT(KernelFileWrite(h, buf, 2), 0);
  KernelFileClose(h);
}

TEST(KernelFile, SaveFlagsCreateTruncateAndWrite) {
  // Eight old bytes against three new ones: without truncation on open, five 9s would still follow
  // CC in the final comparison.
  TempFile f({9, 9, 9, 9, 9, 9, 9, 9});
  const int32_t h = KernelFileOpen(f.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  ASSERT_GE(h, 0);
  const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  EXPECT_EQ(KernelFileWrite(h, data, 3), 3);
  // Read and write: seek back and read what was written.
  EXPECT_EQ(KernelFileSeek(h, 0, 0), 0);
  uint8_t back[8] = {};
  // Asking for 8 and getting 3 also shows the file's length through the same handle, before it is
  // closed.
  EXPECT_EQ(KernelFileRead(h, back, 8), 3);
  EXPECT_EQ(back[2], 0xCC);
  KernelFileClose(h);
  EXPECT_EQ(f.Read(), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));  // truncated first

  // Creating a new file works, and it is readable afterwards.
  const std::string fresh = f.path() + ".new";
  const int32_t h2 = KernelFileOpen(fresh.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  ASSERT_GE(h2, 0);
  KernelFileClose(h2);
  const int32_t h3 = KernelFileOpen(fresh.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  EXPECT_GE(h3, 0);
  KernelFileClose(h3);
  // The .new file was created here by path and not through a TempFile, so the test has to delete
  // it itself.
  std::remove(fresh.c_str());
}

TEST(KernelFile, OpenFailuresGiveNegativeHandles) {
  EXPECT_LT(KernelFileOpen("/nonexistent-dir/x.g4", KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE), 0);
  EXPECT_LT(KernelFileOpen("/nonexistent-dir/x.g4", KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE), 0);
  EXPECT_LT(KernelFileOpen(nullptr, KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE), 0);
  // A refused open must not be counted, or every later comparison of open files would be off by
  // one.
  const auto before = faxtest::Ledger().open_files;
  EXPECT_LT(KernelFileOpen("/", KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE), 0);  // a folder
  EXPECT_EQ(faxtest::Ledger().open_files, before);
}

TEST(KernelFile, FaultSwitchesFailTheChosenReadSeekAndWrites) {
  TempFile f({1, 2, 3, 4});
  faxtest::KernelFile in(f.path());
  uint8_t buf[4];
  KernelFailRead(2);
  EXPECT_EQ(KernelFileRead(in.get(), buf, 1), 1);
  EXPECT_EQ(KernelFileRead(in.get(), buf, 1), -1);
  EXPECT_EQ(KernelFileRead(in.get(), buf, 1), 1);  // one failure only

  // The refused seek leaves the file where it was.
  KernelFailSeek(2);
  EXPECT_EQ(KernelFileSeek(in.get(), 0, 0), 0);
  EXPECT_EQ(KernelFileSeek(in.get(), 3, 0), -1);
  EXPECT_EQ(KernelFileRead(in.get(), buf, 1), 1);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(KernelFileSeek(in.get(), 3, 0), 3);  // one failure only

  // The write that reaches the limit stores what is left of it and fails,
  // as every write after it does: a caller that looks only at the sign
  // still sees the stream cut off.
  TempFile g;
  {
    faxtest::KernelFile out(g.path(), true);
    KernelLimitWrites(5);
    EXPECT_EQ(KernelFileWrite(out.get(), "abcd", 4), 4);
    EXPECT_EQ(KernelFileWrite(out.get(), "efgh", 4), -1);
    EXPECT_EQ(KernelFileWrite(out.get(), "ijkl", 4), -1);
    KernelLimitWrites(-1);
    EXPECT_EQ(KernelFileWrite(out.get(), "mn", 2), 2);
  }
  EXPECT_EQ(g.Read(), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'm', 'n'}));
}

// A chosen write result stands in for a kernel whose write returns a success
// flag rather than the count: the bytes are stored all the same, except for
// a negative result, which stores none.
TEST(KernelFile, AChosenWriteResultStandsInForTheCount) {
  struct Case {
    int32_t result;
    bool stored;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{77, true}, Case{-1, false}, Case{-5, false}}) {
    SCOPED_TRACE(c.result);
    TempFile g;
    {
      faxtest::KernelFile out(g.path(), true);
      KernelSetWriteResult(c.result);
      const int32_t got = KernelFileWrite(out.get(), "abc", 3);
      KernelSetWriteResult(KERNEL_WRITE_RESULT_OWN);
      EXPECT_EQ(got, c.result);
      EXPECT_EQ(KernelFileWrite(out.get(), "d", 1), 1);
    }
    EXPECT_EQ(g.Read(), c.stored ? (std::vector<uint8_t>{'a', 'b', 'c', 'd'}) : (std::vector<uint8_t>{'d'}));
  }
}

TEST(KernelMemory, LedgerCountsLiveBlocksAndBytes) {
  // The ledger is shared by the whole process, so the test compares differences from this snapshot
  // and never absolute counts.
  const KernelLedger start = faxtest::Ledger();
  void* a = KernelAlloc(100);
  void* b = KernelAlloc(28);
  ASSERT_TRUE(a && b);
  KernelLedger now = faxtest::Ledger();
  EXPECT_EQ(now.live_blocks - start.live_blocks, 2);
  EXPECT_EQ(now.live_bytes - start.live_bytes, 128);
  EXPECT_EQ(now.allocations - start.allocations, 2);
  KernelFree(a);
  KernelFree(b);
  // Freeing null must leave the ledger alone; if it were counted, live_blocks would end one below
  // the start.
  KernelFree(nullptr);
  now = faxtest::Ledger();
  EXPECT_EQ(now.live_blocks, start.live_blocks);
  EXPECT_EQ(now.live_bytes, start.live_bytes);
}

// The peak is the most that was live at once since the reset, not a sum of
// what was taken.
TEST(KernelMemory, LedgerPeakIsTheMostLiveAtOnceSinceTheReset) {
  // The reset brings the peak down to what is live now, not to zero, so the peak can never read
  // lower than the live bytes.
  KernelResetLedgerPeak();
  const KernelLedger start = faxtest::Ledger();
  EXPECT_EQ(start.peak_live_bytes, start.live_bytes);
  void* a = KernelAlloc(300);
  void* b = KernelAlloc(200);
  KernelFree(a);
  // Live bytes go 300, 500, then 200 after the first free, and 450 here. The peak stays at 500,
  // where a running sum would give 750.
  void* c = KernelAlloc(250);
  KernelLedger now = faxtest::Ledger();
  EXPECT_EQ(now.peak_live_bytes - start.live_bytes, 500);
  KernelFree(b);
  KernelFree(c);
  KernelResetLedgerPeak();
  now = faxtest::Ledger();
  EXPECT_EQ(now.peak_live_bytes, start.live_bytes);
}

TEST(KernelMemory, FaultSwitchFailsTheNthAllocationOnly) {
  faxtest::LedgerCheck check;
  // The switch fires once: p3 is null, and p4 shows that it has disarmed itself. Only the three
  // blocks obtained are freed below.
  KernelFailAllocation(3);
  void* p1 = KernelAlloc(8);
  void* p2 = KernelAlloc(8);
  void* p3 = KernelAlloc(8);
  void* p4 = KernelAlloc(8);
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);
  KernelFree(p1);
  KernelFree(p2);
  KernelFree(p4);
  // Armed for the very next allocation, then cancelled by 0, so p5 is the one that would have
  // failed.
  KernelFailAllocation(1);
  KernelFailAllocation(0);  // turned off again before it fires
  void* p5 = KernelAlloc(8);
  EXPECT_NE(p5, nullptr);
  KernelFree(p5);
}

TEST(KernelPalette, HoldsTheColoursAndIsReleasedByDeleteObject) {
  faxtest::LedgerCheck check;
  // Two entries of four bytes each, red, green, blue or their mirror being equal here: white for
  // pixel value 0, black for pixel value 1.
  const uint8_t table[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  int32_t colours = 0;
  KernelPalette p = KernelCreatePalette(table, &colours);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(colours, 2);
  uint8_t back[8];
  ASSERT_EQ(KernelPaletteColours(p, back), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(table, table + 8));
  EXPECT_EQ(DeleteObject(p), 1);
}

TEST(KernelEvents, PollFindsNoWorkUnlessAHookSaysSo) {
  EXPECT_EQ(KernelPollEvents(0), 0);
  int calls = 0;
  // The hook counts its calls through the context pointer and reports work while the count is
  // below 3, so the polls give 1, 1, 0.
  KernelSetPollHook([](void* c) -> int32_t { return ++*static_cast<int*>(c) < 3 ? 1 : 0; }, &calls);
  EXPECT_EQ(KernelPollEvents(0), 1);
  EXPECT_EQ(KernelPollEvents(0), 1);
  EXPECT_EQ(KernelPollEvents(0), 0);
  // The hook holds the address of the local counter, so it must be removed before the test
  // returns; a later poll would otherwise write to a dead stack slot.
  KernelSetPollHook(nullptr, nullptr);
  // Exactly three: each poll runs the hook once, and the poll made before it was installed is not
  // counted.
  EXPECT_EQ(calls, 3);
}

TEST(KernelBitmap, InitAllocAndFreeFollowTheRecord) {
  faxtest::LedgerCheck check;
  KernelBitmap bmp;
  KernelInitBitmap(&bmp, 1728, 10, 1);
  EXPECT_EQ(bmp.width, 1728);
  EXPECT_EQ(bmp.height, 10);
  EXPECT_EQ(bmp.bits_per_pixel, 1);
  // 1728 pixels take 216 bytes, already a multiple of 4. The 9-pixel bitmap further down needs 2
  // bytes and gets 4, which shows the rounding.
  EXPECT_EQ(bmp.bytes_per_line, 216);
  EXPECT_EQ(bmp.flags & KERNEL_BITMAP_ALLOCATED, 0);
  ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  EXPECT_NE(bmp.flags & KERNEL_BITMAP_ALLOCATED, 0);
  EXPECT_EQ(KernelBitmapRow(&bmp, 9)[215], 0);  // white
  EXPECT_EQ(KernelBitmapRow(&bmp, 10), nullptr);
  KernelPrepareBitmap(&bmp);
  KernelUnprepareBitmap(&bmp);
  KernelFreeBitmap(&bmp);
  EXPECT_EQ(bmp.flags & KERNEL_BITMAP_ALLOCATED, 0);

  KernelInitBitmap(&bmp, 9, 1, 1);
  EXPECT_EQ(bmp.bytes_per_line, 4);
  KernelFailAllocation(1);
  EXPECT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), -1);
  // After a failed allocation the flag stays clear, so the record does not claim pixel storage and
  // there is nothing to free.
  EXPECT_EQ(bmp.flags & KERNEL_BITMAP_ALLOCATED, 0);
}

TEST(KernelBitmap, BottomUpPerspectiveMapsPageRowsFromTheEnd) {
  KernelBitmap bmp;
  // The mapping needs only the record's height and perspective, so no pixels are allocated.
  // Bottom-up, page row r is memory row height - 1 - r: with 5 rows, 0 gives 4 and 4 gives 0.
  KernelInitBitmap(&bmp, 8, 5, 1);
  EXPECT_EQ(KernelPageRow(&bmp, 0), 0);
  bmp.view_perspective = KERNEL_VIEW_BOTTOM_UP;
  EXPECT_EQ(KernelPageRow(&bmp, 0), 4);
  EXPECT_EQ(KernelPageRow(&bmp, 4), 0);
  EXPECT_EQ(KernelPageRow(&bmp, 5), -1);
}

// Reference painting: one pixel at a time.
std::vector<uint8_t> PaintSlowly(const std::vector<uint16_t>& runs, uint32_t width) {
  std::vector<uint8_t> row((width + 7) / 8, 0);
  uint32_t x = 0;
  bool black = false;
  for (uint16_t r : runs) {
    for (uint32_t i = 0; i < r && x < width; ++i, ++x)
      if (black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // The colour flips after every run, even an empty one, so runs {0, 5} paint black from the
    // first pixel, while {3, 5} give 0x1F.
    black = !black;
  }
  return row;
}

std::vector<uint16_t> RunRowOf(const std::vector<uint16_t>& runs) {
  // Two header words carry the run count and the runs follow, so {3, 50} becomes a RunRow of four
  // words.
  std::vector<uint16_t> rr(runs.size() + 2);
  fax::SetRunCount(rr.data(), static_cast<uint32_t>(runs.size()));
  std::copy(runs.begin(), runs.end(), rr.begin() + 2);
  return rr;
}

// Runs that start at every bit offset of a byte, with lengths 0 to 20 and
// long stretches, at the widths that matter: below a byte, a byte, just past
// it, a fax line, and over 32000.
TEST(KernelRunRows, PutAndGetRoundTripAtEveryBitOffset) {
  faxtest::LedgerCheck check;
  std::mt19937 rng(7);
  for (uint32_t width : {1u, 7u, 8u, 9u, 1728u, 32001u}) {
    for (int pattern = 0; pattern < 40; ++pattern) {
      std::vector<uint16_t> runs;
      uint32_t sum = 0;
      const uint32_t max_run = pattern < 20 ? 20 : (pattern < 30 ? 300 : 5000);
      bool first = true;
      while (sum < width) {
        // Only the first run may be empty, which is how a row that starts black is written. Later
        // runs are at least 1, so neighbouring runs really differ in colour.
        uint32_t r = std::uniform_int_distribution<uint32_t>(first ? 0 : 1, max_run)(rng);
        if (pattern % 8 == 0 && first) r = pattern / 8;  // first run at bit offsets 0..4
        first = false;
        // Cutting the last run makes the sum equal the width exactly, which also ends the loop.
        r = std::min(r, width - sum);
        runs.push_back(static_cast<uint16_t>(r));
        sum += r;
      }
      KernelBitmap bmp;
      KernelInitBitmap(&bmp, static_cast<int32_t>(width), 2, 1);
      ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
      // With every bit set beforehand, a put that drew the black runs but skipped the white ones
      // would fail the pixel check.
      std::memset(KernelBitmapRow(&bmp, 0), 0xFF, static_cast<size_t>(bmp.bytes_per_line));  // stale content
      const auto rr = RunRowOf(runs);
      KernelPutRunRow(&bmp, nullptr, rr.data(), 0, 0, static_cast<int32_t>(width));
      const auto expect = PaintSlowly(runs, width);
      const uint8_t* got = KernelBitmapRow(&bmp, 0);
      // Pixels are compared one by one up to the width, so the padding is left out: at width 9
      // only 9 of the row's 32 bits count.
      for (uint32_t x = 0; x < width; ++x)
        ASSERT_EQ((got[x / 8] >> (7 - x % 8)) & 1, (expect[x / 8] >> (7 - x % 8)) & 1)
            << "width " << width << " pattern " << pattern << " x " << x;
      // Back to runs: the same runs, with zero-length runs after the first merged away.
      std::vector<uint16_t> buffer(fax::kRowBufferWords);
      KernelGetRunRows(&bmp, nullptr, buffer.data(), 0, 1);
      std::vector<uint16_t> canonical;
      for (size_t i = 0; i < runs.size(); ++i) {
        // An empty run between two of the same colour joins them: {5, 0, 3} becomes {8}. At index
        // 0 it is kept, because it says that the row starts black.
        if (i > 0 && runs[i] == 0) {
          if (i + 1 < runs.size()) canonical.back() = static_cast<uint16_t>(canonical.back() + runs[++i]);
          continue;
        }
        canonical.push_back(runs[i]);
      }
      const uint32_t n = fax::RunCount(buffer.data());
      EXPECT_EQ(std::vector<uint16_t>(buffer.begin() + 2, buffer.begin() + 2 + n), canonical)
          << "width " << width << " pattern " << pattern;
      KernelFreeBitmap(&bmp);
    }
  }
}

TEST(KernelRunRows, PutPaintsASegmentAndLeavesTheRestOfTheRow) {
  faxtest::LedgerCheck check;
  KernelBitmap bmp;
  KernelInitBitmap(&bmp, 24, 1, 1);
  ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  uint8_t* row = KernelBitmapRow(&bmp, 0);
  row[0] = 0xFF;
  row[2] = 0xFF;
  // Columns 8..15: 3 white, 5 black. A RunRow longer than the segment is cut.
  const auto rr = RunRowOf({3, 50});
  int64_t puts_before = 0, gets_before = 0;
  KernelRunRowCalls(&puts_before, &gets_before);
  KernelPutRunRow(&bmp, nullptr, rr.data(), 0, 8, 8);
  // Each call is counted, whatever it does.
  int64_t puts = 0, gets = 0;
  KernelRunRowCalls(&puts, &gets);
  EXPECT_EQ(puts - puts_before, 1);
  EXPECT_EQ(gets - gets_before, 0);
  EXPECT_EQ(row[0], 0xFF);
  EXPECT_EQ(row[1], 0x1F);
  EXPECT_EQ(row[2], 0xFF);
  // A short RunRow leaves the rest of the segment white; a segment past the
  // bitmap's width is cut to it.
  const auto shorter = RunRowOf({0, 2});
  KernelPutRunRow(&bmp, nullptr, shorter.data(), 0, 16, 100);
  EXPECT_EQ(row[2], 0xC0);
  KernelFreeBitmap(&bmp);
}

TEST(KernelRunRows, GetStopsBeforeARowThatWouldOverflowTheRowBuffer) {
  faxtest::LedgerCheck check;
  // Rows that change colour at every pixel take width + 2 words each.
  const int width = 1000;
  KernelBitmap bmp;
  KernelInitBitmap(&bmp, width, 40, 1);
  ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  for (int r = 0; r < 40; ++r) std::memset(KernelBitmapRow(&bmp, r), 0x55, static_cast<size_t>(bmp.bytes_per_line));
  std::vector<uint16_t> buffer(fax::kRowBufferWords + 16, 0xABCD);
  int64_t gets_before = 0;
  KernelRunRowCalls(nullptr, &gets_before);
  KernelGetRunRows(&bmp, nullptr, buffer.data(), 0, 40);
  int64_t gets = 0;
  KernelRunRowCalls(nullptr, &gets);
  EXPECT_EQ(gets - gets_before, 1);
  // 32 rows of 1002 words fit in 32768, the 33rd does not.
  const uint16_t* rr = buffer.data();
  for (int r = 0; r < 32; ++r) {
    ASSERT_EQ(fax::RunCount(rr), 1000u) << r;
    rr = fax::NextRunRow(rr);
  }
  for (size_t i = fax::kRowBufferWords; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xABCD);
  KernelFreeBitmap(&bmp);
}

TEST(KernelRowCallbacks, RowsToBitmapPlacesPageRowsByPerspective) {
  faxtest::LedgerCheck check;
  KernelBitmap bmp;
  KernelInitBitmap(&bmp, 16, 3, 1);
  ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  bmp.view_perspective = KERNEL_VIEW_BOTTOM_UP;
  std::vector<uint16_t> batch;
  // The RunRows lie back to back in the batch, with no gap between them. The first is all black,
  // the second half white and half black, so swapped rows would be noticed.
  for (auto runs : {std::vector<uint16_t>{0, 16}, std::vector<uint16_t>{8, 8}}) {
    auto rr = RunRowOf(runs);
    batch.insert(batch.end(), rr.begin(), rr.end());
  }
  // Page rows 1 and 2: memory rows 1 and 0. A third row past the height is dropped.
  EXPECT_EQ(KernelRowsToBitmap(nullptr, &bmp, batch.data(), 0x13, 1, 2, nullptr), 1);
  EXPECT_EQ(KernelBitmapRow(&bmp, 1)[0], 0xFF);
  EXPECT_EQ(KernelBitmapRow(&bmp, 0)[0], 0x00);
  EXPECT_EQ(KernelBitmapRow(&bmp, 0)[1], 0xFF);
  // Memory row 2 is page row 0, which the batch does not cover, so it keeps the white it was
  // allocated with.
  EXPECT_EQ(KernelBitmapRow(&bmp, 2)[0], 0x00);
  KernelFreeBitmap(&bmp);
}

TEST(KernelRowCallbacks, RowAccessAsksForInversionOnlyUnderAnInvertedPalette) {
  faxtest::LedgerCheck check;
  KernelBitmap bmp;
  KernelInitBitmap(&bmp, 12, 2, 1);
  ASSERT_EQ(KernelAllocBitmap(&bmp, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  // The pattern sits in row 1 only, and its inverse is 0x5A, so reading the wrong row or inverted
  // bits would both be seen.
  KernelBitmapRow(&bmp, 1)[0] = 0xA5;
  FaxRowInfo* info;
  uint8_t* row;
  FaxRowAccess* access;
  uintptr_t a = 0;
  ASSERT_EQ(KernelRowAccessBegin(&bmp, &info, 1, &a, &row, 1, 0, 0, &access), 1);
  EXPECT_EQ(info->width, 12);
  EXPECT_EQ(access->as_stored, 1);
  EXPECT_EQ(KernelRowAccessGetRow(&bmp, info, row, 1, 1, 0, 0, 0, access), 1);
  EXPECT_EQ(row[0], 0xA5);
  // Row 2 is one past the last of the two rows and gives -1.
  EXPECT_EQ(KernelRowAccessGetRow(&bmp, info, row, 2, 1, 0, 0, 0, access), -1);
  // End takes the addresses of the pointers so that it can clear them; the same variables are then
  // used for a second Begin.
  KernelRowAccessEnd(&bmp, &info, &a, &row, &access);
  EXPECT_EQ(info, nullptr);

  const uint8_t inverted[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  // The palette now belongs to the bitmap record, so the test must not call DeleteObject on it as
  // well.
  bmp.palette = KernelCreatePalette(inverted, &bmp.palette_colours);
  ASSERT_EQ(KernelRowAccessBegin(&bmp, &info, 1, &a, &row, 1, 0, 0, &access), 1);
  EXPECT_EQ(access->as_stored, 0);
  KernelRowAccessEnd(&bmp, &info, &a, &row, &access);
  KernelFreeBitmap(&bmp);  // releases the palette too
}

}  // namespace
