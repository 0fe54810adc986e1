// SPDX-License-Identifier: MIT
// Qo_SaveRawFax: the row-access protocol, row order, inversion, the user
// row callback, the results and the total, and what happens when memory or
// the file fails.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "encode_support.h"
#include "test_support.h"

namespace {

using faxtest::KernelFile;
using faxtest::Page;
using faxtest::ScriptedAccess;
using faxtest::StreamBytes;
using faxtest::TempFile;

std::vector<uint8_t> Reference(const Page& page, int format, bool lsb_first = false) {
  return StreamBytes(faxtest::ReferenceEncode(page.Clean(), format).bits, lsb_first);
}

Page Inverted(const Page& p) {
  Page q = p;
  for (uint8_t& b : q.bits) b = static_cast<uint8_t>(~b);
  return q;
}

Page FirstRows(const Page& p, int32_t n) {
  Page q(p.width, n);
  std::copy(p.bits.begin(), p.bits.begin() + static_cast<std::ptrdiff_t>(n) * p.RowBytes(), q.bits.begin());
  return q;
}

std::vector<std::string> GetCalls(int32_t first, int32_t last) {
  std::vector<std::string> calls;
  for (int32_t y = first; first <= last ? y <= last : y >= last; y += first <= last ? 1 : -1)
    calls.push_back("get " + std::to_string(y));
  return calls;
}

TEST(SaveRawFax, SavesEveryCodingAndFillOrderThroughTheKernelsRowAccess) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::TextLikePage(1728, 90, 21);
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    for (bool lsb : {false, true}) {
      const faxtest::SaveOutcome out = faxtest::SavePage(page, format, lsb);
      EXPECT_EQ(out.result, 1);
      EXPECT_EQ(out.bytes, Reference(page, format, lsb)) << format << " " << lsb;
      EXPECT_EQ(out.total, out.bytes.size());
    }
  }
}

// Only 66 and 67 are Group 3; every other 32-bit code is Group 4, also one
// whose low 16 bits read 66 or 67.
TEST(SaveRawFax, EveryFormatCodeButTheTwoGroupThreeCodesIsGroupFour) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::TextLikePage(120, 30, 6);
  const std::vector<uint8_t> g4 = Reference(page, FAX_G4);
  for (int32_t format : {0, 1, 65, 68, 69, -1, -66, 0x10042, 0x10043, INT32_MIN}) {
    const faxtest::SaveOutcome out = faxtest::SavePage(page, format);
    EXPECT_EQ(out.result, 1) << format;
    EXPECT_EQ(out.bytes, g4) << format;
  }
}

TEST(SaveRawFax, BeginGetRowAndEndAreCalledInOrderWithTheirArguments) {
  faxtest::LedgerCheck check;
  ScriptedAccess script;
  const Page page = faxtest::RandomPage(77, 5, 0.3, 4);
  script.SetRows(page);
  const auto out = faxtest::SaveScripted(script, page.height, FAX_G4);
  EXPECT_EQ(out.result, 1);
  std::vector<std::string> expect = {"begin 11"};
  for (const auto& c : GetCalls(0, 4)) expect.push_back(c);
  expect.push_back("end");
  EXPECT_EQ(script.calls, expect);
  EXPECT_EQ(out.bytes, Reference(page, FAX_G4));
  EXPECT_EQ(out.total, out.bytes.size());
}

// View perspective 2: row height - 1 is fetched and coded first. The
// kernel's own bitmaps store such pages bottom-up, so the stream is that of
// the page as seen.
TEST(SaveRawFax, ViewPerspectiveTwoCodesTheRowsBottomUp) {
  faxtest::LedgerCheck check;
  ScriptedAccess script;
  const Page page = faxtest::RandomPage(40, 6, 0.5, 8);
  script.SetRows(page);
  const auto out = faxtest::SaveScripted(script, page.height, FAX_G3_2D, KERNEL_VIEW_BOTTOM_UP);
  EXPECT_EQ(out.result, 1);
  std::vector<std::string> expect = {"begin 11"};
  for (const auto& c : GetCalls(5, 0)) expect.push_back(c);
  expect.push_back("end");
  EXPECT_EQ(script.calls, expect);
  Page flipped(page.width, page.height);
  for (int32_t y = 0; y < page.height; ++y)
    std::copy(page.Row(page.height - 1 - y), page.Row(page.height - 1 - y) + page.RowBytes(), flipped.Row(y));
  EXPECT_EQ(out.bytes, Reference(flipped, FAX_G3_2D));

  for (int format : {FAX_G3_1D, FAX_G4}) {
    const Page text = faxtest::TextLikePage(300, 40, 2);
    EXPECT_EQ(faxtest::SavePage(text, format, false, KERNEL_VIEW_BOTTOM_UP).bytes, Reference(text, format));
  }
}

