// SPDX-License-Identifier: MIT
// faxcodec_probe on the bundled samples and on pages of off-standard widths
// in every coding and fill order: the width must be the page's own (or, for
// a white right margin, one that gives the same pixels), confirmed over the
// whole stream; a width that only fits the first rows must not be taken.
#include "faxcodec/fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/eol_census.h"
#include "counting_allocator.h"
#include "faxcodec/rows.h"
#include "support/corpus.h"
#include "test_support.h"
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

// A stream damaged part way (bytes of zeros: an EOL where T.6 has none):
// with the width unknown the probe says the width guess is likely wrong and
// names the width; told the width, it names the fault instead. Either way
// the rows before it count.
TEST(ProbeDamage, RowsThatStopDecodingMakeTheWidthDoubtful) {
  const Page page = LetterPage(2550, 600, 280, 17);
  std::vector<uint8_t> stream = Encode(page, FAXCODEC_G4, false);
  std::fill(stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 5),
            stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 5 + 64), uint8_t{0});
  faxcodec_probe_result r;
  ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.width_doubtful, 1) << r.message;
  EXPECT_EQ(r.data_cut, 0) << r.message;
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

// The decode parameters the probe found.
faxcodec_params ParamsAsProbed(const faxcodec_probe_result& r) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = r.coding;
  p.columns = r.columns;
  p.fill_order = r.fill_order;
  p.end_of_line = r.end_of_line;
  p.encoded_byte_align = r.byte_aligned;
  return p;
}

// The rows a decode with the probed settings writes.
faxcodec_report DecodeAsProbed(const std::vector<uint8_t>& stream, const faxcodec_probe_result& r) {
  const faxcodec_params p = ParamsAsProbed(r);
  faxcodec_image image;
  faxcodec_report report;
  faxcodec_decode_image(&p, stream.data(), stream.size(), nullptr, &image, &report);
  faxcodec_image_free(&image);
  return report;
}

// A cut stream, the commonest damage: read at the width whose rows run to
// the end of the data and code back to it, never at a narrower one whose
// rows stop further up; the rows it reports are those a decode writes.
TEST(ProbeCut, CutStreamsAreReadAtTheirOwnWidth) {
  // The letter page's first 280 rows are a letterhead 1275 pixels wide: cut
  // within them, a narrower width reads them as well.
  struct CutCase {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t width;
    int first_tenth;
  };
  std::vector<CutCase> cases;
  cases.push_back({"sample", ReadSample("fax-page.g4"), 1728, 1});
  cases.push_back({"letter 2550", Encode(LetterPage(2550, 600, 280, 17), FAXCODEC_G4, false), 2550, 5});
  cases.push_back({"letter 2550 lsb", Encode(LetterPage(2550, 600, 280, 17), FAXCODEC_G4, true), 2550, 5});
  for (const CutCase& c : cases) {
    for (int tenth = c.first_tenth; tenth <= 9; ++tenth) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(tenth * 10) + "%");
      const std::vector<uint8_t> cut(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(c.stream.size() * tenth / 10));
      faxcodec_probe_result r;
      ASSERT_EQ(faxcodec_probe(cut.data(), cut.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
      EXPECT_EQ(r.coding, FAXCODEC_G4) << r.message;
      EXPECT_EQ(r.columns, c.width) << r.message;
      EXPECT_EQ(r.data_cut, 1) << r.message;
      EXPECT_EQ(r.width_doubtful, 0) << r.message;
      EXPECT_EQ(r.confidence, FAXCODEC_CONFIRMED) << r.message;
      EXPECT_EQ(r.decode_status, FAXCODEC_E_TRUNCATED) << r.message;
      const faxcodec_report report = DecodeAsProbed(cut, r);
      EXPECT_EQ(report.rows, r.rows) << r.message;
      EXPECT_NE(std::string(r.message).find("after " + std::to_string(report.rows) + " whole rows"), std::string::npos)
          << r.message;
    }
  }
}

// Every row layout the encoder makes, probed with nothing given: coding,
// fill order, width, EOLs or none, aligned rows, MH-RLE and K; decoded as
// probed, each gives the page back.
struct FormCase {
  const char* name;
  faxcodec_coding coding;  // what the encoder is asked for
  bool no_eol;
  bool aligned;
  int32_t k;
  bool lsb;
  faxcodec_coding probed;  // what the probe names it
  int32_t width = 1728;
};

class ProbeForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ProbeForms, FindsTheRowLayoutAndDecodesThePageAsProbed) {
  const FormCase c = GetParam();
  const Page page = faxtest::TextLikePage(c.width, 300, 23);
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = c.coding;
  o.no_eol = c.no_eol;
  o.byte_aligned = c.aligned;
  o.k = c.k;
  o.fill_order = c.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  faxcodec_buffer out;
  ASSERT_EQ(faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()), static_cast<uint32_t>(c.width),
                            300, nullptr, &out),
            FAXCODEC_OK);
  const std::vector<uint8_t> stream(out.data, out.data + out.size);
  faxcodec_buffer_free(&out);

  faxcodec_probe_result r;
  ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
  EXPECT_EQ(r.coding, c.probed) << r.message;
  EXPECT_EQ(r.fill_order, c.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST) << r.message;
  EXPECT_EQ(r.columns, c.width) << r.message;
  EXPECT_EQ(r.rows, 300u) << r.message;
  const bool group3_eols = c.coding != FAXCODEC_G4 && c.coding != FAXCODEC_MH_RLE && !c.no_eol;
  EXPECT_EQ(r.end_of_line, group3_eols ? 1 : 0) << r.message;
  // Our encoder ends every EOL on a byte boundary.
  EXPECT_EQ(r.byte_aligned, c.aligned || c.coding == FAXCODEC_MH_RLE || group3_eols ? 1 : 0) << r.message;
  EXPECT_EQ(r.k, c.coding == FAXCODEC_G3_2D && !c.no_eol ? c.k : 0) << r.message;
  EXPECT_EQ(r.data_cut, 0) << r.message;
  if (c.no_eol) {
    EXPECT_NE(std::string(r.message).find("rows without EOLs"), std::string::npos) << r.message;
  }

  const faxcodec_params p = ParamsAsProbed(r);
  faxcodec_image image;
  faxcodec_report report;
  ASSERT_EQ(faxcodec_decode_image(&p, stream.data(), stream.size(), nullptr, &image, &report), FAXCODEC_OK)
      << r.message << "; the decode stopped after row " << report.rows;
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + page.bits.size()), page.bits);
  faxcodec_image_free(&image);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ProbeForms,
    ::testing::Values(FormCase{"g3_1d_eols", FAXCODEC_G3_1D, false, false, 4, false, FAXCODEC_G3_1D},
                      FormCase{"g3_2d_eols_k4", FAXCODEC_G3_2D, false, false, 4, false, FAXCODEC_G3_2D},
                      FormCase{"g3_2d_eols_k2_lsb", FAXCODEC_G3_2D, false, false, 2, true, FAXCODEC_G3_2D},
                      FormCase{"g3_2d_eols_k1", FAXCODEC_G3_2D, false, false, 1, false, FAXCODEC_G3_2D},
                      FormCase{"g3_1d_no_eol", FAXCODEC_G3_1D, true, false, 4, false, FAXCODEC_G3_1D},
                      FormCase{"g3_1d_no_eol_lsb", FAXCODEC_G3_1D, true, false, 4, true, FAXCODEC_G3_1D},
                      FormCase{"g3_2d_no_eol", FAXCODEC_G3_2D, true, false, 4, false, FAXCODEC_G3_2D},
                      FormCase{"g3_1d_no_eol_aligned", FAXCODEC_G3_1D, true, true, 4, false, FAXCODEC_G3_1D},
                      FormCase{"g3_2d_no_eol_aligned_lsb", FAXCODEC_G3_2D, true, true, 4, true, FAXCODEC_G3_2D},
                      FormCase{"mh_rle", FAXCODEC_MH_RLE, false, true, 4, false, FAXCODEC_MH_RLE},
                      FormCase{"mh_rle_lsb", FAXCODEC_MH_RLE, false, true, 4, true, FAXCODEC_MH_RLE},
                      // White rows of 2432 take a make-up code with seven
                      // leading zeros, behind up to seven bits of fill: an
                      // EOL's pattern where no EOL is.
                      FormCase{"mh_rle_2432", FAXCODEC_MH_RLE, false, true, 4, false, FAXCODEC_MH_RLE, 2432},
                      // Off the standard widths (glyphs and small images in
                      // PDFs): where the first row's runs add up to.
                      FormCase{"g3_1d_no_eol_37", FAXCODEC_G3_1D, true, false, 4, false, FAXCODEC_G3_1D, 37},
                      FormCase{"g3_1d_no_eol_1001_lsb", FAXCODEC_G3_1D, true, false, 4, true, FAXCODEC_G3_1D, 1001},
                      FormCase{"g3_2d_no_eol_333", FAXCODEC_G3_2D, true, false, 4, false, FAXCODEC_G3_2D, 333},
                      FormCase{"g3_2d_no_eol_aligned_1001", FAXCODEC_G3_2D, true, true, 4, false, FAXCODEC_G3_2D, 1001},
                      FormCase{"mh_rle_1001", FAXCODEC_MH_RLE, false, true, 4, false, FAXCODEC_MH_RLE, 1001},
                      FormCase{"mh_rle_64_lsb", FAXCODEC_MH_RLE, false, true, 4, true, FAXCODEC_MH_RLE, 64},
                      FormCase{"g4", FAXCODEC_G4, false, false, 4, false, FAXCODEC_G4}),
    [](const auto& info) { return std::string(info.param.name); });

