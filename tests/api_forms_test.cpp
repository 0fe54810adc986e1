// SPDX-License-Identifier: MIT
// The plain API over the stream forms and the damage handling: every form
// the encoder writes gives the module saver's bytes and decodes back through
// memory, a read callback and the streaming decoder with an honest report; a
// damaged stream under stop and resync reports what the module's loader
// reports for the same bytes; and the corpus's variant cases (MH-RLE,
// byte-aligned rows) decode exactly.
#include "faxcodec/fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decode_test_support.h"
#include "encode_support.h"
#include "corpus_gate.h"
#include "support/corpus.h"
#include "support/pbm.h"
#include "test_support.h"

namespace {

using faxtest::Page;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Form {
  const char* name;
  faxcodec_coding coding;
  bool lsb = false;
  bool byte_aligned = false;
  bool no_eol = false;
  int32_t k = 4;
  bool rtc = true;
  uint32_t save_flags = 0;           // the module saver's flags for the same stream
  int32_t end_marker = FAXCODEC_END_NONE;  // what the decode of the whole stream meets
};

int32_t FormatOf(faxcodec_coding coding) {
  return coding == FAXCODEC_G3_2D ? FAX_G3_2D : coding == FAXCODEC_G4 ? FAX_G4 : FAX_G3_1D;
}

std::vector<uint8_t> Encode(const Page& page, const faxcodec_encode_options& o) {
  faxcodec_buffer out;
  const faxcodec_status s = faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()),
                                            static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                                            nullptr, &out);
  EXPECT_EQ(s, FAXCODEC_OK) << faxcodec_strerror(s);
  std::vector<uint8_t> bytes(out.data, out.data + out.size);
  faxcodec_buffer_free(&out);
  return bytes;
}

faxcodec_encode_options EncodeOptions(const Form& f) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = f.coding;
  o.fill_order = f.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  o.byte_aligned = f.byte_aligned;
  o.no_eol = f.no_eol;
  o.k = f.k;
  o.rtc = f.rtc;
  return o;
}

faxcodec_params DecodeParams(const Form& f, int32_t width, int32_t rows) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = f.coding;
  p.columns = width;
  p.rows = rows;
  p.fill_order = f.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  p.encoded_byte_align = f.byte_aligned;
  p.end_of_line = !f.no_eol;
  return p;
}

// A read callback handing out the stream three bytes at a time.
struct Pieces {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
  static ptrdiff_t Read(void* user, uint8_t* buffer, size_t size) {
    auto* p = static_cast<Pieces*>(user);
    const size_t n = std::min({size, p->data->size() - p->pos, size_t{3}});
    std::copy_n(p->data->data() + p->pos, n, buffer);
    p->pos += n;
    return static_cast<ptrdiff_t>(n);
  }
};

Page DecodeToPage(const std::vector<uint8_t>& stream, const faxcodec_params& p, int32_t capacity,
                  faxcodec_status* status, faxcodec_report* report) {
  Page page(p.columns, capacity);
  *status = faxcodec_decode(&p, stream.data(), stream.size(), page.bits.data(), static_cast<size_t>(page.RowBytes()),
                            static_cast<uint32_t>(capacity), nullptr, report);
  return page;
}

class ApiForms : public ::testing::TestWithParam<Form> {};

