// SPDX-License-Identifier: MIT
// fax.hpp: the owning types and the row-by-row objects over the C API, on
// the bundled page; moved-from objects are empty and safe to destroy.
#include "faxcodec/fax.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadSample(const char* name) {
  std::ifstream in(std::string(FAXCODEC_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ApiCpp, DecodeStreamEncodeAgree) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  faxcodec::DecodeResult page = faxcodec::Decode(g4, faxcodec::Params(FAXCODEC_G4, 1728));
  ASSERT_TRUE(page.ok()) << faxcodec_strerror(page.status);
  ASSERT_EQ(page.bitmap.height(), 2292u);
  EXPECT_EQ(page.report.rows, 2292u);

  // Into the caller's buffer.
  std::vector<uint8_t> mine(216 * 2292);
  EXPECT_EQ(faxcodec::DecodeInto(g4, faxcodec::Params(FAXCODEC_G4, 1728), mine, 216), FAXCODEC_OK);
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), page.bitmap.pixels().begin()));

  // Row by row, into an encoder whose sink is a lambda: the sample's bytes.
  auto [decoder, opened] = faxcodec::Decoder::Open(g4, faxcodec::Params(FAXCODEC_G4, 1728));
  ASSERT_EQ(opened, FAXCODEC_OK);
  std::vector<uint8_t> coded;
  auto sink = [&coded](std::span<const uint8_t> bytes) {
    coded.insert(coded.end(), bytes.begin(), bytes.end());
    return true;
  };
  auto [encoder, made] = faxcodec::Encoder::Open(faxcodec::EncodeOptions(FAXCODEC_G4), 1728, sink);
  ASSERT_EQ(made, FAXCODEC_OK);
  std::vector<uint8_t> row(216);
  uint32_t rows = 0;
  faxcodec::Status s;
  while ((s = decoder.NextRow(row)) == FAXCODEC_OK) {
    ASSERT_TRUE(std::equal(row.begin(), row.end(), page.bitmap.row(rows).begin())) << rows;
    ASSERT_EQ(encoder.PutRow(row), FAXCODEC_OK);
    ++rows;
  }
  EXPECT_EQ(s, FAXCODEC_END);
  EXPECT_EQ(rows, 2292u);
  EXPECT_EQ(decoder.report().rows, 2292u);
  ASSERT_EQ(encoder.Finish(), FAXCODEC_OK);
  EXPECT_EQ(coded, g4);

  const faxcodec::EncodeResult again =
      faxcodec::Encode(page.bitmap.pixels(), page.bitmap.stride(), page.bitmap.width(), page.bitmap.height());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(std::equal(again.bytes.span().begin(), again.bytes.span().end(), g4.begin(), g4.end()));
  // A pixel span shorter than the rows claimed is refused before the C call.
  EXPECT_EQ(faxcodec::Encode(page.bitmap.pixels().first(216 * 10), 216, 1728, 11).status, FAXCODEC_E_ARGUMENT);

  faxcodec_probe_result probed;
  ASSERT_EQ(faxcodec::Probe(g4, probed), FAXCODEC_OK);
  EXPECT_EQ(probed.columns, 1728);

  // Moves leave empty objects behind.
  faxcodec::Bitmap moved = std::move(page.bitmap);
  EXPECT_EQ(page.bitmap.height(), 0u);
  EXPECT_EQ(moved.height(), 2292u);
  faxcodec::Decoder other = std::move(decoder);
  EXPECT_FALSE(decoder);
  EXPECT_TRUE(other);
}

// A sink that refuses: the encoder reports the write failure and keeps it.
TEST(ApiCpp, RefusingSinkFails) {
  auto refuse = [](std::span<const uint8_t>) { return false; };
  auto [encoder, made] = faxcodec::Encoder::Open(faxcodec::EncodeOptions(FAXCODEC_G3_1D), 64, refuse);
  ASSERT_EQ(made, FAXCODEC_OK);
  const std::vector<uint8_t> row(8, 0x0F);
  faxcodec::Status s = FAXCODEC_OK;
  for (int i = 0; i < 20000 && s == FAXCODEC_OK; ++i) s = encoder.PutRow(row);
  if (s == FAXCODEC_OK) s = encoder.Finish();
  EXPECT_EQ(s, FAXCODEC_E_WRITE);
  EXPECT_EQ(encoder.PutRow(row), FAXCODEC_E_WRITE);
}

}  // namespace
