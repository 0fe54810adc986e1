// SPDX-License-Identifier: MIT
// The filter entries: fltSave and fltLoad by file name through our kernel,
// with a probe of the test's own that says what the file holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"
#include "module_fixtures.h"
#include "test_support.h"

namespace {

using faxtest::LedgerCheck;
using faxtest::TempFile;
using Page = faxtest::KernelPage;
using faxtest::Pattern;

// What the probe reports, and what it saw. A probe has no user data, so the
// test sets these before each load.
struct ProbeState {
  FaxLoadInfo info{};
  int32_t result = 1;
  int calls = 0;
  std::vector<uint8_t> first_bytes;  // read through the handle it was given
};
ProbeState probe;

int32_t Probe(int32_t file, FaxLoadInfo* info) {
  ++probe.calls;
  uint8_t head[4] = {};
  const int32_t n = KernelFileRead(file, head, 4);
  probe.first_bytes.assign(head, head + (n > 0 ? n : 0));
  *info = probe.info;
  return probe.result;
}

void SetProbe(const FaxLoadInfo& info, int32_t result = 1) {
  probe = ProbeState{};
  probe.info = info;
  probe.result = result;
}

FltSaveParams SaveParams(const std::string& path, KernelBitmap* bitmap, int32_t format, int32_t bits_per_pixel = 1) {
  FltSaveParams p{};
  p.file_name = path.c_str();
  p.bitmap = bitmap;
  p.bits_per_pixel = bits_per_pixel;
  p.format = format;
  KernelUseStandardRowAccess(&p);
  return p;
}

FltLoadParams LoadParams(const std::string& path, KernelBitmap* bitmap, FaxLoadProgress* progress,
                         faxtest::Recorder* recorder) {
  FltLoadParams p{};
  p.file_name = path.c_str();
  p.bitmap = bitmap;
  p.row_callback = faxtest::Recorder::Callback;
  p.user_data = recorder;
  p.probe = Probe;
  p.progress = progress;
  return p;
}

bool Exists(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

struct RoundTripCase {
  int32_t format;
  int32_t width;
  int32_t height;
  Pattern pattern;
};

TEST(FilterEntries, SavedFilesLoadBackByName) {
  const RoundTripCase cases[] = {
      {FAX_G3_1D, 1728, 60, Pattern::kText},   {FAX_G3_2D, 1728, 60, Pattern::kText},
      {FAX_G4, 1728, 60, Pattern::kText},      {FAX_G3_1D, 77, 21, Pattern::kEveryPixel},
      {FAX_G3_2D, 77, 21, Pattern::kNoise},    {FAX_G4, 77, 21, Pattern::kEveryPixel},
      {FAX_G4, 1, 9, Pattern::kNoise},         {FAX_G3_2D, 2500, 13, Pattern::kBands},
      // The widest page fltSave writes.
      {FAX_G3_1D, 32765, 3, Pattern::kNoise},  {FAX_G4, 32765, 3, Pattern::kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(faxtest::FormatName(c.format)) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    LedgerCheck ledger;
    const auto open_before = faxtest::Ledger().open_files;
    TempFile file({}, ".fax");
    Page page(c.width, c.height);
    faxtest::Paint(page, c.pattern, static_cast<uint32_t>(c.width));
    FltSaveParams save = SaveParams(file.path(), page.get(), c.format);
    ASSERT_EQ(fltSave(&save), FAX_OK);
    EXPECT_EQ(faxtest::Ledger().open_files, open_before);

    // Loaded as most significant bit first (flag bit 3 clear): the order
    // fltSave always writes.
    SetProbe({c.format, c.width, c.height, 0, 204, 98, 0, FAX_LOAD_VIEW_0});
    Page loaded(c.width, c.height);
    // The bitmap holds a palette its host shares: the load replaces the
    // handle and leaves the palette to the host.
    const uint8_t grey[8] = {128, 128, 128, 0, 64, 64, 64, 0};
    const KernelPalette shared = KernelCreatePalette(grey, nullptr);
    loaded.get()->palette = shared;
    FaxLoadProgress progress{};
    progress.total_rows = c.height;
    faxtest::Recorder recorder;
    FltLoadParams load = LoadParams(file.path(), loaded.get(), &progress, &recorder);
    ASSERT_EQ(fltLoad(&load), FAX_OK);
    EXPECT_NE(loaded.get()->palette, shared);
    uint8_t kept[8];
    EXPECT_EQ(KernelPaletteColours(shared, kept), 1) << "the shared palette is still alive";
    DeleteObject(shared);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(faxtest::Ledger().open_files, open_before);
    EXPECT_EQ(faxtest::Difference(page, loaded), "");
    EXPECT_EQ(recorder.Rows(), c.height);
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.fault, FAX_FAULT_NONE);
    EXPECT_EQ(status.rows, c.height);
    EXPECT_EQ(status.result, FAX_OK);
  }
}

// An all-white Group 4 page of 16 rows is sixteen V0 codes (one bit each)
// and the EOFB: 1111 1111 1111 1111, then 0000 0000 0001 0000 0000 0001,
// and the encoder's last 16-bit store adds a byte of zero fill. Least
// significant bit first would give FF FF 00 08 80 00.
TEST(FilterEntries, SavedFilesAreMostSignificantBitFirst) {
  LedgerCheck ledger;
  TempFile file({}, ".g4");
  Page page(16, 16);
  FltSaveParams save = SaveParams(file.path(), page.get(), FAX_G4);
  ASSERT_EQ(fltSave(&save), FAX_OK);
  EXPECT_EQ(file.Read(), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x10, 0x01, 0x00}));
}