// A T.4 1-D stream coded without EOLs, decoded as if it had them under
// resync: read as the classic decoder reads it, every row exact, and the
// report says the rows came without EOLs. Under stop the first row's
// missing EOL ends the page, as T.4 demands.
TEST(ProbeForms, RowsWithoutEolsDecodeUnderResyncAsTheyAre) {
  const Page page = faxtest::TextLikePage(1728, 200, 29);
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = FAXCODEC_G3_1D;
  o.no_eol = 1;
  for (const int32_t rtc : {0, 1}) {
    SCOPED_TRACE(rtc ? "with RTC" : "no RTC");
    o.rtc = rtc;
    faxcodec_buffer out;
    ASSERT_EQ(faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()), 1728, 200, nullptr, &out),
              FAXCODEC_OK);
    faxcodec_params p;
    faxcodec_params_init(&p);
    p.coding = FAXCODEC_G3_1D;
    p.columns = 1728;
    p.damage = FAXCODEC_DAMAGE_RESYNC;
    faxcodec_image image;
    faxcodec_report report;
    ASSERT_EQ(faxcodec_decode_image(&p, out.data, out.size, nullptr, &image, &report), FAXCODEC_OK);
    EXPECT_EQ(report.rows, 200u);
    EXPECT_EQ(report.damaged_rows, 0u);
    EXPECT_EQ(report.rows_without_eols, 1);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + page.bits.size()), page.bits);
    faxcodec_image_free(&image);
    p.damage = FAXCODEC_DAMAGE_STOP;
    EXPECT_NE(faxcodec_decode_image(&p, out.data, out.size, nullptr, &image, &report), FAXCODEC_OK);
    faxcodec_image_free(&image);
    faxcodec_buffer_free(&out);
  }
  // The classic rows with EOLs say nothing of the kind.
  const std::vector<uint8_t> sample = ReadSample("fax-page.g3-1d");
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = FAXCODEC_G3_1D;
  p.damage = FAXCODEC_DAMAGE_RESYNC;
  faxcodec_image image;
  faxcodec_report report;
  ASSERT_EQ(faxcodec_decode_image(&p, sample.data(), sample.size(), nullptr, &image, &report), FAXCODEC_OK);
  EXPECT_EQ(report.rows_without_eols, 0);
  faxcodec_image_free(&image);
}

// With each of the probe's blocks failing in turn, the probe says no
// memory, never a reading (a wrong one: the trial that could not start
// looked like a width that does not decode), and gives every block back.
TEST(ProbeAllocator, EachFailingBlockGivesNoMemory) {
  const char* samples[] = {"fax-page.g4", "fax-page.g3-1d", "fax-page.g3-2d"};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadSample(name);
    faxtest::CountingAllocator all;
    faxcodec_allocator a = all.record();
    faxcodec_probe_result r;
    ASSERT_EQ(faxcodec_probe(bytes.data(), bytes.size(), nullptr, &a, &r), FAXCODEC_OK) << r.message;
    EXPECT_EQ(r.confidence, FAXCODEC_CONFIRMED) << r.message;
    EXPECT_EQ(all.live, 0);
    const int blocks = all.taken;
    EXPECT_GT(blocks, 0);
    for (int n = 1; n <= blocks; ++n) {
      SCOPED_TRACE(n);
      faxtest::CountingAllocator failing;
      failing.fail_at = n;
      a = failing.record();
      EXPECT_EQ(faxcodec_probe(bytes.data(), bytes.size(), nullptr, &a, &r), FAXCODEC_E_NO_MEMORY) << r.message;
      EXPECT_EQ(failing.live, 0);
    }
  }
}

