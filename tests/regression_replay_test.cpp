// SPDX-License-Identifier: MIT
// Replays through the fuzz harnesses (fuzz/harness*.cpp) every input the
// fuzzers ever stopped on (tests/regressions/, with the outcome each must
// have), and the fuzzers' seed inputs (fuzz/seed_corpus.cpp, made here in
// memory, plus the shared conformance corpus's streams when it is there),
// where only the promises are checked: no leak, no row that was not written,
// the documented result, the same rows in both fill orders...
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "fuzz/harness.h"
#include "faxcodec/fax.h"
#include "fuzz/api_harness.h"
#include "fuzz/seed_corpus.h"
#include "corpus_gate.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(FAXCODEC_SOURCE_DIR) / "tests" / "regressions";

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

// Each seed through its harness; `tally` counts the seeds replayed per target.
void ReplaySeed(faxfuzz::Seed&& seed, std::map<std::string, int>& tally) {
  SCOPED_TRACE(seed.target + "/" + seed.name);
  faxfuzz::Outcome out;
  if (!RunTarget(seed.target, seed.bytes, out)) {
    EXPECT_EQ(seed.target, "fuzz_libtiff_diff") << "a seed for no known target";
    return;
  }
  EXPECT_EQ(out.problem, "");
  ++tally[seed.target];
}

TEST(SeedCorpus, EverySeedKeepsThePromises) {
  std::map<std::string, int> tally;
  std::string problem;
  faxfuzz::MakeSeeds([&](faxfuzz::Seed&& seed) { ReplaySeed(std::move(seed), tally); }, problem);
  EXPECT_EQ(problem, "") << "a seed stream could not be made";
  for (const char* target : {"fuzz_load_g3_1d", "fuzz_load_g3_2d", "fuzz_load_g4", "fuzz_load_tiled", "fuzz_round_trip"})
    EXPECT_GT(tally[target], 0) << "no seed for " << target;
}

// The strip seeds and regression inputs once more, through every decode
// form of the plain API (fax.h), in the seed's own coding and in the others.
TEST(SeedCorpus, ThePlainApiKeepsItsPromisesOnEveryStripSeed) {
  int replayed = 0;
  const auto replay = [&replayed](const std::string& name, const std::vector<uint8_t>& bytes) {
    for (const int32_t coding : {FAXCODEC_G3_1D, FAXCODEC_G3_2D, FAXCODEC_G4}) {
      EXPECT_EQ(faxfuzz::RunApiDecode(coding, bytes.data(), bytes.size()), "") << name << " as coding " << coding;
      ++replayed;
    }
  };
  std::string problem;
  faxfuzz::MakeSeeds(
      [&](faxfuzz::Seed&& seed) {
        if (seed.target.rfind("fuzz_load_g", 0) == 0) replay(seed.target + "/" + seed.name, seed.bytes);
      },
      problem);
  for (const Expected& e : ReadManifest())
    if (e.target.rfind("fuzz_load_g", 0) == 0) replay(e.file, ReadFile(kRegressions / e.file));
  EXPECT_GT(replayed, 30);
}

TEST(SeedCorpus, RealStreamsKeepThePromises) {
  std::map<std::string, int> tally;
  const int seeds =
      faxfuzz::CorpusSeeds(FAXCODEC_CORPUS_DIR, [&](faxfuzz::Seed&& seed) { ReplaySeed(std::move(seed), tally); });
  if (seeds == 0 && !faxtest::CorpusAtHand(FAXCODEC_CORPUS_DIR, "the fuzz promises on the corpus's real streams"))
    GTEST_SKIP();
  EXPECT_GT(seeds, 0) << "the corpus at " << FAXCODEC_CORPUS_DIR << " gave no seed streams";
}

}  // namespace