// Each form: the API's bytes are the module saver's with the matching flags,
// and the three decode routes give the page back, with the end marker the
// stream carries and every byte accounted for.
TEST_P(ApiForms, EncodeAndDecodeEveryForm) {
  const Form f = GetParam();
  SCOPED_TRACE(f.name);
  Page page = faxtest::TextLikePage(1001, 90, 5);
  const Page noise = faxtest::RandomPage(1001, 2, 0.5, 3);
  for (int32_t y = 0; y < 2; ++y) std::copy_n(noise.Row(y), page.RowBytes(), page.Row(y + 40));
  const std::vector<uint8_t> stream = Encode(page, EncodeOptions(f));
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream, faxtest::SavePage(page, FormatOf(f.coding), f.lsb, KERNEL_VIEW_TOP_DOWN, f.save_flags).bytes);

  // Streams with an end marker decode with no height given; the others are
  // told theirs (a stream without EOLs or EOFB has nothing else to end it).
  const int32_t rows = f.end_marker == FAXCODEC_END_NONE ? page.height : 0;
  const faxcodec_params p = DecodeParams(f, page.width, rows);
  faxcodec_status status;
  faxcodec_report report;
  const Page decoded = DecodeToPage(stream, p, page.height, &status, &report);
  ASSERT_EQ(status, FAXCODEC_OK) << faxcodec_strerror(status);
  EXPECT_EQ(faxtest::FirstDifferentRow(decoded, page), -1);
  EXPECT_EQ(report.rows, static_cast<uint32_t>(page.height));
  EXPECT_EQ(report.damaged_rows, 0u);
  EXPECT_EQ(report.first_damaged_row, -1);
  EXPECT_EQ(report.stopped_by_damage, 0);
  EXPECT_EQ(report.end_marker, f.end_marker);
  EXPECT_EQ(report.status, FAXCODEC_OK);
  // Every byte is used or reported left over; behind a marker at most the
  // encoder's padding to a whole 16-bit unit is left.
  EXPECT_EQ(report.bytes_used + report.bytes_after_end, stream.size());
  if (f.end_marker != FAXCODEC_END_NONE) {
    EXPECT_LE(report.bytes_after_end, 1u);
  }

  // Through a read callback, the same page and report.
  Page read(page.width, page.height);
  Pieces pieces{&stream};
  faxcodec_report read_report;
  ASSERT_EQ(faxcodec_decode_read(&p, Pieces::Read, &pieces, read.bits.data(), static_cast<size_t>(read.RowBytes()),
                                 static_cast<uint32_t>(read.height), nullptr, &read_report),
            FAXCODEC_OK);
  EXPECT_EQ(read.bits, page.bits);
  EXPECT_EQ(read_report.end_marker, report.end_marker);
  EXPECT_EQ(read_report.bytes_used, report.bytes_used);

  // Row by row; the report after the end is the whole page's.
  faxcodec_decoder* d = nullptr;
  ASSERT_EQ(faxcodec_decoder_new_memory(&p, stream.data(), stream.size(), nullptr, &d), FAXCODEC_OK);
  std::vector<uint8_t> row(static_cast<size_t>(page.RowBytes()));
  for (int32_t y = 0; y < page.height; ++y) {
    ASSERT_EQ(faxcodec_decoder_next_row(d, row.data(), row.size()), FAXCODEC_OK) << "row " << y;
    ASSERT_TRUE(std::equal(row.begin(), row.end(), page.Row(y))) << "row " << y;
  }
  EXPECT_EQ(faxcodec_decoder_next_row(d, row.data(), row.size()), FAXCODEC_END);
  faxcodec_report streamed;
  faxcodec_decoder_report(d, &streamed);
  EXPECT_EQ(streamed.rows, report.rows);
  EXPECT_EQ(streamed.end_marker, report.end_marker);
  faxcodec_decoder_free(d);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ApiForms,
    ::testing::Values(
        Form{"g3-1d with RTC", FAXCODEC_G3_1D, false, false, false, 4, true, FAX_SAVE_RTC, FAXCODEC_END_RTC},
        Form{"g3-1d lsb, classic trailer", FAXCODEC_G3_1D, true, false, false, 4, false, 0, FAXCODEC_END_DATA_END},
        Form{"g3-2d k=4 with RTC", FAXCODEC_G3_2D, false, false, false, 4, true, FAX_SAVE_RTC, FAXCODEC_END_RTC},
        Form{"g3-2d k=1", FAXCODEC_G3_2D, false, false, false, 1, true, FAX_SAVE_RTC | FAX_SAVE_K(1),
             FAXCODEC_END_RTC},
        Form{"g3-2d k=7 lsb", FAXCODEC_G3_2D, true, false, false, 7, true, FAX_SAVE_RTC | FAX_SAVE_K(7),
             FAXCODEC_END_RTC},
        Form{"g3-1d no EOLs", FAXCODEC_G3_1D, false, false, true, 4, false, FAX_SAVE_NO_EOL, FAXCODEC_END_NONE},
        Form{"g3-1d no EOLs, byte-aligned", FAXCODEC_G3_1D, false, true, true, 4, false,
             FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN, FAXCODEC_END_NONE},
        Form{"g3-2d no EOLs with RTC", FAXCODEC_G3_2D, false, false, true, 4, true, FAX_SAVE_NO_EOL | FAX_SAVE_RTC,
             FAXCODEC_END_RTC},
        Form{"g3-2d no EOLs, byte-aligned, k=2", FAXCODEC_G3_2D, false, true, true, 2, false,
             FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN | FAX_SAVE_K(2), FAXCODEC_END_NONE},
        Form{"g4", FAXCODEC_G4, false, false, false, 4, true, 0, FAXCODEC_END_EOFB},
        Form{"g4 byte-aligned lsb", FAXCODEC_G4, true, true, false, 4, true, FAX_SAVE_BYTE_ALIGN, FAXCODEC_END_EOFB},
        Form{"mh-rle", FAXCODEC_MH_RLE, false, false, false, 4, true, FAX_SAVE_MH_RLE, FAXCODEC_END_NONE},
        Form{"mh-rlew lsb", FAXCODEC_MH_RLEW, true, false, false, 4, true, FAX_SAVE_MH_RLEW, FAXCODEC_END_NONE}),
    [](const ::testing::TestParamInfo<Form>& info) { return "form" + std::to_string(info.index); });

