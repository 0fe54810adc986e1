// SPDX-License-Identifier: MIT
// FaxEncoder: set-up and release, page framing in both Groups and fill
// orders, the bit writer against the plain 16-bit store discipline, and
// write failures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/encode_tables.h"
#include "encode/fax_encoder.h"
#include "encode_support.h"
#include "test_support.h"

namespace {

using faxtest::KernelFile;
using faxtest::TempFile;

std::vector<uint8_t> EmptyPage(int format, bool reverse) {
  TempFile f;
  {
    KernelFile file(f.path(), true);
    fax::FaxEncoder e;
    EXPECT_EQ(fax::FaxEncoderInit(e, format, 1728, reverse, file.get()), 0);
    fax::FaxEncoderFinish(e);
    EXPECT_FALSE(e.write_failed);
    EXPECT_EQ(e.total, f.Read().size());
  }
  return f.Read();
}

TEST(FaxEncoderFraming, EmptyPagesAreExactlyTheFraming) {
  faxtest::LedgerCheck check;
  struct Case {
    int format;
    bool reverse;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // EOL (after four fill bits), then the two trailer EOLs, each aligned.
      {FAX_G3_1D, false, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {FAX_G3_2D, false, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
      {FAX_G3_1D, true, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
      {FAX_G3_2D, true, {0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
      // EOFB, then one byte of padding: the last 8 bits go out as a 16-bit unit.
      {FAX_G4, false, {0x00, 0x10, 0x01, 0x00}},
      {FAX_G4, true, {0x00, 0x08, 0x80, 0x00}},
      {0, false, {0x00, 0x10, 0x01, 0x00}},  // any other code is Group 4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmptyPage(c.format, c.reverse), c.bytes) << "format " << c.format << " reverse " << c.reverse;
    // The saver writes the same for a bitmap without rows.
    const auto saved = faxtest::SavePage(faxtest::Page(1728, 0), c.format, c.reverse);
    EXPECT_EQ(saved.result, 1);
    EXPECT_EQ(saved.bytes, c.bytes) << "saver, format " << c.format;
    EXPECT_EQ(saved.total, c.bytes.size());
  }
}

TEST(FaxEncoderInit, ObtainsThreeBuffersInOrderAndFinishReleasesThem) {
  faxtest::LedgerCheck check;
  TempFile f;
  KernelFile file(f.path(), true);
  const auto before = faxtest::Ledger();
  fax::FaxEncoder e;
  ASSERT_EQ(fax::FaxEncoderInit(e, FAX_G4, 100, false, file.get()), 0);
  EXPECT_EQ(faxtest::Ledger().live_blocks - before.live_blocks, 3);
  EXPECT_EQ(faxtest::Ledger().live_bytes - before.live_bytes, 2 * 0x10000 + 65000);
  EXPECT_EQ(e.reference.size(), 0x8000u);
  EXPECT_EQ(e.coding.size(), 0x8000u);
  EXPECT_EQ(e.output.size(), 65000u);
  EXPECT_EQ(e.reference.data()[0], 0);
  EXPECT_EQ(e.reference.data()[1], 0);
  EXPECT_EQ(e.reference.data()[2], 0);
  fax::FaxEncoderFinish(e);
  EXPECT_FALSE(e.reference || e.coding || e.output);
  EXPECT_EQ(faxtest::Ledger().live_blocks, before.live_blocks);
}

TEST(FaxEncoderInit, AFailedAllocationReturnsOneAndFinishOnlyReleases) {
  faxtest::LedgerCheck check;
  for (int nth = 1; nth <= 3; ++nth) {
    TempFile f;
    {
      KernelFile file(f.path(), true);
      fax::FaxEncoder e;
      KernelFailAllocation(nth);
      EXPECT_EQ(fax::FaxEncoderInit(e, FAX_G3_1D, 1728, false, file.get()), 1) << nth;
      KernelFailAllocation(0);
      // The buffers before the failed one were obtained and are still held.
      EXPECT_EQ(static_cast<bool>(e.reference), nth > 1);
      EXPECT_EQ(static_cast<bool>(e.coding), nth > 2);
      EXPECT_FALSE(e.output);
      fax::FaxEncoderFinish(e);
      EXPECT_FALSE(e.reference || e.coding || e.output);
    }
    EXPECT_TRUE(f.Read().empty()) << "nothing written after a failed set-up, nth " << nth;
  }
}

// The plain store discipline, kept in the test as the definition of the
// stream: a 32-bit accumulator whose pending bits end at bit 16, free bits
// 1 to 16, two bytes stored whenever the upper half fills.
struct Discipline16 {
  uint32_t acc = 0;
  uint32_t free = 16;
  std::vector<uint8_t> out;

  void Put(uint32_t entry) {
    const uint32_t length = entry >> 16;
    acc |= entry & 0xFFFFu;
    if (free > length) {
      acc <<= length;
      free -= length;
    } else {
      acc <<= free;
      out.push_back(static_cast<uint8_t>(acc >> 24));
      out.push_back(static_cast<uint8_t>(acc >> 16));
      acc <<= length - free;
      free = free - length + 16;
    }
  }
  void AlignedEol() {
    Put(((free + 4) % 8) << 16);  // that many zero bits
    Put(fax::kEolCode);
  }
  void Finish() {
    if (free < 16) {
      acc <<= free;
      out.push_back(static_cast<uint8_t>(acc >> 24));
      out.push_back(static_cast<uint8_t>(acc >> 16));
      free = 16;
    }
  }
};

// Drives the fast writer with random codes in the row coders' cadence (a
// Drain after every one or two codes, a row-start flush now and then, aligned
// EOLs), long enough to pass the buffer's end several times, and checks the
// bytes stored and the bits pending after every Drain against the plain
// discipline, then the file.
TEST(FaxEncoderBitWriter, StoresExactlyWhatTheSixteenBitDisciplineStores) {
  faxtest::LedgerCheck check;
  std::vector<uint32_t> pool;
  for (uint32_t e : fax::kWhiteTerminatingCodes) pool.push_back(e);
  for (uint32_t e : fax::kBlackTerminatingCodes) pool.push_back(e);
  for (size_t i = 1; i < 40; ++i) pool.push_back(fax::kWhiteMakeUpCodes[i]);
  for (size_t i = 1; i < 40; ++i) pool.push_back(fax::kBlackMakeUpCodes[i]);
  for (uint32_t e : fax::kVerticalCodes) pool.push_back(e);
  for (uint32_t e : {fax::kPassCode, fax::kHorizontalCode, fax::kCode2560, fax::kEolCode, fax::kTag1D, fax::kTag2D})
    pool.push_back(e);

  for (bool reverse : {false, true}) {
    TempFile f;
    Discipline16 ref;
    {
      KernelFile file(f.path(), true);
      fax::FaxEncoder e;
      ASSERT_EQ(fax::FaxEncoderInit(e, FAX_G4, 1728, reverse, file.get()), 0);
      std::mt19937 rng(reverse ? 11 : 7);
      fax::BitWriter w = e.writer;
      uint8_t* out = e.output.data();
      for (int step = 0; step < 120000; ++step) {
        const uint32_t roll = rng() % 100;
        if (roll < 2) {
          // Row start: the buffer may be flushed here.
          fax::FlushAtRowStart(e, w);
        } else if (roll < 6) {
          fax::PutAlignedEol(w);
          ref.AlignedEol();
        } else {
          const uint32_t a = pool[rng() % pool.size()];
          fax::Put(w, a);
          ref.Put(a);
          if (roll < 50) {
            const uint32_t b = pool[rng() % pool.size()];
            fax::Put(w, b);
            ref.Put(b);
          }
        }
        fax::Drain(e, w, out);
        // e.total: the bytes that have left the buffer for the file.
        ASSERT_EQ(e.total + w.pos, ref.out.size()) << "step " << step;
        ASSERT_EQ(w.bits, 16 - ref.free) << "step " << step;
        ASSERT_EQ(w.pos % 2, 0u);
        ASSERT_LE(w.pos, fax::kDrainLimit);
      }
      e.writer = w;
      EXPECT_GT(e.total, 2u * 65000u) << "the run should pass the buffer's end more than once";
      fax::FaxEncoderFinish(e);
      ref.Put(fax::kEolCode);
      ref.Put(fax::kEolCode);
      ref.Finish();
      EXPECT_FALSE(e.write_failed);
      EXPECT_EQ(e.total, ref.out.size());
    }
    std::vector<uint8_t> expect = ref.out;
    if (reverse)
      for (uint8_t& b : expect) b = fax::kBitReverse[b];
    EXPECT_EQ(f.Read(), expect) << "reverse " << reverse;
  }
}

}  // namespace