// The shared corpus's raw streams (one segment, from offset 0), probed with
// nothing given: the coding, width and fill order its manifest records. Its
// Group 4 pages also cut at 30% and 60%: read at their own width up to the
// cut (a page narrower than half the narrowest standard width reads as well
// at 1728 until a row reaches its edge, so those are left out of the cuts).
TEST(ProbeCorpus, RawStreamsAreReadAsTheManifestRecords) {
  namespace fs = std::filesystem;
  const fs::path dir = faxtest::CorpusDir();
  if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir << " (set FAXCODEC_CORPUS_DIR)";
  int probed = 0;
  for (const faxtest::TsvRow& row : faxtest::ReadTsv(dir / "MANIFEST.tsv")) {
    if (row.at("data_offset") != "0" || row.at("segments") != "1") continue;
    const std::string name = row.at("name");
    std::ifstream in(dir / row.at("stream_file"), std::ios::binary);
    const std::vector<uint8_t> whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int32_t width = std::stoi(row.at("width"));
    const bool g4 = row.at("coding") == "g4";
    for (const int percent : {100, 30, 60}) {
      if (percent != 100 && (!g4 || 2 * width < 1728)) continue;
      SCOPED_TRACE(name + " at " + std::to_string(percent) + "%");
      const std::vector<uint8_t> stream(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * percent / 100));
      faxcodec_probe_result r;
      ASSERT_EQ(faxcodec_probe(stream.data(), stream.size(), nullptr, nullptr, &r), FAXCODEC_OK) << r.message;
      EXPECT_EQ(faxcodec_coding_name(r.coding), row.at("coding")) << r.message;
      EXPECT_EQ(r.columns, width) << r.message;
      EXPECT_EQ(r.fill_order, row.at("fill_order") == "lsb" ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST) << r.message;
      if (percent != 100) {
        EXPECT_EQ(r.data_cut, 1) << r.message;
      }
      ++probed;
    }
  }
  EXPECT_GT(probed, 0);
}

// Where the EOLs fall, by their bit pattern: a table of bit strings (an EOL
// is 11 zeros and a 1; the bits between stand for a row's codes, a tag bit
// first, which the census does not count as a code), each read as written
// and, bit-reversed byte by byte, least significant bit first.
TEST(ProbeEolCensus, CountsRowEolsAlignmentAndK) {
  struct CensusCase {
    const char* name;
    const char* bits;
    uint32_t row_eols;
    uint32_t eols;
    bool byte_aligned;
    int32_t k;
  };
  const CensusCase cases[] = {
      {"nothing", "", 0, 0, false, 0},
      {"nine zeros are no EOL", "0000000001 10 0000000001 10 0000000001 10", 0, 0, false, 0},
      {"four rows", "000000000001 011 000000000001 0110 000000000001 01 000000000001 001", 4, 4, false, 0},
      // RTC: the EOL behind the last row is a row's; those behind it are not.
      {"rows then RTC", "000000000001 011 000000000001 0110 000000000001 000000000001 000000000001 000000000001",
       3, 6, false, 0},
      // Fill in front of each EOL makes its 1 end a byte; the rows start on one.
      {"aligned", "00000000 00000001 01100000 00000000 00000001 01100000 0000000000000001 011", 3, 3, true, 0},
      // T.4 2-D: the bit behind each EOL is the next row's tag; 1 every third row.
      {"K 3", "000000000001 1 10 000000000001 0 10 000000000001 0 10 000000000001 1 10 000000000001 0 10 "
              "000000000001 0 10 000000000001 1 10",
       7, 7, false, 3},
      {"K irregular", "000000000001 1 10 000000000001 0 10 000000000001 1 10 000000000001 0 10 "
                      "000000000001 0 10 000000000001 1 10",
       6, 6, false, 0},
      // A tag that leads the byte behind an aligned EOL; every row 1-D.
      {"K 1 behind aligned EOLs", "00000000 00000001 11000000 00000000 00000001 11000000 00000000 00000001 11", 3,
       3, true, 1},
  };
  for (const CensusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> msb = faxtest::Bits(c.bits);
    std::vector<uint8_t> lsb = msb;
    fax::ReverseBits(lsb);
    for (const auto& [bytes, lsb_first] : {std::pair{msb, false}, std::pair{lsb, true}}) {
      const fax::api::EolCensus got = fax::api::TakeEolCensus(bytes, lsb_first);
      EXPECT_EQ(got.row_eols, c.row_eols) << lsb_first;
      EXPECT_EQ(got.eols, c.eols) << lsb_first;
      EXPECT_EQ(got.byte_aligned, c.byte_aligned) << lsb_first;
      EXPECT_EQ(got.k, c.k) << lsb_first;
    }
  }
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