// The module's load report for the same bytes and stream form.
FaxLoadReport ModuleReport(const std::vector<uint8_t>& stream, int32_t format, int32_t width, int32_t rows,
                           uint32_t flags, std::vector<faxtest::Runs>* rows_out = nullptr) {
  const faxtest::Loaded r = faxtest::LoadStream(stream, {.format = format, .width = width, .rows = rows, .flags = flags});
  FaxLoadReport report{};
  EXPECT_EQ(Qo_GetLoadReport(&report), 1);
  if (rows_out) *rows_out = r.rows;
  return report;
}

void ExpectSameReport(const faxcodec_report& api, const FaxLoadReport& module) {
  EXPECT_EQ(api.damaged_rows, module.damaged_rows);
  EXPECT_EQ(api.longest_damaged_run, module.longest_damaged_run);
  EXPECT_EQ(api.first_damaged_row, module.first_damaged_row);
  EXPECT_EQ(api.first_damage_byte, module.first_damage_byte);
  EXPECT_EQ(api.first_damage_bit, module.first_damage_bit);
  EXPECT_EQ(api.first_damage_kind, module.first_damage_kind);
}

// Concatenated Group 4 blocks, each ended by EOFB and padded to a byte or
// (as our encoder does) to a 16-bit word: with the module's all-blocks bit
// and with the API's EndOfBlock false they decode as one clean page, every
// block's rows in turn, the word fill skipped whether the block before came
// out at an even or an odd length.
TEST(ApiBlocks, ConcatenatedG4BlocksPaddedToByteOrWordDecodeAsOnePage) {
  const Page pages[] = {faxtest::TextLikePage(1728, 37, 21), faxtest::RandomPage(1728, 11, 0.2, 22),
                        faxtest::TextLikePage(1728, 23, 23)};
  bool odd_block_met = false;  // a block whose word fill is a whole zero byte
  struct Case {
    int blocks;
    bool word;  // pad each block to a 16-bit word (else to a byte)
    bool mixed; // the second block padded the other way
  };
  for (const Case c : {Case{2, false, false}, Case{2, true, false}, Case{3, false, false}, Case{3, true, false},
                       Case{3, true, true}}) {
    for (const bool lsb : {false, true}) {
      SCOPED_TRACE(std::to_string(c.blocks) + (c.word ? " word" : " byte") + (c.mixed ? " mixed" : "") +
                   (lsb ? " lsb" : " msb"));
      std::vector<uint8_t> stream;
      Page whole(1728, 0);
      for (int b = 0; b < c.blocks; ++b) {
        std::vector<uint8_t> block = Encode(pages[b], EncodeOptions(Form{"", FAXCODEC_G4, lsb}));
        ASSERT_FALSE(block.empty());
        ASSERT_EQ(block.size() % 2, 0u);  // our encoder pads to a word
        // The EOFB's last 1 is in the last nonzero byte; the zeros after
        // it are fill.
        while (!block.empty() && block.back() == 0) block.pop_back();
        if (block.size() % 2 == 1) odd_block_met = true;
        if (c.word != (c.mixed && b == 1) && block.size() % 2 == 1) block.push_back(0);
        stream.insert(stream.end(), block.begin(), block.end());
        whole.bits.insert(whole.bits.end(), pages[b].bits.begin(), pages[b].bits.end());
        whole.height += pages[b].height;
      }

      faxcodec_params p = DecodeParams(Form{"", FAXCODEC_G4, lsb}, 1728, 0);
      p.end_of_block = 0;
      faxcodec_status status{};
      faxcodec_report report{};
      const Page got = DecodeToPage(stream, p, whole.height + 8, &status, &report);
      EXPECT_EQ(status, FAXCODEC_OK) << faxcodec_strerror(status);
      EXPECT_EQ(report.rows, static_cast<uint32_t>(whole.height));
      EXPECT_EQ(report.damaged_rows, 0u);
      EXPECT_EQ(report.end_marker, FAXCODEC_END_EOFB);
      const size_t row_bytes = static_cast<size_t>(whole.RowBytes());
      EXPECT_TRUE(std::equal(whole.bits.begin(), whole.bits.end(), got.bits.begin()));
      EXPECT_TRUE(std::all_of(got.bits.begin() + static_cast<ptrdiff_t>(whole.height * row_bytes), got.bits.end(),
                              [](uint8_t v) { return v == 0; }));

      const uint32_t lsb_flag = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u;
      std::vector<faxtest::Runs> rows;
      const FaxLoadReport module = ModuleReport(stream, FAX_G4, 1728, whole.height + 8,
                                                lsb_flag | FAX_LOAD_END_AT_MARKER | FAX_LOAD_ALL_BLOCKS, &rows);
      EXPECT_EQ(module.damaged_rows, 0);
      EXPECT_EQ(module.rows, whole.height);
      ASSERT_EQ(rows.size(), static_cast<size_t>(whole.height));
      // Each block's rows are those it decodes to on its own.
      std::vector<faxtest::Runs> alone;
      for (int b = 0; b < c.blocks; ++b) {
        std::vector<faxtest::Runs> block_rows;
        ModuleReport(Encode(pages[b], EncodeOptions(Form{"", FAXCODEC_G4, lsb})), FAX_G4, 1728, pages[b].height,
                     lsb_flag, &block_rows);
        alone.insert(alone.end(), block_rows.begin(), block_rows.end());
      }
      EXPECT_EQ(rows, alone);
    }
  }
  EXPECT_TRUE(odd_block_met) << "no block needed a whole fill byte: the pages test nothing";
}