// A row-access record with byte 10 clear asks for inversion: every byte of
// the row is inverted before coding (the bits past the width too, which the
// coders ignore).
TEST(SaveRawFax, RowsAreInvertedWhenTheAccessRecordSaysSo) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(45, 7, 0.2, 9);
  for (uint8_t as_stored : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    ScriptedAccess script;
    script.SetRows(page);
    script.as_stored = as_stored;
    const auto out = faxtest::SaveScripted(script, page.height, FAX_G3_1D);
    EXPECT_EQ(out.bytes, Reference(as_stored == 0 ? Inverted(page) : page, FAX_G3_1D)) << int{as_stored};
  }

  // The kernel's row access asks for inversion for a bitmap whose palette
  // shows index 0 darker than index 1.
  KernelBitmap bm;
  KernelInitBitmap(&bm, page.width, page.height, 1);
  ASSERT_EQ(KernelAllocBitmap(&bm, KERNEL_ALLOC_BITMAP_FLAGS), 1);
  for (int32_t y = 0; y < page.height; ++y) std::copy(page.Row(y), page.Row(y) + page.RowBytes(), KernelBitmapRow(&bm, y));
  const uint8_t black_first[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  bm.palette = KernelCreatePalette(black_first, &bm.palette_colours);
  FltSaveParams params{};
  KernelUseStandardRowAccess(&params);
  TempFile f;
  {
    KernelFile file(f.path(), true);
    EXPECT_EQ(Qo_SaveRawFax(&params, file.get(), &bm, 1, FAX_G4, 0, 0, 0, nullptr, 0, nullptr, nullptr), 1);
  }
  KernelFreeBitmap(&bm);
  EXPECT_EQ(f.Read(), Reference(Inverted(page), FAX_G4));
}

struct UserLog {
  int32_t stop_at = -1;  // return `stop_with` on this call (0-based)
  int32_t stop_with = 0;
  bool paint_black = false;
  int32_t calls = 0;
  FaxRowInfo* info = nullptr;
  std::vector<std::vector<uint8_t>> seen;
  size_t row_bytes = 0;

  static int32_t Callback(FaxRowInfo* row_info, uint8_t* row, void* user) {
    auto* log = static_cast<UserLog*>(user);
    log->info = row_info;
    log->seen.emplace_back(row, row + log->row_bytes);
    if (log->paint_black) std::fill(row, row + log->row_bytes, uint8_t{0xFF});
    return log->calls++ == log->stop_at ? log->stop_with : 1;
  }
};

TEST(SaveRawFax, TheUserRowCallbackSeesEachRowAfterInversionAndCanChangeIt) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(30, 4, 0.5, 10);
  ScriptedAccess script;
  script.SetRows(page);
  script.as_stored = 0;
  UserLog log;
  log.row_bytes = static_cast<size_t>(page.RowBytes());
  log.paint_black = true;
  const auto out = faxtest::SaveScripted(script, page.height, FAX_G4, 0, UserLog::Callback, &log);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(log.info, &script.info);
  ASSERT_EQ(log.seen.size(), 4u);
  const Page inverted = Inverted(page);
  for (int32_t y = 0; y < page.height; ++y)
    EXPECT_EQ(log.seen[y], std::vector<uint8_t>(inverted.Row(y), inverted.Row(y) + inverted.RowBytes())) << y;
  // What the callback left in the buffer is what was coded.
  EXPECT_EQ(out.bytes, Reference(faxtest::SolidPage(30, 4, true), FAX_G4));
}

// A stop from the user callback or from Get row still closes the page: the
// rows coded so far, then the trailer; the stop is the result.
TEST(SaveRawFax, AStopEndsThePageAfterTheRowsCodedSoFar) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::TextLikePage(200, 10, 5);
  for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    {
      ScriptedAccess script;
      script.SetRows(page);
      UserLog log;
      log.row_bytes = static_cast<size_t>(page.RowBytes());
      log.stop_at = 2;  // the third row
      log.stop_with = 0;
      const auto out = faxtest::SaveScripted(script, page.height, format, 0, UserLog::Callback, &log);
      EXPECT_EQ(out.result, 0);
      EXPECT_EQ(out.bytes, Reference(FirstRows(page, 2), format)) << format;
      EXPECT_EQ(out.total, out.bytes.size());
      EXPECT_EQ(script.ends, 1);
      EXPECT_EQ(script.calls.size(), 1u + 3u + 1u);  // begin, rows 0-2, end
    }
    {
      ScriptedAccess script;
      script.SetRows(page);
      script.stop_row = 6;
      script.stop_result = -77;
      const auto out = faxtest::SaveScripted(script, page.height, format);
      EXPECT_EQ(out.result, -77);
      EXPECT_EQ(out.bytes, Reference(FirstRows(page, 6), format)) << format;
      EXPECT_EQ(out.total, out.bytes.size());
      EXPECT_EQ(script.calls.back(), "end");
      EXPECT_EQ(script.ends, 1);
    }
  }
}

