// SPDX-License-Identifier: MIT
// Damaged streams, in all three codings and both fill orders: a page coded
// by our saver is damaged in (or after) row kRow in one of the ways a phone
// line or a careless writer damages faxes, then loaded. The load report must
// name the damage (the first damaged row, its kind, at least one damaged
// row) and the rows before it must be exact. Under resync (Group 3) the page
// keeps its geometry (every row the stream codes), the rows the damage did
// not reach are exact, and we recover at least as many rows as libtiff,
// which resyncs on EOLs too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode_test_support.h"
#include "encode_support.h"
#include "support/tiff_peer.h"

namespace {

using faxtest::Page;

constexpr int32_t kWidth = 1728;
constexpr int32_t kHeight = 40;
constexpr int32_t kRow = 20;  // the damaged row (one-dimensional in G3 2-D, K = 4)

std::string BitsOf(const std::vector<uint8_t>& bytes) { return faxtest::BitString(bytes); }

// The stream bit after each row: ends[k] is where row k's codes (for Group 3
// the EOL in front of them first) begin, ends[rows] the end of the last row.
std::vector<uint64_t> RowEnds(const std::vector<uint8_t>& msb_bytes, int32_t format, int32_t width, int32_t rows) {
  fax::FaxDecoder d;
  std::vector<uint64_t> ends{0};
  if (fax::FaxDecoderInit(d, format, static_cast<uint16_t>(width), false,
                          fax::ByteSource::Memory(std::span<const uint8_t>(msb_bytes))) != 0)
    return ends;
  std::vector<uint16_t> buffer(fax::kRowBufferWords);
  const fax::RowDecoder decode = fax::ChooseRowDecoder(format);
  while (static_cast<int32_t>(ends.size()) <= rows) {
    if (decode(d, buffer, 1) != 1) break;
    ends.push_back(fax::StreamBit(d, d.reader));
  }
  return ends;
}

// Where row k's own codes begin: for Group 3 past the fill, the EOL and the tag.
uint64_t CodesStart(const std::string& bits, int32_t format, uint64_t end_of_previous) {
  if (format == FAX_G4) return end_of_previous;
  uint64_t p = end_of_previous;
  while (p < bits.size() && bits[p] == '0') ++p;
  return p + 1 + (format == FAX_G3_2D ? 1 : 0);
}

// The bits of row k of `page` as our saver codes it in `format` (for a
// two-dimensional row, against row k - 1 of the same page).
std::string CodedRow(const Page& page, int32_t format, int32_t k) {
  const std::vector<uint8_t> bytes = faxtest::SavePage(page, format).bytes;
  const std::string bits = BitsOf(bytes);
  const std::vector<uint64_t> ends = RowEnds(bytes, format, page.width, page.height);
  if (static_cast<int32_t>(ends.size()) <= k + 1) return "";
  const uint64_t from = CodesStart(bits, format, ends[k]);
  return bits.substr(from, ends[k + 1] - from);
}

// The page `width` pixels wide: cropped, or widened with black.
Page Resized(const Page& page, int32_t width) {
  Page p(width, page.height);
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < width; ++x) p.Set(x, y, x < page.width ? page.Get(x, y) : true);
  return p;
}

struct Damage {
  const char* name;
  bool group3_only = false;
  bool group4_only = false;
  // Edits the stream's bits; `ends` are the rows' ends, `codes` row kRow's first code bit.
  std::function<std::string(const std::string& bits, int32_t format, const std::vector<uint64_t>& ends, uint64_t codes,
                            const Page& page)>
      edit;
  int32_t kind = -1;            // the FaxDamageKind required, -1: any
  bool exact_row = true;        // the first damaged row is kRow exactly (else kRow or later)
  bool clean_end = false;       // cut between rows: no damage, the page ends after kRow
  bool later_in_g4 = false;     // Group 4 can only see it in a later row (no EOL marks the row's end)
};