// A burst of 0xFF in the middle of a page, in each coding. Stop keeps the
// rows before the damage and fails; resync (Group 3) delivers the page's
// every row, the damaged ones replaced, and succeeds with the damage counted;
// Group 4 has nothing to resync on and stops. Either way the report is the
// module loader's for the same bytes, and no row outside the damage is lost.
TEST(ApiDamage, StopAndResyncReportTheDamage) {
  const Page page = faxtest::TextLikePage(1728, 240, 9);
  for (const faxcodec_coding coding : {FAXCODEC_G3_1D, FAXCODEC_G3_2D, FAXCODEC_G4}) {
    for (const bool lsb : {false, true}) {
      SCOPED_TRACE(std::to_string(coding) + (lsb ? " lsb" : " msb"));
      Form f{"", coding, lsb};
      const std::vector<uint8_t> clean = Encode(page, EncodeOptions(f));
      const int32_t format = FormatOf(coding);
      const uint32_t lsb_flag = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u;
      // A burst of ones near the middle. (Under T.4 2-D it may swallow the EOL
      // in front of a row: the page keeps its rows all the same.)
      std::vector<uint8_t> stream = clean;
      const size_t at = clean.size() / 2;
      std::fill_n(stream.begin() + static_cast<ptrdiff_t>(at), 4, uint8_t{0xFF});

      faxcodec_params p = DecodeParams(f, page.width, 0);
      faxcodec_status status;
      faxcodec_report stop;
      const Page stopped = DecodeToPage(stream, p, page.height, &status, &stop);
      EXPECT_LT(status, 0);
      EXPECT_EQ(stop.status, status);
      EXPECT_EQ(stop.stopped_by_damage, 1);
      ASSERT_GT(stop.first_damaged_row, 0);
      // The rows before the damaged one are delivered; so is the damaged row
      // itself when its damage shows only behind it (an EOL after a T.4 2-D
      // row's last horizontal code).
      EXPECT_GE(stop.rows, static_cast<uint32_t>(stop.first_damaged_row));
      EXPECT_LE(stop.rows, static_cast<uint32_t>(stop.first_damaged_row) + 1);
      EXPECT_NE(stop.first_damage_kind, FAXCODEC_DAMAGE_NONE);
      if (coding == FAXCODEC_G4) {
        // Ones are V0 codes: Group 4 reads on through the burst and meets
        // the damage only rows later, with nothing to mark where it began.
        EXPECT_GE(stop.first_damage_byte, at);
      } else {
        // Group 3 places the damage in the row the burst lies in (its EOLs
        // mark the rows), and every row before it is the page's.
        EXPECT_LE(stop.first_damage_byte, at + 4);
        for (int32_t y = 0; y < stop.first_damaged_row; ++y)
          ASSERT_TRUE(std::equal(page.Row(y), page.Row(y) + page.RowBytes(), stopped.Row(y))) << "row " << y;
      }
      ExpectSameReport(stop, ModuleReport(stream, format, page.width, page.height,
                                          lsb_flag | FAX_LOAD_STRICT | FAX_LOAD_END_AT_MARKER));

      p.damage = FAXCODEC_DAMAGE_RESYNC;
      faxcodec_report resync;
      const Page resynced = DecodeToPage(stream, p, page.height, &status, &resync);
      std::vector<faxtest::Runs> module_rows;
      ExpectSameReport(resync, ModuleReport(stream, format, page.width, page.height,
                                            lsb_flag | FAX_LOAD_RESYNC | FAX_LOAD_END_AT_MARKER, &module_rows));
      EXPECT_EQ(resync.first_damaged_row, stop.first_damaged_row);
      if (coding == FAXCODEC_G4) {
        EXPECT_EQ(status, FAXCODEC_E_INVALID_CODE);
        EXPECT_EQ(resync.stopped_by_damage, 1);
        EXPECT_EQ(resync.rows, stop.rows);
        continue;
      }
      ASSERT_EQ(status, FAXCODEC_OK) << faxcodec_strerror(status);
      EXPECT_EQ(resync.stopped_by_damage, 0);
      EXPECT_EQ(resync.rows, static_cast<uint32_t>(page.height));
      EXPECT_EQ(resync.end_marker, FAXCODEC_END_RTC);
      EXPECT_GE(resync.damaged_rows, 1u);
      EXPECT_GE(resync.longest_damaged_run, 1u);
      // Rows that differ from the page are the damaged ones (and under 2-D
      // the rows up to the next 1-D row): few, and each a copy of the row
      // above it (the last good row), but for a damaged row whose damage
      // showed only behind it (codes that ran on past its width), which is
      // kept as decoded, the row stop delivers too.
      int32_t differing = 0;
      ASSERT_EQ(module_rows.size(), static_cast<size_t>(page.height));
      for (int32_t y = 0; y < page.height; ++y) {
        const std::vector<uint8_t> px = faxtest::RunsToPixels(module_rows[static_cast<size_t>(y)], 1728);
        for (int32_t x = 0; x < page.width; ++x) ASSERT_EQ(px[x] != 0, resynced.Get(x, y)) << x << "," << y;
        if (std::equal(page.Row(y), page.Row(y) + page.RowBytes(), resynced.Row(y))) continue;
        ++differing;
        ASSERT_GT(y, 0);
        if (y == stop.first_damaged_row && stop.rows > static_cast<uint32_t>(y)) {
          EXPECT_TRUE(std::equal(resynced.Row(y), resynced.Row(y) + page.RowBytes(), stopped.Row(y))) << y;
          continue;
        }
        EXPECT_TRUE(std::equal(resynced.Row(y), resynced.Row(y) + page.RowBytes(), resynced.Row(y - 1))) << y;
      }
      EXPECT_GE(differing, 1);
      EXPECT_LE(differing, static_cast<int32_t>(resync.damaged_rows) + 4);

      // White replacements: the rows that differ are white.
      p.bad_rows = FAXCODEC_BAD_ROWS_WHITE;
      faxcodec_report white_report;
      const Page white = DecodeToPage(stream, p, page.height, &status, &white_report);
      ASSERT_EQ(status, FAXCODEC_OK);
      EXPECT_EQ(white_report.damaged_rows, resync.damaged_rows);
      for (int32_t y = 0; y < page.height; ++y) {
        if (std::equal(page.Row(y), page.Row(y) + page.RowBytes(), white.Row(y))) continue;
        if (y == stop.first_damaged_row && stop.rows > static_cast<uint32_t>(y)) continue;  // kept, as above
        EXPECT_TRUE(std::all_of(white.Row(y), white.Row(y) + page.RowBytes(), [](uint8_t b) { return b == 0; }))
            << y;
      }
      p.bad_rows = FAXCODEC_BAD_ROWS_PREVIOUS;

      // DamagedRowsBeforeError: allowing the longest run goes through; one
      // fewer gives up there, keeping the rows before.
      p.damaged_rows_before_error = static_cast<int32_t>(resync.longest_damaged_run);
      faxcodec_report allowed;
      DecodeToPage(stream, p, page.height, &status, &allowed);
      EXPECT_EQ(status, FAXCODEC_OK);
      EXPECT_EQ(allowed.rows, static_cast<uint32_t>(page.height));
      if (resync.longest_damaged_run > 1) {
        p.damaged_rows_before_error = static_cast<int32_t>(resync.longest_damaged_run) - 1;
        faxcodec_report limited;
        DecodeToPage(stream, p, page.height, &status, &limited);
        EXPECT_LT(status, 0);
        EXPECT_EQ(limited.stopped_by_damage, 1);
        EXPECT_LT(limited.rows, static_cast<uint32_t>(page.height));
      }
      p.damaged_rows_before_error = 0;
    }
  }
}