TEST(FilterEntries, SaveRefusesOtherThanOneBitPerPixelBeforeCreatingTheFile) {
  for (const int32_t bits : {4, 8, 0, 24}) {
    SCOPED_TRACE(bits);
    LedgerCheck ledger;
    TempFile dir_entry({}, ".fax");
    const std::string path = dir_entry.path() + ".never";
    Page page(32, 4, bits == 0 ? 1 : bits);
    const auto before = faxtest::Ledger();
    FltSaveParams save = SaveParams(path, page.get(), FAX_G4, bits);
    EXPECT_EQ(fltSave(&save), FAX_ERR_SAVE_BITS_PER_PIXEL);
    EXPECT_FALSE(Exists(path));
    const auto after = faxtest::Ledger();
    EXPECT_EQ(after.allocations, before.allocations) << "row access began";
    EXPECT_EQ(after.open_files, before.open_files);
  }
  // Called directly, the saver gives its own code for the same bitmap.
  LedgerCheck ledger;
  TempFile file({}, ".fax");
  Page page(32, 4, 4);
  FltSaveParams save = SaveParams(file.path(), page.get(), FAX_G4, 4);
  faxtest::KernelFile out(file.path(), true);
  EXPECT_EQ(Qo_SaveRawFax(&save, out.get(), page.get(), 4, FAX_G4, 0, 0, 0, nullptr, 0, nullptr, nullptr),
            FAX_ERR_BITS_PER_PIXEL);
}

TEST(FilterEntries, FilesThatCannotBeOpenedOrCreatedGiveTheirCodes) {
  LedgerCheck ledger;
  const auto open_before = faxtest::Ledger().open_files;
  const std::string nowhere = "/nonexistent-faxcodec-dir/page.fax";
  Page page(16, 4);
  FltSaveParams save = SaveParams(nowhere, page.get(), FAX_G3_1D);
  EXPECT_EQ(fltSave(&save), FAX_ERR_CREATE_SAVE);

  SetProbe({FAX_G4, 16, 4, 0, 0, 0, 0, 0});
  faxtest::Recorder recorder;
  FltLoadParams load = LoadParams(nowhere, page.get(), nullptr, &recorder);
  EXPECT_EQ(fltLoad(&load), FAX_ERR_OPEN_LOAD);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_TRUE(recorder.batches.empty());
  FaxLoadStatus status{};
  ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
  EXPECT_EQ(status.result, FAX_ERR_OPEN_LOAD);
  EXPECT_EQ(faxtest::Ledger().open_files, open_before);

  EXPECT_EQ(fltInfo(&load), 0);
  EXPECT_EQ(fltInfo(nullptr), 0);
}