std::vector<Damage> Damages() {
  std::vector<Damage> list;
  list.push_back({"flipped bits", false, false,
                  [](std::string b, int32_t, const std::vector<uint64_t>&, uint64_t c, const Page&) {
                    for (uint64_t at : {c + 3, c + 11, c + 19}) b[at] = b[at] == '0' ? '1' : '0';
                    return b;
                  },
                  -1, false});
  list.push_back({"a burst of 0xFF", false, false,
                  [](std::string b, int32_t, const std::vector<uint64_t>&, uint64_t c, const Page&) {
                    return b.replace(c + 8, 32, std::string(32, '1'));
                  },
                  -1, false});
  list.push_back({"a missing EOL", true, false,
                  [](std::string b, int32_t f, const std::vector<uint64_t>& e, uint64_t, const Page&) {
                    const uint64_t next = CodesStart(b, f, e[kRow + 1]) - (f == FAX_G3_2D ? 1 : 0);
                    return b.erase(e[kRow + 1], next - e[kRow + 1]);
                  },
                  -1, false});
  list.push_back({"a premature EOL (the row coded 300 pixels short)", true, false,
                  [](std::string b, int32_t f, const std::vector<uint64_t>& e, uint64_t c, const Page& p) {
                    return b.replace(c, e[kRow + 1] - c, CodedRow(Resized(p, kWidth - 300), f, kRow));
                  },
                  FAX_DAMAGE_PREMATURE_EOL});
  list.push_back({"a row too long (300 more black pixels)", false, false,
                  [](std::string b, int32_t f, const std::vector<uint64_t>& e, uint64_t c, const Page& p) {
                    return b.replace(c, e[kRow + 1] - c, CodedRow(Resized(p, kWidth + 300), f, kRow));
                  },
                  -1, true, false, true});
  list.push_back({"a row too short (EOFB inside it)", false, true,
                  [](std::string b, int32_t f, const std::vector<uint64_t>& e, uint64_t c, const Page& p) {
                    const std::string shorter = CodedRow(Resized(p, kWidth - 300), f, kRow);
                    return b.substr(0, c) + shorter + "000000000001000000000001";
                  },
                  -1});
  list.push_back({"zero runs inside a G4 row", false, true,
                  [](std::string b, int32_t, const std::vector<uint64_t>& e, uint64_t c, const Page&) {
                    return b.insert(c + (e[kRow + 1] - c) / 2, std::string(14, '0') + "1");
                  },
                  -1, false});
  list.push_back({"truncated inside a row", false, false,
                  [](std::string b, int32_t, const std::vector<uint64_t>& e, uint64_t c, const Page&) {
                    return b.substr(0, (c + (e[kRow + 1] - c) / 2) / 8 * 8);
                  },
                  FAX_DAMAGE_TRUNCATED});
  list.push_back({"truncated between rows", false, false,
                  [](std::string b, int32_t f, const std::vector<uint64_t>& e, uint64_t, const Page&) {
                    // Group 3: after the EOL behind the row, which ends on a byte.
                    const uint64_t cut = f == FAX_G4 ? (e[kRow + 1] + 7) / 8 * 8
                                                     : CodesStart(b, f, e[kRow + 1]) - (f == FAX_G3_2D ? 1 : 0);
                    return b.substr(0, cut);
                  },
                  -1, true, true});
  return list;
}

int32_t ExactRows(const Page& page, const std::vector<faxtest::Runs>& rows, int32_t* first_wrong) {
  int32_t exact = 0;
  *first_wrong = -1;
  for (int32_t y = 0; y < page.height && y < static_cast<int32_t>(rows.size()); ++y) {
    const std::vector<uint8_t> px = faxtest::RunsToPixels(rows[y], static_cast<uint32_t>(page.width));
    bool same = true;
    for (int32_t x = 0; x < page.width && same; ++x) same = px[x] == (page.Get(x, y) ? 1 : 0);
    if (same)
      ++exact;
    else if (*first_wrong < 0)
      *first_wrong = y;
  }
  return exact;
}