// Under resync with a height given, a page whose data ends short of it after
// damage is made up to it (replaced rows, counted damaged); a clean page that
// codes fewer rows keeps them, and so does a page ending at its end marker,
// where the rows asked for are only a bound. Past the damaged-row limit the
// page gives up instead.
TEST(ApiDamage, ResyncMakesADamagedPageUpToItsHeight) {
  const Page page = faxtest::TextLikePage(864, 40, 7);
  const Form f{"", FAXCODEC_G3_1D, false};
  const std::vector<uint8_t> clean = Encode(page, EncodeOptions(f));
  // Four bytes of ones over the middle of the page: rows and EOLs go.
  std::vector<uint8_t> damaged = clean;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 4; ++i) damaged[i] = 0xFF;
  const auto decode = [&](const std::vector<uint8_t>& bytes, int32_t rows, int32_t end_of_block, int32_t limit,
                          faxcodec_status* status) {
    faxcodec_params p = DecodeParams(f, page.width, rows);
    p.damage = FAXCODEC_DAMAGE_RESYNC;
    p.end_of_block = end_of_block;
    p.damaged_rows_before_error = limit;
    faxcodec_report r;
    DecodeToPage(bytes, p, page.height + 10, status, &r);
    return r;
  };
  faxcodec_status status;
  const faxcodec_report plain = decode(damaged, 0, 1, 0, &status);
  ASSERT_GE(plain.damaged_rows, 1u);
  ASSERT_LT(plain.rows, static_cast<uint32_t>(page.height + 5));
  const faxcodec_report tall = decode(damaged, page.height + 5, 0, 0, &status);
  EXPECT_GE(status, 0);
  EXPECT_EQ(tall.rows, static_cast<uint32_t>(page.height + 5));
  EXPECT_EQ(tall.damaged_rows, plain.damaged_rows + (tall.rows - plain.rows));
  EXPECT_EQ(tall.stopped_by_damage, 0);
  // A clean page keeps its rows; a bound is no height.
  EXPECT_EQ(decode(clean, page.height + 5, 0, 0, &status).rows, static_cast<uint32_t>(page.height));
  EXPECT_EQ(decode(damaged, page.height + 5, 1, 0, &status).rows, plain.rows);
  // The made-up rows count towards the damaged-row limit.
  const faxcodec_report limited =
      decode(damaged, page.height + 5, 0, static_cast<int32_t>(tall.longest_damaged_run) - 1, &status);
  EXPECT_LT(status, 0);
  EXPECT_EQ(limited.stopped_by_damage, 1);
  EXPECT_LT(limited.rows, tall.rows);
}