TEST(SaveRawFax, ResultsBeforeAnyRowIsCoded) {
  faxtest::LedgerCheck check;
  // Not 1 bit per pixel: nothing is called at all.
  {
    ScriptedAccess script;
    script.width = 8;
    FltSaveParams params = script.Params();
    KernelBitmap bm;
    KernelInitBitmap(&bm, 8, 1, 4);
    uint32_t total = 12345;
    EXPECT_EQ(Qo_SaveRawFax(&params, -1, &bm, 4, FAX_G4, 0, reinterpret_cast<uintptr_t>(&script), 0, &total, 0,
                            nullptr, nullptr),
              FAX_ERR_BITS_PER_PIXEL);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_EQ(total, 12345u);
  }
  // Begin's result below 1 is returned after End; nothing is written.
  for (int32_t begun : {0, -1, -500}) {
    ScriptedAccess script;
    script.width = 8;
    script.rows = {{0x0F}};
    script.begin_result = begun;
    const auto out = faxtest::SaveScripted(script, 1, FAX_G3_1D);
    EXPECT_EQ(out.result, begun);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"begin 11", "end"}));
    EXPECT_TRUE(out.bytes.empty());
  }
  // Begin may return more than 1 for success.
  {
    ScriptedAccess script;
    script.width = 8;
    script.rows = {{0x0F}};
    script.begin_result = 3;
    EXPECT_EQ(faxtest::SaveScripted(script, 1, FAX_G4).result, 1);
  }
}

// A width the coders cannot take (0, negative, above 32765): nothing is
// written, End is still called, and the result says why.
TEST(SaveRawFax, AWidthOutsideOneTo32765IsRefusedAndEndStillCalled) {
  faxtest::LedgerCheck check;
  for (int32_t width : {0, -1, -32768, 32766, 40000, 65535, 70000}) {
    for (int format : {FAX_G3_1D, FAX_G4}) {
      ScriptedAccess script;
      script.width = width;
      const auto out = faxtest::SaveScripted(script, 3, format);
      EXPECT_EQ(out.result, FAX_ERR_WIDTH) << width;
      EXPECT_EQ(script.calls, (std::vector<std::string>{"begin 11", "end"})) << width;
      EXPECT_TRUE(out.bytes.empty());
      EXPECT_EQ(out.total, 0u);
    }
  }
  // The widest row is coded.
  ScriptedAccess script;
  const Page page = faxtest::RandomPage(32765, 3, 0.5, 12);
  script.SetRows(page);
  const auto out = faxtest::SaveScripted(script, page.height, FAX_G4);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.bytes, Reference(page, FAX_G4));
}

TEST(SaveRawFax, NoMemoryForTheEncoderReturnsMinusOneAndLeaksNothing) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(64, 3, 0.5, 13);
  for (int nth = 1; nth <= 3; ++nth) {
    ScriptedAccess script;
    script.SetRows(page);
    KernelFailAllocation(nth);
    const auto out = faxtest::SaveScripted(script, page.height, FAX_G3_2D);
    KernelFailAllocation(0);
    EXPECT_EQ(out.result, FAX_ERR_NO_MEMORY) << nth;
    EXPECT_EQ(script.calls, (std::vector<std::string>{"begin 11", "end"}));
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.total, 0u);
  }
}

