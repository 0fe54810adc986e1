// SPDX-License-Identifier: MIT
// Real streams from public open-source projects: every case of the shared
// conformance corpus must load to the expected image bit-exact, with the
// extension bits that name its stream form (MH-RLE, aligned rows). Each
// coded segment (TIFF strip or tile) is loaded on its own from its offset in
// the stream file, as a container module would, and placed in the page. A
// damaged stream must be reported damaged (Qo_GetLoadReport), and the rows
// before its first damaged row must still match; where only libtiff gave an
// image and the other peers part from it, the rows before that must match.
//
// The corpus is read from FAXCODEC_CORPUS_DIR (environment, else the folder
// beside the checkout); the test is skipped, saying so, when it is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decode_test_support.h"
#include "corpus_gate.h"
#include "support/corpus.h"
#include "support/pbm.h"

namespace {

namespace fs = std::filesystem;

using faxtest::CorpusDir;
using faxtest::FirstDisputedRow;
using faxtest::ReadTsv;
using faxtest::Page;

// The extension bits that name a case's stream form to the loader: MH-RLE
// (TIFF compression 2), and rows that start on a byte boundary (PDF
// EncodedByteAlign, Go's aligned streams: Group 4 rows, EOL-less rows, and
// padding after each EOL instead of fill in front of it).
uint32_t FormFlags(const std::map<std::string, std::string>& c) {
  uint32_t flags = 0;
  if (c.at("coding") == "mh-rle") flags |= FAX_LOAD_MH_RLE;
  if (c.at("byte_aligned_rows") == "1") flags |= FAX_LOAD_BYTE_ALIGN;
  return flags;
}

int32_t FormatOf(const std::string& coding) {
  if (coding == "g3-1d" || coding == "mh-rle") return FAX_G3_1D;
  if (coding == "g3-2d") return FAX_G3_2D;
  return FAX_G4;
}

struct CaseOutcome {
  bool exact = false;
  int first_bad_row = -1;     // page row, when not exact
  int stopped_at_row = -1;    // page row where a coding error stopped a segment (-1: none)
  int32_t fault = FAX_FAULT_NONE;
  int first_damaged_row = -1; // page row of the first row a load reported damaged (-1: none)
  std::string problem;        // a failure of the load itself
};

CaseOutcome DecodeCase(const fs::path& dir, const std::map<std::string, std::string>& c,
                       const std::vector<std::map<std::string, std::string>>& segments, const Page& expected) {
  CaseOutcome out;
  Page page(expected.width, expected.height);
  const std::string stream = (dir / c.at("stream_file")).string();
  const int32_t format = FormatOf(c.at("coding"));
  const uint32_t flags = (c.at("fill_order") == "lsb" ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u) | FormFlags(c);
  for (const auto& s : segments) {
    const int x0 = std::stoi(s.at("x0"));
    const int y0 = std::stoi(s.at("y0"));
    const int width = std::stoi(s.at("coded_width"));
    const int rows = std::stoi(s.at("coded_rows"));
    faxtest::LedgerCheck ledger;
    const auto r = faxtest::LoadFile(stream, {.format = format, .width = width, .rows = rows, .flags = flags,
                                              .data_offset = std::stoi(s.at("offset_in_stream_file"))});
    if (r.result != FAX_OK) {
      out.problem = "load returned " + std::to_string(r.result);
      return out;
    }
    FaxLoadReport report{};
    if (Qo_GetLoadReport(&report) != 1) {
      out.problem = "no load report";
      return out;
    }
    if (report.first_damaged_row >= 0) {
      const int row = y0 + report.first_damaged_row;
      if (out.first_damaged_row < 0 || row < out.first_damaged_row) out.first_damaged_row = row;
    }
    for (size_t k = 0; k < r.rows.size(); ++k) {
      if (!faxtest::CoversWidth(r.rows[k], static_cast<uint32_t>(width))) {
        out.problem = "a row does not cover the width";
        return out;
      }
      const int y = y0 + static_cast<int>(k);
      if (y >= page.height) break;
      // Paint the black runs, cropped to the page.
      int x = 0;
      bool black = false;
      for (uint16_t run : r.rows[k]) {
        if (black)
          for (int i = x; i < x + run && x0 + i < page.width; ++i) page.Set(x0 + i, y, true);
        x += run;
        black = !black;
      }
    }
    if (!FaxIsCleanEnd(r.status.fault)) {
      const int stop = y0 + static_cast<int>(r.rows.size());
      if (out.stopped_at_row < 0 || stop < out.stopped_at_row) {
        out.stopped_at_row = stop;
        out.fault = r.status.fault;
      }
    } else if (r.status.fault == FAX_FAULT_DATA_END && out.fault == FAX_FAULT_NONE) {
      out.fault = FAX_FAULT_DATA_END;
    }
  }
  out.first_bad_row = static_cast<int>(faxtest::FirstDifferentRow(page, expected));
  out.exact = out.first_bad_row < 0;
  return out;
}

TEST(Corpus, EveryCaseLoadsBitExactOrReportsItsDamage) {
  const fs::path dir = CorpusDir();
  if (!faxtest::CorpusAtHand(dir, "the bit-exact load of every corpus case")) GTEST_SKIP();
  const auto cases = ReadTsv(dir / "MANIFEST.tsv");
  std::map<std::string, std::vector<std::map<std::string, std::string>>> segments;
  for (auto& s : ReadTsv(dir / "SEGMENTS.tsv")) segments[s["name"]].push_back(s);
  ASSERT_FALSE(cases.empty());

  int exact = 0, damaged = 0, unsettled = 0;
  std::string report;
  for (const auto& c : cases) {
    const std::string& name = c.at("name");
    SCOPED_TRACE(name);
    const std::optional<Page> read = faxtest::ReadPbm((dir / c.at("expected_pbm")).string());
    ASSERT_TRUE(read && read->width > 0 && read->height > 0) << c.at("expected_pbm");
    const Page& expected = *read;
    ASSERT_FALSE(segments[name].empty()) << "no segments listed";
    const CaseOutcome o = DecodeCase(dir, c, segments[name], expected);
    EXPECT_EQ(o.problem, "");
    if (o.exact) {
      ++exact;
      continue;
    }
    // A damaged stream: the load reported the damage, and every row in
    // front of the first damaged row matches; the peers' guesses for the
    // rest are their own.
    if (o.first_damaged_row >= 0 && o.first_bad_row >= o.first_damaged_row) {
      ++damaged;
      report += "  damaged: " + name + ": first damaged row " + std::to_string(o.first_damaged_row) +
                (o.stopped_at_row >= 0 ? ", coding error (fault " + std::to_string(o.fault) + ") at row " +
                                             std::to_string(o.stopped_at_row)
                                       : std::string()) +
                "; rows before it exact\n";
      continue;
    }
    // Only libtiff produced the expected image and every other peer departs
    // from it from some row on (a damaged or unusual stream): rows before
    // that must match; from there on the stream has no agreed image.
    const int disputed = FirstDisputedRow(c.at("notes"));
    if (c.at("status") == "single" && disputed >= 0 && o.first_bad_row >= disputed) {
      ++unsettled;
      report += "  unsettled: " + name + ": peers disagree from row " + std::to_string(disputed) +
                "; ours first differs from the expected image at row " + std::to_string(o.first_bad_row) +
                (o.first_damaged_row >= 0 ? ", first damaged row " + std::to_string(o.first_damaged_row)
                                          : std::string()) +
                "\n";
      continue;
    }
    ADD_FAILURE() << name << ": row " << o.first_bad_row << " differs from the expected image (status "
                  << c.at("status") << ", fault " << o.fault << ", stopped at " << o.stopped_at_row
                  << ", first damaged row " << o.first_damaged_row << ")";
  }
  std::cout << "corpus: " << cases.size() << " cases, " << exact << " exact, " << damaged
            << " damaged streams reported damaged and exact up to the damage, " << unsettled
            << " with no agreed image past the row where the peers part\n"
            << report;
  // Every case is one of the three; none is left out.
  EXPECT_EQ(exact + damaged + unsettled, static_cast<int>(cases.size()));
}

}  // namespace