// The corpus cases in the forms the classic rows do not cover (MH-RLE,
// byte-aligned rows in every coding) through the API's memory decode, each
// segment on its own: exact, or reported damaged and exact up to the damage,
// or, where only libtiff gave the image, exact up to where the peers part.
TEST(ApiCorpus, VariantCasesDecodeExactly) {
  namespace fs = std::filesystem;
  const fs::path dir = faxtest::CorpusDir();
  if (!faxtest::CorpusAtHand(dir, "the plain API's decode of the corpus's stream variants")) GTEST_SKIP();
  std::map<std::string, std::vector<faxtest::TsvRow>> segments;
  for (auto& s : faxtest::ReadTsv(dir / "SEGMENTS.tsv")) segments[s["name"]].push_back(s);
  int variants = 0, mh_rle = 0;
  for (const auto& c : faxtest::ReadTsv(dir / "MANIFEST.tsv")) {
    const bool is_mh_rle = c.at("coding") == "mh-rle";
    if (!is_mh_rle && c.at("byte_aligned_rows") != "1") continue;
    SCOPED_TRACE(c.at("name"));
    ++variants;
    mh_rle += is_mh_rle;
    const std::optional<Page> expected = faxtest::ReadPbm((dir / c.at("expected_pbm")).string());
    ASSERT_TRUE(expected);
    const std::vector<uint8_t> bytes = ReadBytes((dir / c.at("stream_file")).string());
    Page page(expected->width, expected->height);
    int64_t first_damaged = -1;
    for (const auto& s : segments[c.at("name")]) {
      faxcodec_params p;
      faxcodec_params_init(&p);
      p.coding = is_mh_rle ? FAXCODEC_MH_RLE
                 : c.at("coding") == "g3-1d" ? FAXCODEC_G3_1D
                 : c.at("coding") == "g3-2d" ? FAXCODEC_G3_2D
                                             : FAXCODEC_G4;
      p.columns = std::stoi(s.at("coded_width"));
      p.rows = std::stoi(s.at("coded_rows"));
      p.encoded_byte_align = 1;
      p.fill_order = c.at("fill_order") == "lsb" ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
      const size_t offset = std::stoul(s.at("offset_in_stream_file"));
      const size_t length = std::stoul(s.at("length"));
      ASSERT_LE(offset + length, bytes.size());
      Page segment(p.columns, p.rows);
      faxcodec_report report;
      faxcodec_decode(&p, bytes.data() + offset, length, segment.bits.data(), static_cast<size_t>(segment.RowBytes()),
                      static_cast<uint32_t>(p.rows), nullptr, &report);
      const int x0 = std::stoi(s.at("x0"));
      const int y0 = std::stoi(s.at("y0"));
      if (report.first_damaged_row >= 0 && (first_damaged < 0 || y0 + report.first_damaged_row < first_damaged))
        first_damaged = y0 + report.first_damaged_row;
      for (int32_t y = 0; y < segment.height && y0 + y < page.height; ++y)
        for (int32_t x = 0; x < segment.width && x0 + x < page.width; ++x)
          if (segment.Get(x, y)) page.Set(x0 + x, y0 + y, true);
    }
    const int64_t first_bad = faxtest::FirstDifferentRow(page, *expected);
    if (first_bad < 0) continue;
    if (first_damaged >= 0 && first_bad >= first_damaged) continue;
    const int disputed = faxtest::FirstDisputedRow(c.at("notes"));
    if (c.at("status") == "single" && disputed >= 0 && first_bad >= disputed) continue;
    ADD_FAILURE() << "row " << first_bad << " differs (first damaged row " << first_damaged << ")";
  }
  // The corpus holds 28 such cases, 3 of them MH-RLE.
  EXPECT_GE(variants, 28);
  EXPECT_EQ(mh_rle, 3);
}