// Writes that fail: our kernel's write that reaches its limit stores what
// is left of it and returns -1. The saver returns FAX_ERR_WRITE, the total
// is the bytes of the writes before the failed one, what the file holds is
// the start of the right stream, nothing is written after the failure, no
// row is fetched after it, and everything is released.
TEST(SaveRawFax, AFailedWriteIsReportedWithTheBytesWrittenBeforeIt) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(1728, 400, 0.5, 14);  // about 160 KB in Group 3
  for (int format : {FAX_G3_1D, FAX_G4}) {
    for (bool lsb : {false, true}) {
      const std::vector<uint8_t> full = Reference(page, format, lsb);
      ASSERT_GT(full.size(), 100000u);
      const int64_t size = static_cast<int64_t>(full.size());
      for (int64_t budget : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{40001}, int64_t{65000}, size / 2,
                              size - 1, size, size + 1}) {
        ScriptedAccess script;
        script.SetRows(page);
        KernelLimitWrites(budget);
        const auto out = faxtest::SaveScripted(script, page.height, format, 0, nullptr, nullptr,
                                               lsb ? FAX_SAVE_LSB_FIRST : 0);
        KernelLimitWrites(-1);
        const std::string what = "format " + std::to_string(format) + " budget " + std::to_string(budget);
        const size_t stored = static_cast<size_t>(std::min(budget, size));
        EXPECT_EQ(out.result, budget >= size ? FAX_OK : FAX_ERR_WRITE) << what;
        ASSERT_EQ(out.bytes.size(), stored) << what;
        EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), full.begin())) << what;
        if (budget >= size) {
          EXPECT_EQ(out.total, full.size()) << what;
        } else {
          // The failed write is not counted; every one before it is, whole
          // (no write is larger than the output buffer).
          EXPECT_LE(out.total, stored) << what;
          EXPECT_LT(stored - out.total, 65000u) << what;
          if (budget < 40000) EXPECT_EQ(out.total, 0u) << what;
        }
        EXPECT_EQ(script.ends, 1);
        if (budget < size / 2) {
          // The first flush failed: rows stop being fetched right after it.
          EXPECT_LT(script.calls.size(), static_cast<size_t>(page.height)) << what;
        }
      }
    }
  }
}

// A kernel's write may return the count or only a success flag, 0 or 1: the
// saver takes only a negative result for a failure. Each result stands for
// the whole page's writes, the first of them 40,000 bytes and more.
TEST(SaveRawFax, AKernelWriteFailsOnlyWithANegativeResult) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(1728, 400, 0.5, 15);
  struct Case {
    const char* what;
    int32_t write_result;
    int32_t result;
  };
  const Case cases[] = {
      {"the count", KERNEL_WRITE_RESULT_OWN, FAX_OK},
      {"0", 0, FAX_OK},
      {"1", 1, FAX_OK},
      {"-1", -1, FAX_ERR_WRITE},
  };
  for (int format : {FAX_G3_2D, FAX_G4}) {
    const std::vector<uint8_t> full = Reference(page, format);
    ASSERT_GT(full.size(), 80000u) << "more than one write";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " format " + std::to_string(format));
      ScriptedAccess script;
      script.SetRows(page);
      KernelSetWriteResult(c.write_result);
      const auto out = faxtest::SaveScripted(script, page.height, format);
      KernelSetWriteResult(KERNEL_WRITE_RESULT_OWN);
      EXPECT_EQ(out.result, c.result);
      EXPECT_EQ(script.ends, 1);
      if (c.result == FAX_OK) {
        EXPECT_EQ(out.bytes, full);
        EXPECT_EQ(out.total, full.size());
        EXPECT_EQ(script.calls.size(), static_cast<size_t>(page.height) + 2) << "begin, every row, end";
      } else {
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.total, 0u);
        EXPECT_LT(script.calls.size(), static_cast<size_t>(page.height)) << "no row fetched after the failure";
      }
    }
  }
}

// A device that refuses every byte.
TEST(SaveRawFax, AFullDeviceIsAWriteError) {
  faxtest::LedgerCheck check;
  KernelFile full("/dev/full", true);
  if (full.get() < 0) GTEST_SKIP() << "no /dev/full here";
  for (int format : {FAX_G3_2D, FAX_G4}) {
    for (int32_t height : {0, 3, 300}) {
      KernelBitmap bm;
      const Page page = faxtest::TextLikePage(1728, height, 1);
      KernelInitBitmap(&bm, page.width, page.height, 1);
      ASSERT_EQ(KernelAllocBitmap(&bm, KERNEL_ALLOC_BITMAP_FLAGS), 1);
      FltSaveParams params{};
      KernelUseStandardRowAccess(&params);
      uint32_t total = 99;
      EXPECT_EQ(Qo_SaveRawFax(&params, full.get(), &bm, 1, format, 0, 0, 0, &total, 0, nullptr, nullptr),
                FAX_ERR_WRITE)
          << format << " " << height;
      EXPECT_EQ(total, 0u);
      KernelFreeBitmap(&bm);
    }
  }
}

}  // namespace

