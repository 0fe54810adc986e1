// SPDX-License-Identifier: MIT
// FaxDecoder: set-up, bit input across buffer refills, fill order, EOLs, and
// the end of the data.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/rows.h"
#include "test_support.h"

namespace {

using faxtest::Bits;
using faxtest::KernelFile;
using faxtest::TempFile;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 251) ^ 0x5A);
  return v;
}

// Reads `total_bits` bits from `d` in steps of 1 to 13 bits, calling
// RefillInput every ~40 codes as the row decoders do at row starts, and checks
// each against the file's bits.
void ExpectBitsMatch(fax::FaxDecoder& d, const std::vector<uint8_t>& data, size_t total_bits) {
  fax::BitReader r = d.reader;
  size_t at = 0;
  unsigned step = 1;
  int codes = 0;
  while (at < total_bits) {
    if (++codes % 40 == 0) fax::RefillInput(d, r);
    fax::Refill(d, r);
    const unsigned n = static_cast<unsigned>(std::min<size_t>(step, total_bits - at));
    uint32_t expect = 0;
    for (unsigned i = 0; i < n; ++i) {
      const size_t bit = at + i;
      expect = (expect << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    ASSERT_EQ(fax::Peek(r, n), expect) << "at bit " << at;
    fax::Consume(r, n);
    at += n;
    step = step % 13 + 1;
  }
  d.reader = r;
}

TEST(FaxDecoderInit, ObtainsThreeBuffersAndReadsTheFirstBlock) {
  faxtest::LedgerCheck check;
  const auto data = Pattern(1000);
  TempFile f(data);
  KernelFile file(f.path());
  {
    const auto before = faxtest::Ledger();
    fax::FaxDecoder d;
    ASSERT_EQ(fax::FaxDecoderInit(d, 68, 1728, false, file.get()), 0);
    EXPECT_EQ(faxtest::Ledger().live_blocks - before.live_blocks, 3);
    EXPECT_EQ(d.fill, 1000u);
    EXPECT_FALSE(d.more);
    EXPECT_EQ(d.tag_word, 0x80000000u);
    EXPECT_EQ(d.ended, 0);
    EXPECT_EQ(d.reference.data()[0], 0);  // all-white reference row
    EXPECT_EQ(d.reference.data()[2], 0);
    ExpectBitsMatch(d, data, 8000);
    EXPECT_TRUE(fax::AtEnd(d, d.reader));
    EXPECT_FALSE(fax::PastEnd(d, d.reader));
  }
}

TEST(FaxDecoderInit, EachFailedAllocationReturnsOneAndLeaksNothing) {
  TempFile f(Pattern(10));
  KernelFile file(f.path());
  for (int nth = 1; nth <= 3; ++nth) {
    faxtest::LedgerCheck check;
    fax::FaxDecoder d;
    KernelFailAllocation(nth);
    EXPECT_EQ(fax::FaxDecoderInit(d, 68, 100, false, file.get()), 1) << nth;
    KernelFailAllocation(0);
  }
}

TEST(FaxDecoderInit, ReverseFlagReadsEveryByteBitReversed) {
  TempFile f({0x01, 0x80, 0x0F, 0xC3});
  KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, true, file.get()), 0);
  EXPECT_EQ(fax::Peek(d.reader, 32), 0x8001F0C3u);
}

TEST(FaxDecoderInit, AFailedReadIsTheEndOfTheData) {
  TempFile f(Pattern(100));
  KernelFile file(f.path());
  fax::FaxDecoder d;
  KernelFailRead(1);
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, false, file.get()), 0);
  EXPECT_EQ(d.fill, 0u);
  EXPECT_TRUE(fax::AtEnd(d, d.reader));
}