// A probe that does not return 1: its result comes back, the file is closed,
// nothing is allocated and the bitmap is exactly as it was.
TEST(FilterEntries, ARefusingProbeClosesTheFileAndLeavesTheBitmapAlone) {
  TempFile file({0x12, 0x34, 0x56, 0x78, 0x9A}, ".fax");
  for (const int32_t refusal : {0, -7, 2, -10}) {
    SCOPED_TRACE(refusal);
    LedgerCheck ledger;
    Page target(40, 8);
    faxtest::Paint(target, Pattern::kNoise);
    target.get()->x_resolution = 123;
    const KernelBitmap record_before = *target.get();
    const std::vector<uint8_t> bits_before(target.get()->bits,
                                           target.get()->bits + target.get()->bytes_per_line * target.height());
    const auto before = faxtest::Ledger();

    SetProbe({FAX_G4, 40, 8, 0, 300, 300, 0, FAX_LOAD_VIEW_0}, refusal);
    faxtest::Recorder recorder;
    FltLoadParams load = LoadParams(file.path(), target.get(), nullptr, &recorder);
    EXPECT_EQ(fltLoad(&load), refusal);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.first_bytes, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));  // a live handle on the file

    const auto after = faxtest::Ledger();
    EXPECT_EQ(after.open_files, before.open_files);
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.live_palettes, before.live_palettes);
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_EQ(std::memcmp(&record_before, target.get(), sizeof record_before), 0);
    EXPECT_EQ(std::vector<uint8_t>(target.get()->bits, target.get()->bits + bits_before.size()), bits_before);
    FaxLoadStatus status{};
    ASSERT_EQ(Qo_GetLoadStatus(&status), 1);
    EXPECT_EQ(status.result, refusal);
    EXPECT_EQ(status.rows, 0);
  }
}