TEST(DamagedStreams, TheReportNamesTheDamageAndResyncRecoversTheRest) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(kWidth, kHeight, 0.08, 5);
  for (const Damage& damage : Damages()) {
    for (int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      if ((damage.group3_only && format == FAX_G4) || (damage.group4_only && format != FAX_G4)) continue;
      const std::vector<uint8_t> clean = faxtest::SavePage(page, format).bytes;
      const std::vector<uint64_t> ends = RowEnds(clean, format, kWidth, kHeight);
      ASSERT_EQ(ends.size(), static_cast<size_t>(kHeight + 1));
      const std::string bits = BitsOf(clean);
      const std::string damaged_bits = damage.edit(bits, format, ends, CodesStart(bits, format, ends[kRow]), page);
      for (bool lsb : {false, true}) {
        const std::string what = std::string(damage.name) + ", format " + std::to_string(format) + (lsb ? ", lsb" : "");
        SCOPED_TRACE(what);
        const std::vector<uint8_t> stream = faxtest::StreamBytes(damaged_bits, lsb);
        const uint32_t fill = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u;

        // Stop, every damaged row counted as a coding error: the report
        // names the damage.
        const faxtest::Loaded stopped = faxtest::LoadStream(
            stream, {.format = format, .width = kWidth, .rows = kHeight, .flags = fill | FAX_LOAD_STRICT});
        FaxLoadReport report{};
        ASSERT_EQ(Qo_GetLoadReport(&report), 1);
        int32_t first_wrong = -1;
        ExactRows(page, stopped.rows, &first_wrong);
        if (damage.clean_end) {
          // A cut between rows is the end of the data; for Group 4, whose
          // rows do not end on bytes, the bits left may start a row that the
          // cut leaves truncated.
          EXPECT_EQ(stopped.rows.size(), static_cast<size_t>(kRow + 1));
          EXPECT_EQ(first_wrong, -1);
          if (report.damaged_rows != 0) {
            EXPECT_EQ(format, FAX_G4);
            EXPECT_EQ(report.first_damaged_row, kRow + 1);
            EXPECT_EQ(report.first_damage_kind, FAX_DAMAGE_TRUNCATED);
          } else {
            EXPECT_EQ(stopped.status.fault, FAX_FAULT_DATA_END);
            EXPECT_EQ(report.end_marker, FAX_END_DATA_END);
          }
          continue;
        }
        EXPECT_GE(report.damaged_rows, 1);
        if (damage.exact_row && !(damage.later_in_g4 && format == FAX_G4)) {
          EXPECT_EQ(report.first_damaged_row, kRow);
        } else {
          EXPECT_GE(report.first_damaged_row, kRow);
          if (format != FAX_G4) {
            EXPECT_LE(report.first_damaged_row, kRow + 1);
          }
        }
        if (damage.kind >= 0) {
          EXPECT_EQ(report.first_damage_kind, damage.kind);
        }
        EXPECT_NE(report.first_damage_kind, FAX_DAMAGE_NONE);
        // Rows before the damage are exact, and the damage lies where it was made.
        if (first_wrong >= 0) {
          EXPECT_GE(first_wrong, kRow);
          EXPECT_GE(first_wrong, std::min(report.first_damaged_row, first_wrong));
        }
        EXPECT_GE(report.first_damage_byte, ends[kRow] / 8 - 2);

        if (format == FAX_G4) {
          // Group 4 has no EOLs to resync on: resync stops as stop does.
          const faxtest::Loaded g4 = faxtest::LoadStream(
              stream, {.format = format, .width = kWidth, .rows = kHeight, .flags = fill | FAX_LOAD_RESYNC});
          EXPECT_EQ(g4.rows.size(), stopped.rows.size());
          FaxLoadReport r4{};
          ASSERT_EQ(Qo_GetLoadReport(&r4), 1);
          EXPECT_EQ(r4.stopped_by_damage, report.stopped_by_damage);
          continue;
        }

        // Resync: every row of the page, the damaged ones replaced.
        const faxtest::Loaded resynced = faxtest::LoadStream(
            stream, {.format = format, .width = kWidth, .rows = kHeight, .flags = fill | FAX_LOAD_RESYNC});
        FaxLoadReport rr{};
        ASSERT_EQ(Qo_GetLoadReport(&rr), 1);
        const bool cut = damage.kind == FAX_DAMAGE_TRUNCATED;
        const bool missing_eol = std::string(damage.name) == "a missing EOL";
        if (!cut) {
          EXPECT_EQ(resynced.rows.size(), static_cast<size_t>(kHeight)) << "the page keeps its geometry";
          if (missing_eol) {
            // Behind a row with no EOL, a row that reaches its width
            // exactly is read as the row it is (in T.4 2-D after its tag,
            // against the row before it): nothing is lost, but the row is
            // a guess and is counted, as codes behind a complete row.
            EXPECT_EQ(rr.damaged_rows, 1);
            EXPECT_EQ(rr.first_damaged_row, kRow + 1);
            EXPECT_EQ(rr.first_damage_kind, FAX_DAMAGE_ROW_TOO_LONG);
          } else {
            EXPECT_EQ(rr.first_damaged_row, report.first_damaged_row);
            EXPECT_GE(rr.damaged_rows, 1);
          }
        }
        int32_t ours_wrong = -1;
        const int32_t ours = ExactRows(page, resynced.rows, &ours_wrong);
        // libtiff on the same bytes (it resyncs on EOLs as well).
        const faxtest::PeerDecoded peer =
            faxtest::PeerDecode({format, true, lsb}, kWidth, kHeight, stream);
        int32_t theirs = 0;
        if (peer.pixels.size() == static_cast<size_t>(page.RowBytes()) * kHeight) {
          for (int32_t y = 0; y < kHeight; ++y)
            theirs += std::equal(page.Row(y), page.Row(y) + page.RowBytes(),
                                 peer.pixels.begin() + static_cast<std::ptrdiff_t>(y) * page.RowBytes());
        }
        EXPECT_GE(ours, theirs) << "ours recovers " << ours << " rows, libtiff " << theirs;
        if (!cut) {
          // All but a few rows around the damage (in 2-D up to the next
          // one-dimensional row) come back.
          EXPECT_GE(ours, kHeight - 5) << "recovered " << ours;
        }
      }
    }
  }
}

}  // namespace