// Exactly 65000 bytes: the refill after position 40000 reads nothing, and no
// refill happens after that.
TEST(RefillInput, AStreamOfExactly65000BytesRefillsOnceAndFindsNothing) {
  const auto data = Pattern(fax::kInputBufferBytes);
  TempFile f(data);
  KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, false, file.get()), 0);
  EXPECT_EQ(d.fill, fax::kInputBufferBytes);
  EXPECT_TRUE(d.more);
  fax::BitReader r = d.reader;
  fax::RefillInput(d, r);
  EXPECT_EQ(d.base, 0u) << "no refill before position 40000";
  // Consume to just past 40000 bytes.
  while (r.pos <= fax::kRefillThreshold) {
    fax::Refill(d, r);
    fax::Consume(r, 32);
  }
  const uint64_t at = fax::StreamBit(d, r);
  fax::RefillInput(d, r);
  EXPECT_GT(d.base, 0u);
  EXPECT_FALSE(d.more) << "the read after the move returned 0 bytes";
  EXPECT_EQ(d.base + d.fill, fax::kInputBufferBytes);
  EXPECT_EQ(fax::StreamBit(d, r), at);
  const uint64_t base = d.base;
  fax::RefillInput(d, r);
  EXPECT_EQ(d.base, base) << "no further refill";
  d.reader = r;
  // The rest reads true to the file.
  const size_t rest_bits = fax::kInputBufferBytes * 8 - at;
  std::vector<uint8_t> tail(data.begin() + static_cast<long>(at / 8), data.end());
  ASSERT_EQ(at % 8, 0u);
  ExpectBitsMatch(d, tail, rest_bits);
  EXPECT_TRUE(fax::AtEnd(d, d.reader));
}

// A long stream reads bit-exact across every refill: the between-rows move
// of the tail and the on-demand block read when a row runs to the buffer end.
TEST(RefillInput, ALongStreamReadsBitExactAcrossRefills) {
  const auto data = Pattern(200000);
  TempFile f(data);
  KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, false, file.get()), 0);
  ExpectBitsMatch(d, data, data.size() * 8);
  EXPECT_TRUE(fax::AtEnd(d, d.reader));
  fax::Refill(d, d.reader);
  fax::Consume(d.reader, 1);
  EXPECT_TRUE(fax::PastEnd(d, d.reader));
}

TEST(RefillInput, ReadsThatNeverRefillBetweenRowsStillReachTheWholeFile) {
  // No RefillInput calls at all: the reader fetches the next block itself.
  const auto data = Pattern(140000);
  TempFile f(data);
  KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, false, file.get()), 0);
  fax::BitReader r = d.reader;
  for (size_t i = 0; i < data.size(); ++i) {
    fax::Refill(d, r);
    ASSERT_EQ(fax::Peek(r, 8), data[i]) << i;
    fax::Consume(r, 8);
  }
  EXPECT_TRUE(fax::AtEnd(d, r));
}

struct EolCase {
  const char* name;
  const char* bits;   // the stream, starting at the EOL's leading zeros
  int format;
  bool ok;
  unsigned consumed;  // bits consumed by FinishEol
  uint32_t tag_top;   // expected top bit of the tag word
};

