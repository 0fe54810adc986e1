// SPDX-License-Identifier: MIT
// faxcodec_probe on the bundled samples and on pages of off-standard widths
// in every coding and fill order: the width must be the page's own (or, for
// a white right margin, one that gives the same pixels), confirmed over the
// whole stream; a width that only fits the first rows must not be taken.
#include "faxcodec/fax.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "encode_support.h"

namespace {

using faxtest::Page;

std::vector<uint8_t> ReadSample(const char* name) {
  std::ifstream in(std::string(FAXCODEC_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Encode(const Page& page, faxcodec_coding coding, bool lsb) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = coding;
  o.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  faxcodec_buffer out;
  EXPECT_EQ(faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()),
                            static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height), nullptr, &out),
            FAXCODEC_OK);
  std::vector<uint8_t> bytes(out.data, out.data + out.size);
  faxcodec_buffer_free(&out);
  return bytes;
}

// A letter page at 300 dpi: a narrow letterhead on the left for the first
// `narrow_rows` rows, then text lines across the whole width, each line with
// a mark touching the right edge (so no narrower width holds the page).
Page LetterPage(int32_t width, int32_t height, int32_t narrow_rows, uint32_t seed) {
  Page page(width, height);
  const Page head = faxtest::TextLikePage(width / 2, narrow_rows, seed);
  for (int32_t y = 0; y < narrow_rows; ++y)
    for (int32_t x = 0; x < head.width; ++x) page.Set(x, y, head.Get(x, y));
  const Page body = faxtest::TextLikePage(width, height - narrow_rows, seed + 1);
  for (int32_t y = 0; y < body.height; ++y) {
    for (int32_t x = 0; x < width; ++x) page.Set(x, narrow_rows + y, body.Get(x, y));
    if (y % 30 < 12)
      for (int32_t x = width - 9; x < width; ++x) page.Set(x, narrow_rows + y, true);
  }
  return page;
}

struct ProbeCase {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t narrow_rows;
  faxcodec_coding coding;
  bool lsb;
};

class ProbeWidths : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeWidths, FindsThePageAndConfirmsItOverTheWholeStream) {
  const ProbeCase c = GetParam();
  const Page page = LetterPage(c.width, c.height, c.narrow_rows, 17);
  const std::vector<uint8_t> stream = Encode(page, c.coding, c.lsb);
  faxcodec_probe_result r;
  ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.coding, c.coding) << r.message;
  EXPECT_EQ(r.fill_order, c.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST) << r.message;
  EXPECT_EQ(r.columns, c.width) << r.message;
  EXPECT_EQ(r.rows, static_cast<uint32_t>(c.height)) << r.message;
  EXPECT_EQ(r.confidence, FAXCODEC_CONFIRMED) << r.message;
  EXPECT_EQ(r.decode_status, FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.width_doubtful, 0) << r.message;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ProbeWidths,
    ::testing::Values(ProbeCase{"letter_g4", 2550, 600, 280, FAXCODEC_G4, false},
                      ProbeCase{"letter_g4_lsb", 2550, 600, 280, FAXCODEC_G4, true},
                      ProbeCase{"odd_g4", 1001, 400, 0, FAXCODEC_G4, false},
                      ProbeCase{"odd_g4_lsb", 1001, 400, 0, FAXCODEC_G4, true},
                      ProbeCase{"letter_g3_1d", 2550, 400, 280, FAXCODEC_G3_1D, false},
                      ProbeCase{"odd_g3_2d_lsb", 1001, 300, 0, FAXCODEC_G3_2D, true},
                      ProbeCase{"standard_g4", 1728, 500, 100, FAXCODEC_G4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that stops decoding part way: with the width unknown the probe
// says the width guess is likely wrong and names the width; told the width,
// it names the fault instead. Either way the rows before it count.
TEST(ProbeDamage, RowsThatStopDecodingMakeTheWidthDoubtful) {
  const Page page = LetterPage(2550, 600, 280, 17);
  std::vector<uint8_t> stream = Encode(page, FAXCODEC_G4, false);
  stream.resize(stream.size() * 3 / 5);
  faxcodec_probe_result r;
  ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.width_doubtful, 1) << r.message;
  EXPECT_EQ(r.confidence, FAXCODEC_GUESS) << r.message;
  EXPECT_NE(r.decode_status, FAXCODEC_OK);
  EXPECT_NE(std::string(r.message).find("width guess is likely wrong"), std::string::npos) << r.message;
  EXPECT_NE(std::string(r.message).find(std::to_string(r.columns)), std::string::npos) << r.message;

  faxcodec_probe_hints hints{FAXCODEC_G4, 2550, FAXCODEC_MSB_FIRST};
  ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), &hints, nullptr, &r), FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.columns, 2550);
  EXPECT_EQ(r.width_doubtful, 0) << r.message;
  EXPECT_GT(r.rows, 280u) << r.message;
  EXPECT_LT(r.rows, 600u) << r.message;
  EXPECT_NE(std::string(r.message).find(faxcodec_strerror(r.decode_status)), std::string::npos) << r.message;
}

// Nothing to find: the reason, in words.
TEST(ProbeDamage, NoiseIsNotRecognised) {
  std::vector<uint8_t> noise(4000);
  uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  faxcodec_probe_result r;
  EXPECT_EQ(faxcodec_probe(noise.data(), noise.size(), nullptr, nullptr, &r), FAXCODEC_E_NOT_RECOGNISED);
  EXPECT_NE(std::string(r.message).find("cannot tell the coding, fill order or width"), std::string::npos)
      << r.message;
  EXPECT_EQ(faxcodec_probe(nullptr, 0, nullptr, nullptr, &r), FAXCODEC_E_NOT_RECOGNISED);
  EXPECT_EQ(faxcodec_probe(noise.data(), noise.size(), nullptr, nullptr, nullptr), FAXCODEC_E_ARGUMENT);
}

// The bundled page in its three codings.
TEST(ProbeSamples, BundledPage) {
  const std::pair<const char*, faxcodec_coding> samples[] = {
      {"fax-page.g4", FAXCODEC_G4}, {"fax-page.g3-1d", FAXCODEC_G3_1D}, {"fax-page.g3-2d", FAXCODEC_G3_2D}};
  for (const auto& [name, coding] : samples) {
    const std::vector<uint8_t> bytes = ReadSample(name);
    faxcodec_probe_result r;
    ASSERT_EQ(faxcodec_probe(bytes.data(), bytes.size(), nullptr, nullptr, &r), FAXCODEC_OK) << name;
    EXPECT_EQ(r.coding, coding) << name << ": " << r.message;
    EXPECT_EQ(r.columns, 1728) << name << ": " << r.message;
    EXPECT_EQ(r.rows, 2292u) << name << ": " << r.message;
    EXPECT_EQ(r.fill_order, FAXCODEC_MSB_FIRST) << name;
    EXPECT_EQ(r.confidence, FAXCODEC_CONFIRMED) << name << ": " << r.message;
    EXPECT_EQ(r.alternatives, 0) << name << ": " << r.message;  // one coding only codes back confirmed
  }
}

}  // namespace