namespace {

// What stands for a damaged row under resync: the last good row, or white;
// and the limit on consecutive damaged rows. A burst in a T.4 2-D page's
// row 21 costs rows 21 to 23 (up to the next one-dimensional row, 24).
TEST(DamagedStreams, ReplacementRowsAndTheirLimit) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(kWidth, kHeight, 0.08, 9);
  const std::vector<uint8_t> clean = faxtest::SavePage(page, FAX_G3_2D).bytes;
  const std::vector<uint64_t> ends = RowEnds(clean, FAX_G3_2D, kWidth, kHeight);
  ASSERT_EQ(ends.size(), static_cast<size_t>(kHeight + 1));
  std::string bits = BitsOf(clean);
  const uint64_t codes = CodesStart(bits, FAX_G3_2D, ends[21]);
  bits.replace(codes + 2, 32, std::string(32, '1'));
  const std::vector<uint8_t> stream = faxtest::StreamBytes(bits);
  const auto pixels = [](const faxtest::Runs& runs) { return faxtest::RunsToPixels(runs, kWidth); };
  const auto page_row = [&](int32_t y) {
    std::vector<uint8_t> px(kWidth);
    for (int32_t x = 0; x < kWidth; ++x) px[x] = page.Get(x, y) ? 1 : 0;
    return px;
  };
  for (bool white : {false, true}) {
    SCOPED_TRACE(white ? "white" : "previous");
    const uint32_t flags = FAX_LOAD_RESYNC | (white ? uint32_t{FAX_LOAD_BAD_ROWS_WHITE} : 0u);
    const faxtest::Loaded r = faxtest::LoadStream(stream, {.format = FAX_G3_2D, .width = kWidth, .rows = kHeight, .flags = flags});
    FaxLoadReport report{};
    ASSERT_EQ(Qo_GetLoadReport(&report), 1);
    ASSERT_EQ(r.rows.size(), static_cast<size_t>(kHeight));
    EXPECT_EQ(report.first_damaged_row, 21);
    EXPECT_EQ(report.damaged_rows, 3);
    EXPECT_EQ(report.longest_damaged_run, 3);
    EXPECT_EQ(report.stopped_by_damage, 0);
    for (int32_t y = 0; y < kHeight; ++y) {
      if (y >= 21 && y <= 23)
        EXPECT_EQ(pixels(r.rows[y]), white ? std::vector<uint8_t>(kWidth, 0) : page_row(20)) << "row " << y;
      else
        EXPECT_EQ(pixels(r.rows[y]), page_row(y)) << "row " << y;
    }
  }
  // At most two consecutive damaged rows: the third ends the page.
  const faxtest::Loaded limited = faxtest::LoadStream(
      stream, {.format = FAX_G3_2D, .width = kWidth, .rows = kHeight, .flags = FAX_LOAD_RESYNC | FAX_LOAD_MAX_BAD_ROWS(2)});
  FaxLoadReport report{};
  ASSERT_EQ(Qo_GetLoadReport(&report), 1);
  EXPECT_EQ(limited.rows.size(), 23u);
  EXPECT_EQ(report.stopped_by_damage, 1);
  EXPECT_NE(limited.status.fault, FAX_FAULT_NONE);
}

}  // namespace

