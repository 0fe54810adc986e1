// Real streams from public open-source projects: every case of the shared
// conformance corpus whose coding this codec reads must load to the expected
// image bit-exact. Each coded segment (TIFF strip or tile) is loaded on its
// own from its offset in the stream file, as a container module would, and
// placed in the page. Cases coded in a way this codec does not read are
// listed with the reason, not counted as failures; so are damaged streams,
// where the load stops at the first coding error and the rows before it must
// still match.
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
#include "support/pbm.h"

namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  if (const char* env = std::getenv("FAXCODEC_CORPUS_DIR"); env && *env) return env;
  return FAXCODEC_CORPUS_DIR;
}

// A TSV file as rows of named fields.
std::vector<std::map<std::string, std::string>> ReadTsv(const fs::path& path) {
  std::vector<std::map<std::string, std::string>> rows;
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    if (line.size() && line.back() == '\t') fields.emplace_back();
    if (header.empty()) {
      header = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

using faxtest::Page;

// Why a case is coded in a way this codec does not read, or "" when it reads it.
std::string NotReadBecause(const std::map<std::string, std::string>& c) {
  const std::string& coding = c.at("coding");
  const bool aligned = c.at("byte_aligned_rows") == "1";
  const std::string& notes = c.at("notes");
  if (coding == "mh-rle") return "Modified Huffman rows without EOLs, each padded to a byte (TIFF compression 2)";
  if (coding == "g4" && aligned) return "Group 4 rows padded to byte boundaries (EncodedByteAlign)";
  if (aligned && c.at("eol_present") == "0") return "byte-aligned rows without EOLs";
  if (aligned && notes.find("pad bits come after the EOL") != std::string::npos)
    return "padding after each EOL instead of fill in front of it";
  if (coding != "g3-1d" && coding != "g3-2d" && coding != "g4") return "unknown coding " + coding;
  return "";
}

// The first page row where a peer decoder's output differs from the
// expected image, as the notes record it ("PEER DISAGREES: gs (12 rows differ
// (first 64, last 213))" or "(rows 15,63 differ)"), or -1 when none does.
int FirstDisputedRow(const std::string& notes) {
  static const std::regex peer(R"(PEER DISAGREES: [^ ]+ \((?:\d+ rows differ \(first (\d+)|rows (\d+)))");
  int first = -1;
  for (auto it = std::sregex_iterator(notes.begin(), notes.end(), peer); it != std::sregex_iterator(); ++it) {
    const std::string v = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    const int row = std::stoi(v);
    if (first < 0 || row < first) first = row;
  }
  return first;
}

int32_t FormatOf(const std::string& coding) {
  if (coding == "g3-1d") return FAX_G3_1D;
  if (coding == "g3-2d") return FAX_G3_2D;
  return FAX_G4;
}

struct CaseOutcome {
  bool exact = false;
  int first_bad_row = -1;     // page row, when not exact
  int stopped_at_row = -1;    // page row where a coding error stopped a segment (-1: none)
  int32_t fault = FAX_FAULT_NONE;
  std::string problem;        // a failure of the load itself
};

CaseOutcome DecodeCase(const fs::path& dir, const std::map<std::string, std::string>& c,
                       const std::vector<std::map<std::string, std::string>>& segments, const Page& expected) {
  CaseOutcome out;
  Page page(expected.width, expected.height);
  const std::string stream = (dir / c.at("stream_file")).string();
  const int32_t format = FormatOf(c.at("coding"));
  const uint32_t flags = c.at("fill_order") == "lsb" ? uint32_t{FAX_LOAD_LSB_FIRST} : 0u;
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
    if (r.status.fault != FAX_FAULT_NONE && r.status.fault != FAX_FAULT_DATA_END) {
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

TEST(Corpus, EveryCaseThisCodecReadsLoadsBitExact) {
  const fs::path dir = CorpusDir();
  if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no corpus at " << dir << " (set FAXCODEC_CORPUS_DIR)";
  const auto cases = ReadTsv(dir / "MANIFEST.tsv");
  std::map<std::string, std::vector<std::map<std::string, std::string>>> segments;
  for (auto& s : ReadTsv(dir / "SEGMENTS.tsv")) segments[s["name"]].push_back(s);
  ASSERT_FALSE(cases.empty());

  int exact = 0, not_read = 0, damaged = 0, unsettled = 0;
  std::string report;
  for (const auto& c : cases) {
    const std::string& name = c.at("name");
    SCOPED_TRACE(name);
    const std::optional<Page> read = faxtest::ReadPbm((dir / c.at("expected_pbm")).string());
    ASSERT_TRUE(read && read->width > 0 && read->height > 0) << c.at("expected_pbm");
    const Page& expected = *read;
    ASSERT_FALSE(segments[name].empty()) << "no segments listed";
    const std::string reason = NotReadBecause(c);
    const CaseOutcome o = DecodeCase(dir, c, segments[name], expected);
    EXPECT_EQ(o.problem, "");
    if (!reason.empty()) {
      ++not_read;
      report += "  not read: " + name + ": " + reason + (o.exact ? " (decodes to the expected image anyway)" : "") + "\n";
      continue;
    }
    if (o.exact) {
      ++exact;
      continue;
    }
    // A damaged stream: the load stopped at a coding error, and every row in
    // front of it matches; the peers' guesses for the rest are their own.
    if (o.stopped_at_row >= 0 && o.first_bad_row >= o.stopped_at_row) {
      ++damaged;
      report += "  damaged: " + name + ": coding error (fault " + std::to_string(o.fault) + ") at row " +
                std::to_string(o.stopped_at_row) + "; rows before it exact\n";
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
                (o.stopped_at_row >= 0 ? ", coding error (fault " + std::to_string(o.fault) + ") at row " +
                                             std::to_string(o.stopped_at_row)
                                       : std::string()) +
                "\n";
      continue;
    }
    ADD_FAILURE() << name << ": row " << o.first_bad_row << " differs from the expected image (status "
                  << c.at("status") << ", fault " << o.fault << ", stopped at " << o.stopped_at_row << ")";
  }
  std::cout << "corpus: " << cases.size() << " cases, " << exact << " exact, " << damaged
            << " damaged streams exact up to their first coding error, " << unsettled
            << " with no agreed image past the row where the peers part, " << not_read << " not read\n"
            << report;
  // Nearly every case must be settled and exact; a change that broke a
  // coding would show here even if each failure above were explained away.
  EXPECT_GE(exact, static_cast<int>(cases.size()) * 8 / 10);
}

}  // namespace