// Random damage under resync, through both decoders of the page (the
// module's RunRows and the plain API's pixel rows): bursts of random bytes
// in T.4 pages of both codings and fill orders. The two agree on the rows and
// on the report, no page grows past its height, and the rows in front of the
// first damaged byte are the page's.
TEST(ApiDamage, RandomDamageUnderResyncGivesOneAnswerOnBothRoutes) {
  faxtest::LedgerCheck check;
  uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int trial = 0; trial < 96; ++trial) {
    const faxcodec_coding coding = trial % 2 ? FAXCODEC_G3_2D : FAXCODEC_G3_1D;
    const bool lsb = (trial / 2) % 2 != 0;
    SCOPED_TRACE("trial " + std::to_string(trial));
    const Page page = trial % 3 ? faxtest::TextLikePage(864, 96, trial) : faxtest::RandomPage(864, 96, 0.1, trial);
    Form f{"", coding, lsb};
    std::vector<uint8_t> stream = Encode(page, EncodeOptions(f));
    const std::vector<uint8_t> clean = stream;
    size_t first_at = stream.size();
    for (uint32_t bursts = 1 + next() % 3; bursts > 0; --bursts) {
      const size_t at = next() % stream.size();
      first_at = std::min(first_at, at);
      for (size_t n = 1 + next() % 6, i = at; n > 0 && i < stream.size(); --n, ++i) stream[i] = static_cast<uint8_t>(next());
    }
    const int32_t format = FormatOf(coding);
    const uint32_t flags = (lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u) | FAX_LOAD_RESYNC;
    std::vector<faxtest::Runs> module_rows;
    const FaxLoadReport module = ModuleReport(stream, format, page.width, page.height, flags, &module_rows);
    faxcodec_params p = DecodeParams(f, page.width, page.height);
    p.damage = FAXCODEC_DAMAGE_RESYNC;
    p.end_of_block = 0;
    faxcodec_status status;
    faxcodec_report api;
    const Page decoded = DecodeToPage(stream, p, page.height, &status, &api);
    ExpectSameReport(api, module);
    EXPECT_EQ(api.rows, static_cast<uint32_t>(module_rows.size()));
    for (size_t y = 0; y < module_rows.size() && y < static_cast<size_t>(page.height); ++y) {
      const std::vector<uint8_t> px = faxtest::RunsToPixels(module_rows[y], static_cast<uint32_t>(page.width));
      bool same = true;
      for (int32_t x = 0; x < page.width && same; ++x) same = (px[x] != 0) == decoded.Get(x, static_cast<int32_t>(y));
      ASSERT_TRUE(same) << "row " << y << " differs between the module and the API";
    }
    // The height is given: the page has it, rows lost with EOLs the damage
    // swallowed included (placed where a whole row is found in front of the
    // EOL behind the damage, else made up at the end). Without a height the
    // count is not checked: a burst can swallow a row's EOL and the row's
    // start with it, or make an EOL of zeros inside a row, and nothing in the
    // stream tells how many rows it coded there.
    EXPECT_EQ(api.rows, static_cast<uint32_t>(page.height));
    // The rows wholly in front of the first damaged byte are the page's: the
    // clean stream cut there decodes them (and perhaps a last row that
    // shares the byte).
    faxcodec_params cut = DecodeParams(f, page.width, 0);
    cut.end_of_block = 0;
    faxcodec_report before;
    DecodeToPage(std::vector<uint8_t>(clean.begin(), clean.begin() + static_cast<ptrdiff_t>(first_at)), cut,
                 page.height, &status, &before);
    for (int32_t y = 0; y + 1 < static_cast<int32_t>(before.rows); ++y)
      ASSERT_TRUE(std::equal(page.Row(y), page.Row(y) + page.RowBytes(), decoded.Row(y)))
          << "row " << y << " in front of the damage";
  }
}

