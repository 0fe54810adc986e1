// SPDX-License-Identifier: MIT
// Resync keeps every row of a damaged T.4 page in its place or says it did
// not: the bundled sample pages, damaged in ways a phone line damages them,
// decoded under resync with the height taken from the stream. A page whose
// height changes, or whose rows move, must report damage; the rows the
// damage did not reach stay at their index.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "faxcodec/fax.h"

namespace {

std::vector<uint8_t> ReadSample(const std::string& name) {
  std::ifstream in(std::string(FAXCODEC_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int32_t kWidth = 1728;
constexpr uint32_t kSampleRows = 2292;

struct Decoded {
  faxcodec_status status = FAXCODEC_OK;
  faxcodec_report report{};
  std::vector<std::vector<uint8_t>> rows;
};

Decoded Decode(const std::vector<uint8_t>& stream, int32_t coding, int32_t damage) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = kWidth;
  p.damage = damage;
  faxcodec_image image{};
  Decoded out;
  out.status = faxcodec_decode_image(&p, stream.data(), stream.size(), nullptr, &image, &out.report);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
    out.rows.emplace_back(row, row + image.stride);
  }
  faxcodec_image_free(&image);
  return out;
}

// Rows of `got` equal to the row of `clean` at the same index.
uint32_t RowsAtIndex(const Decoded& clean, const Decoded& got) {
  uint32_t same = 0;
  for (std::size_t y = 0; y < clean.rows.size() && y < got.rows.size(); ++y) same += clean.rows[y] == got.rows[y];
  return same;
}

struct Edit {
  uint32_t offset;
  uint8_t mask;     // XORed into the byte
  bool set = false; // the byte is set to `mask` instead
};

struct ResyncCase {
  const char* name;
  const char* sample;
  int32_t coding;
  std::vector<Edit> edits;
  uint32_t rows;            // what the page is to have under resync
  uint32_t min_at_index;    // rows at their index at least
  uint32_t min_damaged;     // damaged rows reported at least
};

std::vector<ResyncCase> Cases() {
  const auto zeros = [](uint32_t from, uint32_t n) {
    std::vector<Edit> e;
    for (uint32_t i = 0; i < n; ++i) e.push_back({from + i, 0, true});
    return e;
  };
  return {
      // A blank two-dimensional row's V0 flipped to a 0: its segment between
      // two EOLs is empty. It is a lost row, replaced where it was.
      {"A: an empty segment", "fax-page.g3-2d", FAXCODEC_G3_2D, {{16154, 0x40}}, kSampleRows, kSampleRows - 1, 1},
      // A fill bit in front of an EOL flipped to a 1: stray codes behind a
      // complete row (a tag and a V0) that would read as a row of their
      // own. Two bits are no evidence of a lost EOL: they are the rest of
      // the row, which is counted damaged, and no row is added.
      {"B: stray codes behind a row", "fax-page.g3-2d", FAXCODEC_G3_2D, {{16154, 0x10}}, kSampleRows,
       kSampleRows - 1, 1},
      // Four bytes zeroed inside a two-dimensional row: a false EOL (its
      // tag a 1) cuts it, and the codes behind read as a one-dimensional
      // row that fails: one row, replaced with the two-dimensional rows up
      // to the next one-dimensional row (K = 4), none added.
      {"C: a zeroed burst in a K period", "fax-page.g3-2d", FAXCODEC_G3_2D, zeros(11059, 4), kSampleRows,
       kSampleRows - 4, 1},
      // Four bytes zeroed inside a one-dimensional row: a false EOL cuts it,
      // and the rest of its codes fail up to its true EOL. One row.
      {"D: a false EOL inside a row", "fax-page.g3-1d", FAXCODEC_G3_1D, zeros(17263, 4), kSampleRows,
       kSampleRows - 1, 1},
      // An EOL's 1 flipped: its zeros run on into the row behind, which
      // then runs on over the next EOL unless that EOL is found first.
      {"E: a damaged row over the next EOL", "fax-page.g3-1d", FAXCODEC_G3_1D, {{14500, 0x01}}, kSampleRows,
       kSampleRows - 2, 1},
      // Four bytes zeroed straight behind an EOL, over the tag and the
      // start of a two-dimensional row: an empty segment closed by an EOL
      // of 32 zeros, then the rest of the row (read as a 1-D row in one,
      // a 2-D row in the other). One row, replaced with the 2-D rows up to
      // the next 1-D row; no lost row made up in front of it.
      {"F: zeros over a row's start (a 1-D tag left)", "fax-page.g3-2d", FAXCODEC_G3_2D, zeros(9314, 4), kSampleRows,
       kSampleRows - 4, 1},
      {"G: zeros over a row's start (a 2-D tag left)", "fax-page.g3-2d", FAXCODEC_G3_2D, zeros(9050, 4), kSampleRows,
       kSampleRows - 4, 1},
  };
}

TEST(ResyncRows, DamagedSamplePagesKeepTheirRowsOrSaySo) {
  for (const ResyncCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = ReadSample(c.sample);
    ASSERT_GT(stream.size(), 20000u);
    const Decoded clean = Decode(stream, c.coding, FAXCODEC_DAMAGE_RESYNC);
    ASSERT_EQ(clean.status, FAXCODEC_OK);
    ASSERT_EQ(clean.rows.size(), kSampleRows);
    ASSERT_EQ(clean.report.damaged_rows, 0u);
    for (const Edit& e : c.edits) stream.at(e.offset) = e.set ? e.mask : static_cast<uint8_t>(stream.at(e.offset) ^ e.mask);

    const Decoded resynced = Decode(stream, c.coding, FAXCODEC_DAMAGE_RESYNC);
    EXPECT_EQ(resynced.status, FAXCODEC_OK);
    EXPECT_EQ(resynced.rows.size(), c.rows);
    EXPECT_EQ(resynced.report.rows, resynced.rows.size());
    EXPECT_GE(resynced.report.damaged_rows, c.min_damaged);
    EXPECT_GE(RowsAtIndex(clean, resynced), c.min_at_index);
    // The rows in front of the first damaged row are the clean page's.
    EXPECT_GE(resynced.report.first_damaged_row, 0);
    for (int64_t y = 0; y < resynced.report.first_damaged_row && y < static_cast<int64_t>(resynced.rows.size()); ++y) {
      if (resynced.rows[static_cast<std::size_t>(y)] != clean.rows[static_cast<std::size_t>(y)]) {
        ADD_FAILURE() << "row " << y << " differs in front of the first damaged row";
        break;
      }
    }

    // Under stop the same damage ends the page with an error, at the same row.
    const Decoded stopped = Decode(stream, c.coding, FAXCODEC_DAMAGE_STOP);
    EXPECT_NE(stopped.status, FAXCODEC_OK);
    EXPECT_EQ(stopped.report.stopped_by_damage, 1);
    EXPECT_EQ(stopped.report.first_damaged_row, resynced.report.first_damaged_row);
  }
}

// One bit flipped anywhere in a G3 sample page: under resync the page either
// keeps its height or reports damage. (A flip may turn one code into another
// that still fills the row: such a row is wrong and nothing can tell, but the
// rows stay in place.)
TEST(ResyncRows, NoFlippedBitChangesThePageHeightUnreported) {
  for (const auto& [sample, coding] : {std::pair{"fax-page.g3-1d", FAXCODEC_G3_1D}, {"fax-page.g3-2d", FAXCODEC_G3_2D}}) {
    SCOPED_TRACE(sample);
    const std::vector<uint8_t> original = ReadSample(sample);
    ASSERT_GT(original.size(), 20000u);
    std::mt19937 random(2292);
    std::uniform_int_distribution<std::size_t> bit(0, original.size() * 8 - 1);
    uint32_t flips = 0, silent_height = 0, damaged = 0;
    std::string cases;
    for (int i = 0; i < 1000; ++i) {
      std::vector<uint8_t> stream = original;
      const std::size_t at = bit(random);
      stream[at / 8] ^= static_cast<uint8_t>(0x80u >> (at % 8));
      const Decoded got = Decode(stream, coding, FAXCODEC_DAMAGE_RESYNC);
      ++flips;
      damaged += got.report.damaged_rows != 0;
      if (got.report.damaged_rows == 0 && got.rows.size() != kSampleRows) {
        ++silent_height;
        if (cases.size() < 400)
          cases += " byte " + std::to_string(at / 8) + " bit " + std::to_string(at % 8) + ": " +
                   std::to_string(got.rows.size()) + " rows;";
      }
    }
    EXPECT_EQ(silent_height, 0u) << "of " << flips << " flips:" << cases;
    // The sweep reaches the codes, not only the fill.
    EXPECT_GT(damaged, flips / 4);
  }
}

}  // namespace

namespace {

bool BitAt(const std::vector<uint8_t>& bytes, std::size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1u; }

// Rows a burst of zero bytes at `at` erased whole: the EOLs of `original`
// that end (their 1) inside the run of zeros the burst is part of in
// `damaged`. That run reads as one EOL with fill in front, which T.4 allows
// of any length: the rows it covered are gone without a trace.
uint32_t RowsErasedByZeros(const std::vector<uint8_t>& original, const std::vector<uint8_t>& damaged, std::size_t at) {
  std::size_t from = at * 8, to = at * 8;
  while (from > 0 && !BitAt(damaged, from - 1)) --from;
  while (to < damaged.size() * 8 && !BitAt(damaged, to)) ++to;
  uint32_t erased = 0, zeros = 0;
  for (std::size_t bit = from >= 16 ? from - 16 : 0; bit < to; ++bit) {
    if (!BitAt(original, bit)) {
      ++zeros;
      continue;
    }
    if (zeros >= 11 && bit >= from) ++erased;
    zeros = 0;
  }
  return erased;
}

// Bursts: one to four bytes set to zeros or ones, or one byte dropped or
// inserted, anywhere in a G3 sample page: the page keeps its height or
// reports damage. (Zeros that erase whole rows with their EOLs are fill to
// any decoder: those rows, and no others, may go unreported.)
TEST(ResyncRows, NoBurstChangesThePageHeightUnreported) {
  for (const auto& [sample, coding] : {std::pair{"fax-page.g3-1d", FAXCODEC_G3_1D}, {"fax-page.g3-2d", FAXCODEC_G3_2D}}) {
    SCOPED_TRACE(sample);
    const std::vector<uint8_t> original = ReadSample(sample);
    ASSERT_GT(original.size(), 20000u);
    std::mt19937 random(1728);
    std::uniform_int_distribution<std::size_t> byte(16, original.size() - 16);
    uint32_t tried = 0, silent_height = 0;
    std::string cases;
    for (int i = 0; i < 600; ++i) {
      std::vector<uint8_t> stream = original;
      const std::size_t at = byte(random);
      const int kind = i % 4;
      const std::size_t length = 1 + random() % 4;
      uint32_t erased = 0;
      if (kind == 0 || kind == 1) {
        for (std::size_t k = 0; k < length; ++k) stream[at + k] = kind == 0 ? 0x00 : 0xFF;
        if (kind == 0) erased = RowsErasedByZeros(original, stream, at);
      } else if (kind == 2) {
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random()));
      }
      const Decoded got = Decode(stream, coding, FAXCODEC_DAMAGE_RESYNC);
      ++tried;
      if (got.report.damaged_rows == 0 && got.rows.size() != kSampleRows - erased) {
        ++silent_height;
        if (cases.size() < 400)
          cases += " kind " + std::to_string(kind) + " at " + std::to_string(at) + " length " + std::to_string(length) +
                   ": " + std::to_string(got.rows.size()) + " rows;";
      }
    }
    EXPECT_EQ(silent_height, 0u) << "of " << tried << " bursts:" << cases;
  }
}

}  // namespace