TEST(FinishEol, ConsumesAnyRunOfZerosAndTheClosingOne) {
  const std::string many(500, '0');
  const std::string huge(600000, '0');  // more zeros than one input block
  const std::vector<EolCase> cases = {
      {"nine zeros and a one", "000000000 1 1010", 66, true, 10, 0x80000000u},
      {"eleven zeros and a one (a T.4 EOL)", "00000000000 1 0110", 66, true, 12, 0x80000000u},
      {"T.4 2-D: the tag 1 follows", "00000000000 1 1 000", 67, true, 13, 0x80000000u},
      {"T.4 2-D: the tag 0 follows", "00000000000 1 0 111", 67, true, 13, 0u},
      {"data ends inside the zeros", "00000000000000000000", 66, false, 0, 0},
      {"data ends before the tag", "000000000000000 1", 67, false, 0, 0},
  };
  for (const EolCase& c : cases) {
    TempFile f(Bits(c.bits));
    KernelFile file(f.path());
    fax::FaxDecoder d;
    ASSERT_EQ(fax::FaxDecoderInit(d, c.format, 8, false, file.get()), 0);
    fax::BitReader r = d.reader;
    d.tag_word = 0x80000000u;
    const bool ok = fax::FinishEol(d, r);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (ok) {
      EXPECT_EQ(fax::StreamBit(d, r), c.consumed) << c.name;
      if (c.format == 67) {
        EXPECT_EQ(d.tag_word & 0x80000000u, c.tag_top) << c.name;
      }
    }
  }
  for (const std::string* zeros : {&many, &huge}) {
    TempFile f(Bits(*zeros + "1" + "10110000"));
    KernelFile file(f.path());
    fax::FaxDecoder d;
    ASSERT_EQ(fax::FaxDecoderInit(d, 66, 8, false, file.get()), 0);
    fax::BitReader r = d.reader;
    ASSERT_TRUE(fax::FinishEol(d, r));
    EXPECT_EQ(fax::StreamBit(d, r), zeros->size() + 1);
    fax::Refill(d, r);
    EXPECT_EQ(fax::Peek(r, 5), 0b10110u);
  }
}

TEST(EndOfData, PastEndAtEndAndOnlyZerosTellWhereAStreamStopped) {
  TempFile f(Bits("1011 0000 0000 0000"));  // two bytes: data, then zero fill
  KernelFile file(f.path());
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, 68, 8, false, file.get()), 0);
  fax::BitReader r = d.reader;
  EXPECT_FALSE(fax::OnlyZerosFrom(d, 0));
  EXPECT_FALSE(fax::OnlyZerosFrom(d, 3));
  EXPECT_TRUE(fax::OnlyZerosFrom(d, 4));
  fax::Consume(r, 15);
  EXPECT_FALSE(fax::AtEnd(d, r));
  EXPECT_FALSE(fax::PastEnd(d, r));
  fax::Consume(r, 1);
  EXPECT_TRUE(fax::AtEnd(d, r));
  EXPECT_FALSE(fax::PastEnd(d, r));
  // A code that needs bits past the end: the reader shifts in zeros and says so.
  fax::Refill(d, r);
  EXPECT_EQ(fax::Peek(r, 13), 0u);
  fax::Consume(r, 3);
  EXPECT_TRUE(fax::PastEnd(d, r));
}

TEST(SetFault, TheFirstFaultSticks) {
  fax::FaxDecoder d;
  fax::SetFault(d, fax::DecodeFault::kDataTruncated);
  fax::SetFault(d, fax::DecodeFault::kInvalidCode);
  EXPECT_EQ(d.ended, 1);
  EXPECT_EQ(d.fault, fax::DecodeFault::kDataTruncated);
}

// The byte source: a caller's memory decodes exactly as the same bytes read
// from a kernel file (rows, fault and code count) in both fill orders, for
// the bundled page in every coding, once and eight times over (the latter
// longer than one input block and its refill). Memory in the stream's own bit order is read
// in place: the decoder holds the caller's bytes themselves, takes no input
// buffer and makes no file call (a read fault switched on stays untouched);
// reversed memory is read block by block like a file.
struct Decoded {
  std::vector<std::vector<uint16_t>> rows;
  fax::DecodeFault fault = fax::DecodeFault::kNone;
  uint64_t codes = 0;
};

