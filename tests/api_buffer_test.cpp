// SPDX-License-Identifier: MIT
// Encoding into memory: the output buffer grows by doubling from its first
// 64 KB block, a stream that fills a block exactly takes no more, and a
// buffer handed back to faxcodec_encode_into keeps its block for every page
// that fits and grows only for one that does not.
#include "faxcodec/fax.h"

#include <gtest/gtest.h>

#include <vector>

#include "counting_allocator.h"

namespace {

// A G4 page of one white column: every row codes as one V0 bit, and the
// stream is those bits, the 24 of EOFB and the fill to an even count of
// bytes (where the encoder ends its streams). A page of `bytes` * 8 - 24
// rows codes to exactly `bytes` bytes, `bytes` even.
constexpr uint32_t RowsForBytes(size_t bytes) { return static_cast<uint32_t>(bytes * 8 - 24); }

// The output blocks among those `a` gave: powers of two from 64 KB (the
// encoder's own working blocks are of other sizes).
std::vector<size_t> OutputBlocks(const faxtest::CountingAllocator& a) {
  std::vector<size_t> out;
  for (size_t s : a.sizes)
    if (s >= 65536 && (s & (s - 1)) == 0) out.push_back(s);
  return out;
}

faxcodec_encode_options G4() {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = FAXCODEC_G4;
  return o;
}

// The stream the write callback sees, for comparison.
std::vector<uint8_t> ByCallback(const std::vector<uint8_t>& column, uint32_t rows) {
  struct Rows {
    const uint8_t* p;
    static const uint8_t* Row(void* user, uint32_t i) { return static_cast<Rows*>(user)->p + i; }
  } r{column.data()};
  std::vector<uint8_t> out;
  const auto append = [](void* user, const uint8_t* data, size_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    v->insert(v->end(), data, data + size);
    return 0;
  };
  const faxcodec_encode_options o = G4();
  EXPECT_EQ(faxcodec_encode_rows(&o, 1, rows, Rows::Row, &r, append, &out, nullptr), FAXCODEC_OK);
  return out;
}

// Streams on either side of each doubling: the bytes are the callback's, the
// size the predicted one, and the blocks taken the doubling series up to the
// first that holds the stream.
TEST(ApiBuffer, GrowsByDoublingAndAStreamThatFillsABlockTakesNoMore) {
  struct Case {
    size_t bytes;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {1000, {65536}},
      {65534, {65536}},
      {65536, {65536}},
      {65538, {65536, 131072}},
      {131072, {65536, 131072}},
      {131074, {65536, 131072, 262144}},
  };
  const std::vector<uint8_t> column(RowsForBytes(131074), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const uint32_t rows = RowsForBytes(c.bytes);
    faxtest::CountingAllocator log;
    const faxcodec_allocator a = log.record();
    const faxcodec_encode_options o = G4();
    faxcodec_buffer out;
    ASSERT_EQ(faxcodec_encode(&o, column.data(), 1, 1, rows, &a, &out), FAXCODEC_OK);
    EXPECT_EQ(out.size, c.bytes);
    EXPECT_EQ(out.capacity, c.blocks.back());
    EXPECT_EQ(OutputBlocks(log), c.blocks);
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size), ByCallback(column, rows));
    faxcodec_buffer_free(&out);
    EXPECT_EQ(log.live, 0);
    // malloc's blocks grow in place or by realloc: the same bytes, the same capacity.
    faxcodec_buffer plain;
    ASSERT_EQ(faxcodec_encode(&o, column.data(), 1, 1, rows, nullptr, &plain), FAXCODEC_OK);
    EXPECT_EQ(plain.capacity, c.blocks.back());
    EXPECT_EQ(std::vector<uint8_t>(plain.data, plain.data + plain.size), ByCallback(column, rows));
    faxcodec_buffer_free(&plain);
  }
}

// One buffer through a run of pages: a page that fits keeps the block (no
// block taken, the same address), one that does not doubles it, a smaller
// one after it keeps the larger block; each time the bytes are the page's.
TEST(ApiBuffer, EncodeIntoReusesTheBlockAndGrowsOnlyWhenAPageNeedsMore) {
  struct Step {
    size_t bytes;
    size_t capacity;  // after the page
    bool new_block;
  };
  const Step steps[] = {
      {40000, 65536, true},   {65536, 65536, false}, {500, 65536, false},
      {65538, 131072, true},  {3000, 131072, false}, {131072, 131072, false},
      {200000, 262144, true}, {65536, 262144, false},
  };
  const std::vector<uint8_t> column(RowsForBytes(200000), 0);
  faxtest::CountingAllocator log;
  const faxcodec_allocator a = log.record();
  const faxcodec_encode_options o = G4();
  faxcodec_buffer out{};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.bytes);
    const uint32_t rows = RowsForBytes(s.bytes);
    const std::size_t blocks_before = OutputBlocks(log).size();
    const uint8_t* block_before = out.data;
    ASSERT_EQ(faxcodec_encode_into(&o, column.data(), 1, 1, rows, &a, &out), FAXCODEC_OK);
    EXPECT_EQ(out.size, s.bytes);
    EXPECT_EQ(out.capacity, s.capacity);
    EXPECT_EQ(OutputBlocks(log).size(), blocks_before + (s.new_block ? 1 : 0));
    if (!s.new_block) {
      EXPECT_EQ(out.data, block_before);
    }
    EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size), ByCallback(column, rows));
  }
  faxcodec_buffer_free(&out);
  EXPECT_EQ(log.live, 0);
  EXPECT_EQ(out.data, nullptr);
}

// A buffer kept from earlier calls keeps its allocator: the allocator given
// later is not asked for the output, and an error leaves a buffer that
// faxcodec_buffer_free still frees.
TEST(ApiBuffer, AKeptBufferKeepsItsAllocatorAndSurvivesAnError) {
  const std::vector<uint8_t> column(RowsForBytes(100000), 0);
  faxtest::CountingAllocator first, later;
  const faxcodec_allocator a = first.record();
  const faxcodec_allocator b = later.record();
  const faxcodec_encode_options o = G4();
  faxcodec_buffer out{};
  ASSERT_EQ(faxcodec_encode_into(&o, column.data(), 1, 1, RowsForBytes(1000), &a, &out), FAXCODEC_OK);
  ASSERT_EQ(faxcodec_encode_into(&o, column.data(), 1, 1, RowsForBytes(100000), &b, &out), FAXCODEC_OK);
  EXPECT_EQ(OutputBlocks(first), (std::vector<size_t>{65536, 131072}));
  EXPECT_TRUE(OutputBlocks(later).empty());
  faxcodec_encode_options bad = G4();
  bad.k = 0;
  EXPECT_EQ(faxcodec_encode_into(&bad, column.data(), 1, 1, 10, &a, &out), FAXCODEC_E_ARGUMENT);
  EXPECT_EQ(out.size, 0u);
  faxcodec_buffer_free(&out);
  EXPECT_EQ(first.live, 0);
  EXPECT_EQ(later.live, 0);
}

}  // namespace