// The stream forms our extension flags select, bit by bit, on a page of two
// rows 8 pixels wide: a white row, then a row whose first pixel is black.
TEST(SaveRawFax, ExtensionFlagsSelectTheStreamForm) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::PageFromText({"........", "#......."});
  const std::string kEol = "000000000001";
  const std::string white_1d = "10011";                   // white 8
  const std::string black_first_1d = "00110101" "010" "1111";  // white 0, black 1, white 7
  const std::string black_first_2d = "001" "00110101" "010" "1";  // H(0, 1), V0
  // Fill that makes an EOL appended after `s` end on a byte boundary.
  auto aligned_eol = [&](std::string s) {
    while ((s.size() + kEol.size()) % 8 != 0) s += '0';
    return s + kEol;
  };
  auto pad = [](std::string s, size_t unit) {
    while (s.size() % unit != 0) s += '0';
    return s;
  };
  struct Case {
    const char* name;
    int32_t format;
    uint32_t flags;
    std::string bits;
  };
  const std::string g3_1d_rows = aligned_eol(aligned_eol(aligned_eol("") + white_1d) + black_first_1d);
  const std::string g3_2d_rows = aligned_eol(aligned_eol(aligned_eol("") + "1" + white_1d) + "0" + black_first_2d);
  const Case cases[] = {
      {"g3-1d, no flags", FAX_G3_1D, 0, aligned_eol(aligned_eol(g3_1d_rows))},
      {"g3-1d no EOL", FAX_G3_1D, FAX_SAVE_NO_EOL, white_1d + black_first_1d},
      {"g3-1d no EOL, aligned", FAX_G3_1D, FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN,
       pad(white_1d, 8) + pad(black_first_1d, 8)},
      {"g3-1d aligned (EOLs already are)", FAX_G3_1D, FAX_SAVE_BYTE_ALIGN, aligned_eol(aligned_eol(g3_1d_rows))},
      {"mh-rle", FAX_G3_1D, FAX_SAVE_MH_RLE, pad(white_1d, 8) + pad(black_first_1d, 8)},
      {"mh-rle, RTC and no EOL do not apply", FAX_G3_1D, FAX_SAVE_MH_RLE | FAX_SAVE_RTC | FAX_SAVE_NO_EOL,
       pad(white_1d, 8) + pad(black_first_1d, 8)},
      {"mh-rlew", FAX_G3_1D, FAX_SAVE_MH_RLEW, pad(white_1d, 16) + pad(black_first_1d, 16)},
      {"g3-1d RTC", FAX_G3_1D, FAX_SAVE_RTC, aligned_eol(aligned_eol(aligned_eol(aligned_eol(aligned_eol(g3_1d_rows)))))},
      {"g3-1d no EOL, RTC", FAX_G3_1D, FAX_SAVE_NO_EOL | FAX_SAVE_RTC,
       white_1d + black_first_1d + kEol + kEol + kEol + kEol + kEol + kEol},
      {"g3-2d RTC", FAX_G3_2D, FAX_SAVE_RTC,
       aligned_eol(aligned_eol(aligned_eol(aligned_eol(aligned_eol(g3_2d_rows + "1") + "1") + "1") + "1") + "1") + "1"},
      {"g3-2d k 1", FAX_G3_2D, FAX_SAVE_K(1),
       aligned_eol(aligned_eol(aligned_eol(aligned_eol(aligned_eol("") + "1" + white_1d) + "1" + black_first_1d)))},
      {"g3-2d no EOL", FAX_G3_2D, FAX_SAVE_NO_EOL, "1" + white_1d + "0" + black_first_2d},
      {"g3-2d no EOL, aligned", FAX_G3_2D, FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN,
       pad("1" + white_1d, 8) + pad("0" + black_first_2d, 8)},
      {"g4 aligned", FAX_G4, FAX_SAVE_BYTE_ALIGN, pad("1", 8) + pad(black_first_2d, 8) + kEol + kEol},
      {"g4, Group 3 flags do not apply", FAX_G4, FAX_SAVE_NO_EOL | FAX_SAVE_RTC | FAX_SAVE_K(2),
       "1" + black_first_2d + kEol + kEol},
  };
  for (const Case& c : cases) {
    for (bool lsb : {false, true}) {
      const faxtest::SaveOutcome out = faxtest::SavePage(page, c.format, lsb, KERNEL_VIEW_TOP_DOWN, c.flags);
      EXPECT_EQ(out.result, 1) << c.name;
      EXPECT_EQ(out.bytes, StreamBytes(c.bits, lsb)) << c.name << (lsb ? ", lsb first" : "") << "\n  got "
                                                     << faxtest::BitString(out.bytes, lsb) << "\n want " << c.bits;
    }
  }
}
