// Replays through the fuzz harnesses (fuzz/harness*.cpp) every input the
// fuzzers ever stopped on (tests/regressions/, with the outcome each must
// have), and the fuzzers' seed corpus (fuzz/corpus/, where only the promises
// are checked: no leak, no row that was not written, the documented result,
// the same rows in both fill orders...).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "fuzz/harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(FAXCODEC_SOURCE_DIR) / "tests" / "regressions";
const fs::path kCorpus = fs::path(FAXCODEC_SOURCE_DIR) / "fuzz" / "corpus";

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The harness each fuzz target runs. False when this build has no such
// harness (the libtiff one in builds without libtiff).
bool RunTarget(const std::string& target, const std::vector<uint8_t>& input, faxfuzz::Outcome& out) {
  const uint8_t* data = input.data();
  const std::size_t size = input.size();
  if (target == "fuzz_load_g3_1d") out = faxfuzz::RunStripLoad(FAX_G3_1D, data, size);
  else if (target == "fuzz_load_g3_2d") out = faxfuzz::RunStripLoad(FAX_G3_2D, data, size);
  else if (target == "fuzz_load_g4") out = faxfuzz::RunStripLoad(FAX_G4, data, size);
  else if (target == "fuzz_load_tiled") out = faxfuzz::RunTiledLoad(data, size);
  else if (target == "fuzz_round_trip") out = faxfuzz::RunRoundTrip(data, size);
#ifdef FAXCODEC_WITH_LIBTIFF
  else if (target == "fuzz_libtiff_diff") out = faxfuzz::RunLibtiffDiff(data, size);
#endif
  else return false;
  return true;
}

struct Expected {
  std::string file;
  std::string target;
  int32_t result;
  int32_t fault;
  int32_t rows;
};

// MANIFEST.tsv: file, target, result, fault, rows, what the input is. Lines
// starting with # are comments.
std::vector<Expected> ReadManifest() {
  std::vector<Expected> out;
  std::ifstream in(kRegressions / "MANIFEST.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected e;
    std::string result, fault, rows;
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.target, '\t');
    std::getline(fields, result, '\t');
    std::getline(fields, fault, '\t');
    std::getline(fields, rows, '\t');
    e.result = std::stoi(result);
    e.fault = std::stoi(fault);
    e.rows = std::stoi(rows);
    out.push_back(e);
  }
  return out;
}

TEST(Regressions, EveryInputHasItsExpectedOutcome) {
  const std::vector<Expected> manifest = ReadManifest();
  ASSERT_FALSE(manifest.empty()) << "no " << (kRegressions / "MANIFEST.tsv");
  for (const Expected& e : manifest) {
    SCOPED_TRACE(e.file + " (" + e.target + ")");
    const auto input = ReadFile(kRegressions / e.file);
    ASSERT_FALSE(input.empty()) << "missing or empty";
    faxfuzz::Outcome out;
    if (!RunTarget(e.target, input, out)) {
      ASSERT_EQ(e.target, "fuzz_libtiff_diff") << "unknown target";
      continue;  // this build has no libtiff
    }
    EXPECT_EQ(out.problem, "");
    EXPECT_EQ(out.result, e.result);
    EXPECT_EQ(out.fault, e.fault);
    EXPECT_EQ(out.rows, e.rows);
  }
}

TEST(Regressions, EveryFileIsInTheManifest) {
  std::map<std::string, int> listed;
  for (const Expected& e : ReadManifest()) ++listed[e.file];
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    const std::string name = entry.path().filename().string();
    if (name == "MANIFEST.tsv" || name == "README.md") continue;
    EXPECT_EQ(listed[name], 1) << name << " must be listed exactly once in MANIFEST.tsv";
  }
}

TEST(SeedCorpus, EverySeedKeepsThePromises) {
  ASSERT_TRUE(fs::is_directory(kCorpus));
  int replayed = 0;
  for (const auto& dir : fs::directory_iterator(kCorpus)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      SCOPED_TRACE(target + "/" + entry.path().filename().string());
      faxfuzz::Outcome out;
      if (!RunTarget(target, ReadFile(entry.path()), out)) {
        ASSERT_EQ(target, "fuzz_libtiff_diff") << "a corpus folder for no known target";
        break;
      }
      EXPECT_EQ(out.problem, "");
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "the seed corpus is empty";
}

}  // namespace