Decoded DecodeAll(fax::FaxDecoder& d) {
  Decoded out;
  std::vector<uint16_t> buffer(fax::kRowBufferWords);
  const fax::RowDecoder decode = fax::ChooseRowDecoder(d.format);
  for (int calls = 0; calls < 100000 && !d.ended; ++calls) {
    const uint16_t n = decode(d, buffer, 0);
    const uint16_t* row = buffer.data();
    for (uint16_t k = 0; k < n; ++k) {
      out.rows.emplace_back(fax::Runs(row), fax::Runs(row) + fax::RunCount(row));
      row = fax::NextRunRow(row);
    }
    if (n == 0) break;
  }
  out.fault = d.fault;
  out.codes = d.codes;
  return out;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

TEST(ByteSource, MemoryDecodesExactlyAsTheFileInBothFillOrders) {
  const struct {
    const char* file;
    int format;
  } samples[] = {{"fax-page.g3-1d", 66}, {"fax-page.g3-2d", 67}, {"fax-page.g4", 68}};
  for (const auto& sample : samples) {
    const std::vector<uint8_t> page = ReadWhole(std::string(FAXCODEC_SOURCE_DIR) + "/samples/" + sample.file);
    ASSERT_GT(page.size(), 1000u) << sample.file;
    for (int copies : {1, 8}) {
      std::vector<uint8_t> msb;
      for (int i = 0; i < copies; ++i) msb.insert(msb.end(), page.begin(), page.end());
      if (copies > 1) {
        ASSERT_GT(msb.size(), fax::kInputBufferBytes + fax::kRefillThreshold);
      }
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(std::string(sample.file) + " x" + std::to_string(copies) + (reverse ? " lsb" : " msb"));
        faxtest::LedgerCheck ledger;
        std::vector<uint8_t> stored = msb;
        if (reverse) fax::ReverseBits(stored);

        TempFile f(stored);
        KernelFile file(f.path());
        fax::FaxDecoder from_file;
        ASSERT_EQ(fax::FaxDecoderInit(from_file, sample.format, 1728, reverse, file.get()), 0);
        const Decoded want = DecodeAll(from_file);
        ASSERT_GE(want.rows.size(), 2292u);

        const KernelLedger before = faxtest::Ledger();
        KernelFailRead(1);  // any file read from here on would fail
        fax::FaxDecoder from_memory;
        ASSERT_EQ(fax::FaxDecoderInit(from_memory, sample.format, 1728, reverse, fax::ByteSource::Memory(stored)), 0);
        const bool in_place = from_memory.data == stored.data();
        EXPECT_EQ(in_place, !reverse);
        EXPECT_EQ(from_memory.input.data() == nullptr, !reverse) << "in place: no input buffer";
        EXPECT_EQ(faxtest::Ledger().allocations - before.allocations, reverse ? 3 : 2);
        const Decoded got = DecodeAll(from_memory);
        KernelFailRead(0);

        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.fault, want.fault);
        EXPECT_EQ(got.codes, want.codes);
        if (copies == 1) {
          EXPECT_TRUE(fax::IsCleanEnd(got.fault)) << "the page alone ends cleanly";
        }
      }
    }
  }
}

// A memory stream cut inside a row ends the page as a cut file does.
TEST(ByteSource, CutMemoryEndsThePageAsACutFileDoes) {
  const std::vector<uint8_t> page = ReadWhole(std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page.g4");
  ASSERT_GT(page.size(), 1000u);
  const std::vector<uint8_t> cut(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(page.size() / 2));
  TempFile f(cut);
  KernelFile file(f.path());
  fax::FaxDecoder from_file;
  ASSERT_EQ(fax::FaxDecoderInit(from_file, 68, 1728, false, file.get()), 0);
  const Decoded want = DecodeAll(from_file);
  fax::FaxDecoder from_memory;
  ASSERT_EQ(fax::FaxDecoderInit(from_memory, 68, 1728, false, fax::ByteSource::Memory(cut)), 0);
  const Decoded got = DecodeAll(from_memory);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.fault, fax::DecodeFault::kDataTruncated);
  EXPECT_EQ(want.fault, fax::DecodeFault::kDataTruncated);
  EXPECT_FALSE(fax::IsCleanEnd(got.fault));
  EXPECT_TRUE(fax::Failed(from_memory));
  EXPECT_GT(got.rows.size(), 100u);
  EXPECT_LT(got.rows.size(), 2292u);
}

}  // namespace