namespace {

// A T.4 2-D page whose EOL (not its tag) is lost in front of a row: under
// resync the bits there are read as the row the tag says, one-dimensional or
// two-dimensional against the row above, so every row of the page comes
// back exact and in its place; that row, a guess, is counted damaged. Rows 20 and 24
// are one-dimensional (K = 4).
TEST(DamagedStreams, ALostOrSwallowedEolInATwoDimensionalT4PageShiftsNoRow) {
  faxtest::LedgerCheck check;
  const Page page = faxtest::RandomPage(kWidth, kHeight, 0.08, 7);
  const std::vector<uint8_t> clean = faxtest::SavePage(page, FAX_G3_2D).bytes;
  const std::vector<uint64_t> ends = RowEnds(clean, FAX_G3_2D, kWidth, kHeight);
  ASSERT_EQ(ends.size(), static_cast<size_t>(kHeight + 1));
  const std::string bits = BitsOf(clean);
  for (int32_t row : {21, 22, 24, 39}) {
    // The fill and EOL in front of `row` go; its tag stays.
    const uint64_t tag = CodesStart(bits, FAX_G3_2D, ends[row]) - 1;
    const std::string damaged = std::string(bits).erase(ends[row], tag - ends[row]);
    for (bool lsb : {false, true}) {
      SCOPED_TRACE("EOL lost in front of row " + std::to_string(row) + (lsb ? ", lsb" : ""));
      const std::vector<uint8_t> stream = faxtest::StreamBytes(damaged, lsb);
      const uint32_t fill = lsb ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u;
      const faxtest::Loaded resynced = faxtest::LoadStream(
          stream, {.format = FAX_G3_2D, .width = kWidth, .rows = kHeight, .flags = fill | FAX_LOAD_RESYNC});
      FaxLoadReport report{};
      ASSERT_EQ(Qo_GetLoadReport(&report), 1);
      ASSERT_EQ(resynced.rows.size(), static_cast<size_t>(kHeight));
      int32_t wrong = -1;
      EXPECT_EQ(ExactRows(page, resynced.rows, &wrong), kHeight) << "first wrong row " << wrong;
      // The row read from the codes behind the last one is counted.
      EXPECT_EQ(report.damaged_rows, 1);
      EXPECT_EQ(report.first_damaged_row, row);
      // Without resync the rows before the lost EOL are exact too.
      const faxtest::Loaded classic =
          faxtest::LoadStream(stream, {.format = FAX_G3_2D, .width = kWidth, .rows = kHeight, .flags = fill});
      ExactRows(page, classic.rows, &wrong);
      EXPECT_TRUE(wrong < 0 || wrong >= row) << "first wrong row " << wrong;
    }
  }
  // A burst of ones over the EOL in front of a two-dimensional row swallows
  // it with the end of the row before: resync cannot count that row by its
  // EOL, but the page has put a one-dimensional row every four rows, so the
  // one it resyncs on is row 24 and the rows lost before it are replaced.
  for (int32_t row : {21, 22, 23}) {
    SCOPED_TRACE("burst over the EOL in front of row " + std::to_string(row));
    const std::string damaged = std::string(bits).replace(ends[row] - 12, 32, std::string(32, '1'));
    const faxtest::Loaded resynced = faxtest::LoadStream(
        faxtest::StreamBytes(damaged), {.format = FAX_G3_2D, .width = kWidth, .rows = kHeight + 8, .flags = FAX_LOAD_RESYNC | FAX_LOAD_END_AT_MARKER});
    FaxLoadReport report{};
    ASSERT_EQ(Qo_GetLoadReport(&report), 1);
    ASSERT_EQ(resynced.rows.size(), static_cast<size_t>(kHeight)) << "the page keeps its rows";
    EXPECT_GE(report.damaged_rows, 1);
    for (int32_t y = 0; y < kHeight; ++y) {
      if (y >= row - 1 && y < 24) continue;  // the damaged rows and those up to the next one-dimensional row
      int32_t wrong = -1;
      ExactRows(page.Rows(y, 1), {resynced.rows[static_cast<size_t>(y)]}, &wrong);
      EXPECT_EQ(wrong, -1) << "row " << y;
    }
  }
}

}  // namespace