// Everything the probe reports reaches the loader: the data offset past a
// container header, the resolutions, the polarity and the view perspective.
TEST(FilterEntries, TheProbesLoadInfoReachesTheLoader) {
  LedgerCheck ledger;
  Page page(640, 30);
  faxtest::Paint(page, Pattern::kText);
  TempFile stream({}, ".g3");
  FltSaveParams save = SaveParams(stream.path(), page.get(), FAX_G3_2D);
  ASSERT_EQ(fltSave(&save), FAX_OK);
  std::vector<uint8_t> bytes(57, 0xEE);
  const auto coded = stream.Read();
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  TempFile file(bytes, ".fax");

  SetProbe({FAX_G3_2D, 640, 30, 0, 300, 150, 57, FAX_LOAD_VIEW_0 | FAX_LOAD_BLACK_IS_ZERO});
  Page loaded(640, 30);
  faxtest::Recorder recorder;
  FaxLoadProgress progress{};
  progress.total_rows = 30;
  FltLoadParams load = LoadParams(file.path(), loaded.get(), &progress, &recorder);
  ASSERT_EQ(fltLoad(&load), FAX_OK);
  EXPECT_EQ(probe.first_bytes, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(faxtest::Difference(page, loaded), "");
  EXPECT_EQ(loaded.get()->x_resolution, 300);
  EXPECT_EQ(loaded.get()->y_resolution, 150);
  EXPECT_EQ(loaded.get()->view_perspective, 0);
  uint8_t colours[8];
  ASSERT_EQ(KernelPaletteColours(loaded.get()->palette, colours), 1);
  EXPECT_EQ(std::vector<uint8_t>(colours, colours + 8), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
  ASSERT_FALSE(recorder.batches.empty());
  EXPECT_EQ(recorder.batches.front().first_row, 0);
  EXPECT_EQ(recorder.batches.back().flags & FAX_ROWS_LAST, static_cast<uint32_t>(FAX_ROWS_LAST));
}

// Every allocation of a save and of a load by name, failing in turn: the
// entry gives -1, closes its file, and the ledger is back where it was.
TEST(FilterEntries, EachAllocationFailingInTurnReleasesEverything) {
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    SCOPED_TRACE(faxtest::FormatName(format));
    Page page(300, 20);
    faxtest::Paint(page, Pattern::kText);
    TempFile file({}, ".fax");
    FltSaveParams save = SaveParams(file.path(), page.get(), format);

    auto count_allocations = [](auto&& run) {
      const int64_t before = faxtest::Ledger().allocations;
      EXPECT_EQ(run(), FAX_OK);
      return faxtest::Ledger().allocations - before;
    };
    const int64_t save_allocations = count_allocations([&] { return fltSave(&save); });
    ASSERT_GE(save_allocations, 2);  // the row access and the encoder's buffer at least
    const std::vector<uint8_t> saved = file.Read();

    SetProbe({format, 300, 20, 0, 200, 200, 0, FAX_LOAD_VIEW_0});
    FaxLoadProgress progress{};
    progress.total_rows = 20;
    int64_t load_allocations = 0;
    {
      Page loaded(300, 20);
      faxtest::Recorder recorder;
      FltLoadParams load = LoadParams(file.path(), loaded.get(), &progress, &recorder);
      load_allocations = count_allocations([&] { return fltLoad(&load); });
      EXPECT_EQ(faxtest::Difference(page, loaded), "");
    }
    ASSERT_GE(load_allocations, 4);  // the RowBuffer, two lists and the input buffer

    const auto open_before = faxtest::Ledger().open_files;
    for (int64_t n = 1; n <= save_allocations; ++n) {
      SCOPED_TRACE("save, allocation " + std::to_string(n));
      LedgerCheck ledger;
      KernelFailAllocation(static_cast<int32_t>(n));
      const int32_t result = fltSave(&save);
      KernelFailAllocation(0);
      EXPECT_EQ(result, FAX_ERR_NO_MEMORY);
      EXPECT_EQ(faxtest::Ledger().open_files, open_before);
    }
    file.Write(saved);
    for (int64_t n = 1; n <= load_allocations; ++n) {
      SCOPED_TRACE("load, allocation " + std::to_string(n));
      LedgerCheck ledger;
      Page loaded(300, 20);
      faxtest::Recorder recorder;
      FltLoadParams load = LoadParams(file.path(), loaded.get(), &progress, &recorder);
      KernelFailAllocation(static_cast<int32_t>(n));
      const int32_t result = fltLoad(&load);
      KernelFailAllocation(0);
      EXPECT_EQ(result, FAX_ERR_NO_MEMORY);
      EXPECT_TRUE(recorder.batches.empty());
      EXPECT_EQ(faxtest::Ledger().open_files, open_before);
    }
  }
}

// A probe that returns 1 but fills nothing: the block it is given is zeroed,
// so the load sees a width of 0 and refuses it rather than reading garbage.
TEST(FilterEntries, AProbeThatFillsNothingLoadsNothing) {
  LedgerCheck ledger;
  TempFile file({0xFF, 0xFF, 0x00, 0x10, 0x01}, ".g4");
  Page target(16, 2);
  faxtest::Recorder recorder;
  FltLoadParams load = LoadParams(file.path(), target.get(), nullptr, &recorder);
  probe = ProbeState{};
  load.probe = [](int32_t, FaxLoadInfo*) -> int32_t { return 1; };
  EXPECT_EQ(fltLoad(&load), FAX_ERR_WIDTH);
  EXPECT_TRUE(recorder.batches.empty());

  const auto open_before = faxtest::Ledger().open_files;
  load.probe = nullptr;  // no probe: nothing says the file can be loaded
  EXPECT_EQ(fltLoad(&load), 0);
  EXPECT_EQ(faxtest::Ledger().open_files, open_before);
}

}  // namespace
