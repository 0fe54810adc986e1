// SPDX-License-Identifier: MIT
// Whether a test may rely on the shared conformance corpus.
#ifndef FAXTEST_CORPUS_GATE_H
#define FAXTEST_CORPUS_GATE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace faxtest {

// True when the corpus is at `dir` (its MANIFEST.tsv). When it is not, the
// caller skips, and this says what was left unchecked; under CI=true it is a
// failure instead, as a CI run that checked nothing of the corpus must not pass.
inline bool CorpusAtHand(const std::filesystem::path& dir, std::string_view unchecked) {
  if (std::filesystem::exists(dir / "MANIFEST.tsv")) return true;
  const std::string message = "no conformance corpus at " + dir.string() + " (set FAXCODEC_CORPUS_DIR): " +
                              std::string(unchecked) + " not checked";
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string_view(ci) == "true") {
    ADD_FAILURE() << message << "; under CI=true the corpus must be there";
  } else {
    std::cout << message << "\n";
  }
  return false;
}

}  // namespace faxtest

#endif  // FAXTEST_CORPUS_GATE_H
