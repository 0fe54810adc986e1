// SPDX-License-Identifier: MIT
// The shared conformance corpus as the tests read it: where it is, its TSV
// lists as rows of named fields, and what its notes say about the peers.
#ifndef FAXTEST_SUPPORT_CORPUS_H
#define FAXTEST_SUPPORT_CORPUS_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace faxtest {

// FAXCODEC_CORPUS_DIR from the environment, else the folder the build names.
inline std::filesystem::path CorpusDir() {
  if (const char* env = std::getenv("FAXCODEC_CORPUS_DIR"); env && *env) return env;
  return FAXCODEC_CORPUS_DIR;
}

using TsvRow = std::map<std::string, std::string>;

// A TSV file as rows of named fields.
inline std::vector<TsvRow> ReadTsv(const std::filesystem::path& path) {
  std::vector<TsvRow> rows;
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
    TsvRow row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first page row where a peer decoder's output differs from the
// expected image, as the notes record it ("PEER DISAGREES: gs (12 rows differ
// (first 64, last 213))" or "(rows 15,63 differ)"), or -1 when none does.
inline int FirstDisputedRow(const std::string& notes) {
  static const std::regex peer(R"(PEER DISAGREES: [^ ]+ \((?:\d+ rows differ \(first (\d+)|rows (\d+)))");
  int first = -1;
  for (auto it = std::sregex_iterator(notes.begin(), notes.end(), peer); it != std::sregex_iterator(); ++it) {
    const std::string v = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    const int row = std::stoi(v);
    if (first < 0 || row < first) first = row;
  }
  return first;
}

}  // namespace faxtest

#endif  // FAXTEST_SUPPORT_CORPUS_H
