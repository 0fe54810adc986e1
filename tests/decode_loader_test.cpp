// SPDX-License-Identifier: MIT
// Qo_LoadRawFax: set-up of the bitmap, argument checks, allocation failures,
// batches and their row flags, callback results, event polling and the load
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode_test_support.h"

namespace {

using faxtest::Batch;
using faxtest::Bits;
using faxtest::LedgerCheck;
using faxtest::LoadOptions;
using faxtest::LoadStream;
using faxtest::Runs;

const std::string kEol = "000000000001";

// `n` all-white Group 4 rows: one V0 code each.
std::vector<uint8_t> WhiteRowsG4(size_t n) { return Bits(std::string(n, '1')); }

std::vector<uint32_t> Flags(const std::vector<Batch>& batches) {
  std::vector<uint32_t> f;
  for (const Batch& b : batches) f.push_back(b.flags);
  return f;
}
std::vector<int32_t> Counts(const std::vector<Batch>& batches) {
  std::vector<int32_t> c;
  for (const Batch& b : batches) c.push_back(b.count);
  return c;
}

// The rows of each batch start where the previous batch ended.
void ExpectContiguous(const std::vector<Batch>& batches) {
  int32_t next = 0;
  for (const Batch& b : batches) {
    EXPECT_EQ(b.first_row, next);
    next += b.count;
  }
}

TEST(StripLoader, RejectsABitmapThatIsNotOneBitPerPixelBeforeTouchingAnything) {
  LedgerCheck ledger;
  faxtest::TempFile f(WhiteRowsG4(4));
  faxtest::KernelFile file(f.path());
  FaxLoadInfo info{FAX_G4, 8, 4, 0, 300, 300, 0, 0};
  FaxLoadProgress progress{};
  KernelBitmap bitmap{};
  const auto before = faxtest::Ledger();
  int calls = 0;
  const auto count_calls = [](FaxLoadProgress*, KernelBitmap*, const uint16_t*, uint32_t, int32_t, int32_t,
                              void* user) -> int32_t {
    ++*static_cast<int*>(user);
    return 1;
  };
  for (int32_t bpp : {0, 4, 8, 24}) {
    EXPECT_EQ(Qo_LoadRawFax(nullptr, file.get(), &info, &progress, &bitmap, count_calls, bpp, &calls),
              FAX_ERR_BITS_PER_PIXEL);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(bitmap.x_resolution, 0);
  EXPECT_EQ(bitmap.palette, nullptr);
  EXPECT_EQ(faxtest::Ledger().allocations, before.allocations);
}

TEST(StripLoader, RejectsAWidthTheListsCannotHoldBeforeTouchingAnything) {
  LedgerCheck ledger;
  for (int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (int32_t width : {0, -1, 32766, 32768, 65536 + 8, INT32_MIN}) {
      SCOPED_TRACE(std::to_string(format) + " width " + std::to_string(width));
      const auto before = faxtest::Ledger();
      KernelBitmap bitmap{};
      const auto r = LoadStream(WhiteRowsG4(4), {.format = format, .width = width, .rows = 4}, &bitmap);
      EXPECT_EQ(r.result, FAX_ERR_WIDTH);
      EXPECT_TRUE(r.batches.empty());
      EXPECT_EQ(bitmap.palette, nullptr);
      EXPECT_EQ(bitmap.x_resolution, 0);
      EXPECT_EQ(faxtest::Ledger().allocations, before.allocations);
      EXPECT_EQ(r.status.fault, FAX_FAULT_WIDTH);
      EXPECT_EQ(r.status.result, FAX_ERR_WIDTH);
    }
  }
}

TEST(StripLoader, DecodesTheWidestRowsAndTheNarrowest) {
  LedgerCheck ledger;
  for (int32_t width : {1, 32764, 32765}) {
    SCOPED_TRACE(width);
    const auto r = LoadStream(WhiteRowsG4(3), {.format = FAX_G4, .width = width, .rows = 3});
    EXPECT_EQ(r.result, FAX_OK);
    ASSERT_EQ(r.rows.size(), 3u);
    for (const Runs& row : r.rows) EXPECT_EQ(row, (Runs{static_cast<uint16_t>(width)}));
    // From 32764 on the free words after one row no longer exceed the
    // width, so every batch holds one row.
    EXPECT_EQ(r.batches.size(), width == 1 ? 1u : 3u);
    EXPECT_EQ(r.status.fault, FAX_FAULT_NONE);
  }
}

// At 32765 pixels only a row that changes colour at every pixel from a
// black first one (32766 changing elements) outgrows a row's list: it ends
// the page as a coding error does, after the rows before it; one changing
// at every pixel from a white first one (32765) still loads.
TEST(StripLoader, OnlyTheDensestRowOfTheWidestWidthEndsThePage) {
  LedgerCheck ledger;
  // A Group 4 row below an all-white one that changes colour at every
  // pixel: horizontal mode codes of a white and a black run of 1 (the first
  // white run 0 when the row starts black), and a V0 for the last white
  // pixel when one is left.
  const auto busy_row = [](bool black_first) {
    const std::string kW0 = "00110101", kW1 = "000111", kB1 = "010";
    std::string bits = "001" + (black_first ? kW0 : kW1) + kB1;
    int32_t at = black_first ? 1 : 2;
    for (; at + 2 <= 32765; at += 2) bits += "001" + kW1 + kB1;
    if (at < 32765) bits += "1";
    return bits;
  };
  struct Case {
    bool black_first;
    size_t rows;
    int32_t fault;
  };
  for (const Case& c : {Case{false, 2, FAX_FAULT_DATA_END}, Case{true, 1, FAX_FAULT_LIST_FULL}}) {
    SCOPED_TRACE(c.black_first ? "black first" : "white first");
    // An all-white row, then the busy one.
    const auto r = LoadStream(Bits("1" + busy_row(c.black_first)), {.format = FAX_G4, .width = 32765, .rows = 3});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(r.status.fault, c.fault);
    ASSERT_EQ(r.rows.size(), c.rows);
    EXPECT_EQ(r.rows[0], (Runs{32765}));
    if (c.rows == 2) {
      EXPECT_EQ(r.rows[1].size(), 32765u);
      EXPECT_EQ(r.rows[1][0], 1);
    }
  }
}

TEST(StripLoader, SetsResolutionsAndViewPerspectiveFromTheFlags) {
  LedgerCheck ledger;
  struct ViewCase {
    uint32_t flags;
    int32_t view;
  };
  const std::vector<ViewCase> cases = {
      {0, 2},
      {FAX_LOAD_VIEW_0, 0},
      {FAX_LOAD_VIEW_0 | FAX_LOAD_VIEW_4 | FAX_LOAD_VIEW_8, 0},
      {FAX_LOAD_VIEW_4, 4},
      {FAX_LOAD_VIEW_4 | FAX_LOAD_VIEW_8, 4},
      {FAX_LOAD_VIEW_8, 8},
      {FAX_LOAD_BLACK_IS_ZERO | FAX_LOAD_VIEW_8, 8},
      {0x40 | 0x02, 2},  // bits the loader does not read
  };
  for (const ViewCase& c : cases) {
    KernelBitmap bitmap{};
    bitmap.view_perspective = 77;
    const auto r = LoadStream(WhiteRowsG4(1), {.format = FAX_G4, .width = 8, .rows = 1, .flags = c.flags}, &bitmap);
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(bitmap.view_perspective, c.view) << "flags " << c.flags;
    EXPECT_EQ(bitmap.x_resolution, 204);
    EXPECT_EQ(bitmap.y_resolution, 196);
    DeleteObject(bitmap.palette);
  }
}

// The palette the bitmap held is the host's: the loader replaces the handle
// and leaves the palette alone, so a host that shares it between bitmaps
// still has it afterwards (fltLoad, which loads through the same loader,
// likewise).
TEST(StripLoader, AttachesATwoColourPaletteAndLeavesTheOneItReplacesToTheHost) {
  LedgerCheck ledger;
  const uint8_t grey[8] = {9, 9, 9, 0, 9, 9, 9, 0};
  const KernelPalette shared = KernelCreatePalette(grey, nullptr);
  for (bool black_is_zero : {false, true}) {
    KernelBitmap bitmap{};
    bitmap.palette = shared;
    const int64_t palettes = faxtest::Ledger().live_palettes;
    const auto r = LoadStream(WhiteRowsG4(1),
                              {.format = FAX_G4, .width = 8, .rows = 1,
                               .flags = black_is_zero ? uint32_t{FAX_LOAD_BLACK_IS_ZERO} : 0u},
                              &bitmap);
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_NE(bitmap.palette, nullptr);
    EXPECT_NE(bitmap.palette, shared);
    EXPECT_EQ(faxtest::Ledger().live_palettes, palettes + 1) << "the new palette, and the shared one kept";
    uint8_t kept[8];
    ASSERT_EQ(KernelPaletteColours(shared, kept), 1) << "the shared palette is still alive";
    EXPECT_EQ(std::memcmp(kept, grey, 8), 0);
    uint8_t colours[8];
    ASSERT_EQ(KernelPaletteColours(bitmap.palette, colours), 1);
    const uint8_t white_black[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    const uint8_t black_white[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(colours, black_is_zero ? black_white : white_black, 8), 0);
    EXPECT_EQ(bitmap.palette_colours, 2);
    DeleteObject(bitmap.palette);
  }
  DeleteObject(shared);
}

TEST(StripLoader, EachFailedAllocationReturnsNoMemoryAndReleasesEverything) {
  // The RowBuffer, then the decoder's reference list, coding list and input
  // buffer.
  for (int32_t nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    LedgerCheck ledger;
    KernelBitmap bitmap{};
    KernelFailAllocation(nth);
    const auto r = LoadStream(WhiteRowsG4(2), {.format = FAX_G4, .width = 8, .rows = 2}, &bitmap);
    KernelFailAllocation(0);
    EXPECT_EQ(r.result, FAX_ERR_NO_MEMORY);
    EXPECT_TRUE(r.batches.empty());
    EXPECT_NE(bitmap.palette, nullptr) << "the new palette stays attached";
    DeleteObject(bitmap.palette);
  }
  // With a fifth allocation failing, nothing in the load notices.
  LedgerCheck ledger;
  KernelFailAllocation(5);
  const auto r = LoadStream(WhiteRowsG4(2), {.format = FAX_G4, .width = 8, .rows = 2});
  KernelFailAllocation(0);
  EXPECT_EQ(r.result, FAX_OK);
  EXPECT_EQ(r.rows.size(), 2u);
}

TEST(StripLoader, AFailedReadEndsThePageWhereTheDataHeldRunsOut) {
  LedgerCheck ledger;
  // 100000 bytes of all-white rows (one V0 bit each). The second read, the
  // refill once the first 65000 bytes are past 40000, fails: the 65000
  // bytes held give 520000 rows, then the page ends cleanly.
  const std::vector<uint8_t> bytes(100000, 0xFF);
  KernelFailRead(2);
  const auto r = LoadStream(bytes, {.format = FAX_G4, .width = 1, .rows = 700000});
  KernelFailRead(0);
  EXPECT_EQ(r.result, FAX_OK);
  EXPECT_EQ(r.rows.size(), 65000u * 8);
  EXPECT_EQ(r.status.fault, FAX_FAULT_DATA_END);
  ExpectContiguous(r.batches);
}

// With FAX_LOAD_BYTE_COUNTS the data ends at its byte count (a TIFF strip's
// StripByteCounts), behind a refill too; the bytes after it are never
// decoded. Without the flag the count is not read.
TEST(StripLoader, AByteCountEndsTheDataWhereItSays) {
  struct Case {
    const char* what;
    size_t bytes;  // of all-white rows, one V0 bit each
    int32_t byte_count;
    uint32_t flags;
    int32_t rows, rows_decoded, fault;
  };
  const Case cases[] = {
      {"2 of 4 bytes", 4, 2, FAX_LOAD_BYTE_COUNTS, 24, 16, FAX_FAULT_DATA_END},
      {"the flag not set", 4, 2, 0, 24, 24, FAX_FAULT_NONE},
      {"a count of 0", 4, 0, FAX_LOAD_BYTE_COUNTS, 24, 0, FAX_FAULT_DATA_END},
      {"a negative count", 4, -5, FAX_LOAD_BYTE_COUNTS, 24, 0, FAX_FAULT_DATA_END},
      {"a count beyond the data", 4, 1000, FAX_LOAD_BYTE_COUNTS, 40, 32, FAX_FAULT_DATA_END},
      {"70000 of 100000 bytes, across a refill", 100000, 70000, FAX_LOAD_BYTE_COUNTS, 700000, 560000,
       FAX_FAULT_DATA_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LedgerCheck ledger;
    const std::vector<uint8_t> bytes(c.bytes, 0xFF);
    const auto r = LoadStream(bytes, {.format = FAX_G4, .width = 1, .rows = c.rows, .flags = c.flags,
                                      .byte_count = c.byte_count});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(static_cast<int32_t>(r.rows.size()), c.rows_decoded);
    EXPECT_EQ(r.status.fault, c.fault);
  }
  // A count that ends inside a row: the row is truncated, the one before kept.
  LedgerCheck ledger;
  const std::vector<uint8_t> two_rows = Bits("1" "001 1000 11" "1");  // V0; H W3 B2; V0
  const auto r = LoadStream(two_rows, {.format = FAX_G4, .width = 10, .rows = 3, .flags = FAX_LOAD_BYTE_COUNTS,
                                       .byte_count = 1});
  EXPECT_EQ(r.rows, (std::vector<Runs>{{10}}));
  EXPECT_EQ(r.status.fault, FAX_FAULT_TRUNCATED);
}

TEST(StripLoader, AnUnreachableDataOffsetFailsWithSeekAndDecodesNothing) {
  LedgerCheck ledger;
  const std::vector<uint8_t> stream = WhiteRowsG4(4);
  // A negative offset.
  const auto negative = LoadStream(stream, {.format = FAX_G4, .width = 8, .rows = 4, .data_offset = -1});
  EXPECT_EQ(negative.result, FAX_ERR_SEEK);
  EXPECT_TRUE(negative.batches.empty());
  EXPECT_EQ(negative.status.result, FAX_ERR_SEEK);
  EXPECT_EQ(negative.status.rows, 0);
  EXPECT_EQ(negative.status.fault, FAX_FAULT_SEEK);
  EXPECT_FALSE(FaxIsCleanEnd(negative.status.fault));
  // A seek the kernel refuses.
  KernelFailSeek(1);
  const auto refused = LoadStream(stream, {.format = FAX_G4, .width = 8, .rows = 4});
  KernelFailSeek(0);
  EXPECT_EQ(refused.result, FAX_ERR_SEEK);
  EXPECT_TRUE(refused.batches.empty());
  EXPECT_EQ(refused.status.fault, FAX_FAULT_SEEK);
  // A file that reads but cannot seek (a pipe): the rows it holds must not
  // be taken for the data at the offset.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  close(fds[1]);
  FaxLoadInfo info{};
  info.format = FAX_G4;
  info.width = 8;
  info.rows = 4;
  KernelBitmap bitmap{};
  int32_t calls = 0;
  const FaxRowCallback count = [](FaxLoadProgress*, KernelBitmap*, const uint16_t*, uint32_t, int32_t, int32_t,
                                  void* user) {
    ++*static_cast<int32_t*>(user);
    return int32_t{1};
  };
  EXPECT_EQ(Qo_LoadRawFax(nullptr, fds[0], &info, nullptr, &bitmap, count, 1, &calls), FAX_ERR_SEEK);
  EXPECT_EQ(calls, 0);
  close(fds[0]);
  if (bitmap.palette) DeleteObject(bitmap.palette);
}

TEST(StripLoader, ARowCountOfZeroOrLessDecodesNothing) {
  LedgerCheck ledger;
  for (int32_t rows : {0, -1, INT32_MIN}) {
    KernelBitmap bitmap{};
    const int64_t polls = KernelPollCount();
    const auto r = LoadStream(WhiteRowsG4(2), {.format = FAX_G4, .width = 8, .rows = rows}, &bitmap);
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_TRUE(r.batches.empty());
    EXPECT_EQ(KernelPollCount(), polls);
    EXPECT_EQ(bitmap.view_perspective, 2) << "the bitmap is still set up";
    EXPECT_NE(bitmap.palette, nullptr);
    DeleteObject(bitmap.palette);
  }
}

TEST(StripLoader, EveryFormatCodeOtherThan66And67IsGroup4) {
  LedgerCheck ledger;
  // An EOL inside horizontal mode in front of the row, then H(3, 2) and V0.
  // As Group 4 the EOL carries no tag; read with a T.4 tag the row would
  // come out differently.
  const auto stream = Bits("001" + kEol + "001 1000 11 1");
  for (int32_t format : std::vector<int32_t>{FAX_G4, 0, -1, 69, 65536 + FAX_G3_1D, 65536 + FAX_G3_2D, INT32_MIN + FAX_G3_2D}) {
    const auto r = LoadStream(stream, {.format = format, .width = 10, .rows = 1});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(r.rows, (std::vector<Runs>{{3, 2, 5}})) << "format " << format;
  }
}

// An EOL inside a Group 4 row: flags 0 pass over it and keep the row; with
// FAX_LOAD_STRICT, and with FAX_LOAD_RESYNC (which has no EOLs to resync on
// in Group 4), the row ends the page with FAX_FAULT_UNEXPECTED_EOL.
TEST(StripLoader, AnEolInAGroup4RowEndsThePageOnlyWhenAskedTo) {
  LedgerCheck ledger;
  // An EOL inside horizontal mode in front of the row, then H(3, 2) and V0;
  // a second row of three V0 codes copies it.
  const auto stream = Bits("001" + kEol + "001 1000 11 1" + "111");
  struct Case {
    const char* what;
    uint32_t flags;
    size_t rows;
    int32_t fault;
  };
  const Case cases[] = {
      {"flags 0", 0, 2, FAX_FAULT_NONE},
      {"strict", FAX_LOAD_STRICT, 0, FAX_FAULT_UNEXPECTED_EOL},
      {"resync", FAX_LOAD_RESYNC, 0, FAX_FAULT_UNEXPECTED_EOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = LoadStream(stream, {.format = FAX_G4, .width = 10, .rows = 2, .flags = c.flags});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(r.rows.size(), c.rows);
    for (const Runs& row : r.rows) EXPECT_EQ(row, (Runs{3, 2, 5}));
    EXPECT_EQ(r.status.fault, c.fault);
  }
}

TEST(StripLoader, ReadsFromTheDataOffsetInEitherFillOrder) {
  LedgerCheck ledger;
  // Two rows W3 B2 W5 (H, white 3, black 2, V0; then three V0), behind 5
  // bytes that would decode as something else.
  const std::vector<uint8_t> msb = Bits("001 1000 11 1" + std::string("1 1 1"));
  for (bool lsb : {false, true}) {
    std::vector<uint8_t> file = {0xFF, 0x00, 0x12, 0xFF, 0x01};
    for (uint8_t b : msb) {
      uint8_t v = b;
      if (lsb) {
        v = 0;
        for (int i = 0; i < 8; ++i)
          if (b & (1u << i)) v |= static_cast<uint8_t>(0x80u >> i);
      }
      file.push_back(v);
    }
    const auto r = LoadStream(file, {.format = FAX_G4, .width = 10, .rows = 2,
                                     .flags = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u, .data_offset = 5});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(r.rows, (std::vector<Runs>{{3, 2, 5}, {3, 2, 5}})) << "lsb " << lsb;
  }
}

TEST(StripLoader, RowFlagsMarkTheFirstBatchAndTheOneReachingTheTotal) {
  LedgerCheck ledger;
  // At width 32763 a decoder returns after every row: one batch per row.
  struct FlagCase {
    const char* name;
    int32_t width;
    int32_t rows;
    int32_t total;  // progress record
    size_t rows_in_stream;
    std::vector<uint32_t> flags;
  };
  const std::vector<FlagCase> cases = {
      {"one batch covering every row", 100, 4, 4, 4, {0x1F}},
      {"batches of one row", 32763, 4, 4, 4, {0x17, 0x13, 0x13, 0x1B}},
      {"the total differs from the rows asked for", 32763, 3, 5, 3, {0x17, 0x13, 0x13}},
      {"the total is reached before the rows asked for", 32763, 3, 2, 3, {0x17, 0x1B, 0x13}},
      // The data ends after two rows: the third call delivers nothing and
      // the total is never reached.
      {"a load that ends early", 32763, 4, 4, 2, {0x17, 0x13, 0x13}},
      {"a load that ends early in the first batch", 100, 4, 4, 2, {0x17}},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = LoadStream(WhiteRowsG4(c.rows_in_stream),
                              {.format = FAX_G4, .width = c.width, .rows = c.rows, .total_rows = c.total});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(Flags(r.batches), c.flags);
    ExpectContiguous(r.batches);
    EXPECT_EQ(r.rows.size(), std::min<size_t>(c.rows_in_stream, static_cast<size_t>(c.rows)));
  }
}

TEST(StripLoader, TwoDimensionalGroup3BatchesEndWithTheirFirstTwoDimensionalRow) {
  LedgerCheck ledger;
  // Tags 1, 0, 0, 0, 1, 1: a one-dimensional row W3 B2 W5, three
  // two-dimensional rows (V0 V0 V0), two one-dimensional white rows.
  const std::string row1d = "1000 11 1100";
  const std::string s = kEol + "1" + row1d + kEol + "0" + "111" + kEol + "0" + "111" + kEol + "0" + "111" + kEol +
                        "1" + "00111" + kEol + "1" + "00111" + kEol + "1";
  const auto r = LoadStream(Bits(s), {.format = FAX_G3_2D, .width = 10, .rows = 6});
  EXPECT_EQ(r.result, FAX_OK);
  EXPECT_EQ(Counts(r.batches), (std::vector<int32_t>{2, 1, 1, 2}));
  EXPECT_EQ(Flags(r.batches), (std::vector<uint32_t>{0x17, 0x13, 0x13, 0x1B}));
  ExpectContiguous(r.batches);
  const Runs a{3, 2, 5}, w{10};
  EXPECT_EQ(r.rows, (std::vector<Runs>{a, a, a, a, w, w}));
  EXPECT_EQ(r.status.fault, FAX_FAULT_NONE);
}

TEST(StripLoader, ACallbackResultOtherThanOneEndsTheLoadAndIsReturned) {
  for (int32_t result : {0, 2, -7}) {
    for (int stop_at : {1, 3}) {
      SCOPED_TRACE(std::to_string(result) + " at batch " + std::to_string(stop_at));
      LedgerCheck ledger;
      const auto r = LoadStream(WhiteRowsG4(5), {.format = FAX_G4, .width = 32763, .rows = 5,
                                                 .callback_result = result, .stop_after_batches = stop_at});
      EXPECT_EQ(r.result, result);
      EXPECT_EQ(r.batches.size(), static_cast<size_t>(stop_at));
      EXPECT_EQ(r.status.result, result);
      EXPECT_EQ(r.status.rows, stop_at);
    }
  }
}

TEST(StripLoader, ACodingErrorStillDeliversItsBatchThenEndsWithOne) {
  LedgerCheck ledger;
  const std::string bad_code = "0000001000";  // an extension other than uncompressed mode
  struct ErrorCase {
    const char* name;
    int32_t format;
    int32_t width;
    std::string bits;
    std::vector<int32_t> counts;
    std::vector<uint32_t> flags;
    int32_t fault;
  };
  const std::vector<ErrorCase> cases = {
      {"an error in the first row", FAX_G4, 10, bad_code + "1111", {0}, {0x17}, FAX_FAULT_EXTENSION},
      {"an error after two rows of the first batch", FAX_G4, 10, "11" + bad_code, {2}, {0x17},
       FAX_FAULT_EXTENSION},
      // Tags 1, 0, then an invalid code at the start of the third row: the
      // second batch is empty and carries no first-row flag.
      {"an error in the first row of a later batch", FAX_G3_2D, 10,
       kEol + "1" + "00111" + kEol + "0" + "1" + kEol + "1" + "000000001000", {2, 0}, {0x17, 0x13},
       FAX_FAULT_INVALID_CODE},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = LoadStream(Bits(c.bits), {.format = c.format, .width = c.width, .rows = 8});
    EXPECT_EQ(r.result, FAX_OK);
    EXPECT_EQ(Counts(r.batches), c.counts);
    EXPECT_EQ(Flags(r.batches), c.flags);
    EXPECT_EQ(r.status.fault, c.fault);
    int32_t delivered = 0;
    for (int32_t n : c.counts) delivered += n;
    EXPECT_EQ(r.status.rows, delivered);
  }
}

TEST(StripLoader, ARequestIsTheMissingRowCountModulo65536) {
  LedgerCheck ledger;
  // 65536 + 3 rows: the first request is for 3 rows, then for 0 (65536
  // missing), which fills the RowBuffer: 10922 all-white one-pixel rows of
  // 3 words, the most a RowBuffer holds.
  const int32_t rows = 65536 + 3;
  const auto r = LoadStream(WhiteRowsG4(static_cast<size_t>(rows)), {.format = FAX_G4, .width = 1, .rows = rows});
  EXPECT_EQ(r.result, FAX_OK);
  ASSERT_GE(r.batches.size(), 2u);
  EXPECT_EQ(r.batches[0].count, 3);
  EXPECT_EQ(r.batches[1].count, 10922);
  ExpectContiguous(r.batches);
  EXPECT_EQ(r.rows.size(), static_cast<size_t>(rows));
  EXPECT_EQ(r.batches.back().flags, 0x1Bu);
  EXPECT_EQ(r.status.fault, FAX_FAULT_NONE);
}

struct PollState {
  std::atomic<int> busy_calls{0};  // how many calls still report work (-1: always)
};

int32_t PollHook(void* context) {
  auto* s = static_cast<PollState*>(context);
  const int left = s->busy_calls.load();
  if (left < 0) return 1;
  if (left == 0) return 0;
  s->busy_calls.store(left - 1);
  return 1;
}

TEST(StripLoader, PollsEventsAfterEveryBatchUntilIdleButAtMost2301Times) {
  LedgerCheck ledger;
  struct PollCase {
    int busy;         // calls that report work, per batch (-1: every call)
    int64_t per_batch;
  };
  for (const PollCase c : {PollCase{0, 1}, PollCase{5, 6}, PollCase{2299, 2300}, PollCase{-1, 2301}}) {
    SCOPED_TRACE(c.busy);
    PollState state;
    int32_t batches_seen = 0;
    // Re-arm the busy count at every batch so each one sees the same hook.
    struct Ctx {
      PollState* state;
      int busy;
      int32_t* seen;
    } ctx{&state, c.busy, &batches_seen};
    const auto callback = [](FaxLoadProgress*, KernelBitmap*, const uint16_t*, uint32_t, int32_t, int32_t,
                             void* user) -> int32_t {
      auto* x = static_cast<Ctx*>(user);
      x->state->busy_calls.store(x->busy);
      ++*x->seen;
      return 1;
    };
    state.busy_calls.store(c.busy);
    KernelSetPollHook(PollHook, &state);
    faxtest::TempFile f(WhiteRowsG4(3));
    faxtest::KernelFile file(f.path());
    FaxLoadInfo info{FAX_G4, 32763, 3, 0, 0, 0, 0, 0};
    FaxLoadProgress progress{};
    progress.total_rows = 3;
    KernelBitmap bitmap{};
    const int64_t before = KernelPollCount();
    const int32_t result = Qo_LoadRawFax(nullptr, file.get(), &info, &progress, &bitmap, callback, 1, &ctx);
    const int64_t polls = KernelPollCount() - before;
    KernelSetPollHook(nullptr, nullptr);
    DeleteObject(bitmap.palette);
    EXPECT_EQ(result, FAX_OK);
    EXPECT_EQ(batches_seen, 3);
    EXPECT_EQ(polls, 3 * c.per_batch);
  }
}

TEST(LoadStatus, ReportsTheLastLoadOfTheCallingThreadOnly) {
  LedgerCheck ledger;
  const auto r = LoadStream(Bits("11" + std::string("0000001000")), {.format = FAX_G4, .width = 10, .rows = 5});
  EXPECT_EQ(r.status.fault, FAX_FAULT_EXTENSION);
  EXPECT_EQ(r.status.rows, 2);
  EXPECT_EQ(r.status.result, FAX_OK);

  int32_t other_has_status = -1;
  FaxLoadStatus other{};
  std::thread t([&] { other_has_status = Qo_GetLoadStatus(&other); });
  t.join();
  EXPECT_EQ(other_has_status, 0) << "a thread that never loaded has no status";
  EXPECT_EQ(Qo_GetLoadStatus(nullptr), 0);

  const auto clean = LoadStream(WhiteRowsG4(3), {.format = FAX_G4, .width = 10, .rows = 3});
  EXPECT_EQ(clean.status.fault, FAX_FAULT_NONE);
  EXPECT_EQ(clean.status.rows, 3);
  const auto short_data = LoadStream(WhiteRowsG4(2), {.format = FAX_G4, .width = 10, .rows = 3});
  EXPECT_EQ(short_data.status.fault, FAX_FAULT_DATA_END);
  EXPECT_EQ(short_data.status.rows, 2);
}

}  // namespace