// Memory is read in place, a read callback in 65000-byte blocks: resync's
// going back (a row decoded again from its start behind damage) must not
// depend on which. Each stream is 65000 bytes: a few coded bytes at `at`,
// zeros, and the 0x7e whose 1 bits end an EOL and start a row at byte
// 64993, so that the row behind it crosses the end of the first block.
// From byte 0 that row lies more than the 32 KiB resync goes back over
// behind where it would go back to, so neither route does; from 35000 it
// lies within it, and the callback's block keeps those bytes when it moves
// on, so both could (resync now takes the codes behind the last row there
// as no row of their own, on either route).
TEST(ApiDamage, MemoryAndReadCallbackGiveTheSameRows) {
  struct Case {
    const char* coded;
    int32_t width;
    size_t at;
    uint32_t rows;
    uint32_t damaged;
  };
  const Case cases[] = {
      {"cd40014001a6cd44014001a6cd", 1728, 0, 4, 5},
      {"cd40014001a6cd44014001a6cd", 1728, 35000, 4, 5},
      {"0001bf000124a0018201800180", 7, 0, 4, 1},
      {"0001bf000124a0018201800180", 7, 35000, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coded) + " at " + std::to_string(c.at));
    std::vector<uint8_t> stream(65000, 0);
    for (size_t i = 0; c.coded[2 * i] != 0; ++i)
      stream[c.at + i] = static_cast<uint8_t>(std::stoi(std::string(c.coded + 2 * i, 2), nullptr, 16));
    stream[64993] = 0x7e;
    faxcodec_params p;
    faxcodec_params_init(&p);
    p.coding = FAXCODEC_G3_2D;
    p.columns = c.width;
    p.rows = 16;
    p.damage = FAXCODEC_DAMAGE_RESYNC;
    faxcodec_status from_memory;
    faxcodec_report memory_report;
    const Page memory = DecodeToPage(stream, p, 16, &from_memory, &memory_report);
    Page read(c.width, 16);
    Pieces pieces{&stream};
    faxcodec_report read_report;
    const faxcodec_status from_read =
        faxcodec_decode_read(&p, Pieces::Read, &pieces, read.bits.data(), static_cast<size_t>(read.RowBytes()), 16,
                             nullptr, &read_report);
    EXPECT_EQ(from_read, from_memory);
    EXPECT_EQ(read_report.rows, memory_report.rows);
    EXPECT_EQ(read_report.damaged_rows, memory_report.damaged_rows);
    EXPECT_EQ(read_report.first_damaged_row, memory_report.first_damaged_row);
    EXPECT_EQ(read.bits, memory.bits);
    EXPECT_EQ(memory_report.rows, c.rows);
    EXPECT_EQ(memory_report.damaged_rows, c.damaged);
  }
}

}  // namespace
