// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed inputs (fuzz/seed_corpus.h) as files, one folder
// per target: <out>/<target>/<name>. With a second argument, a folder laid
// out as the shared conformance corpus, its real streams are added as well.
// The fuzz build runs it; nothing it writes is kept in the source tree.
//
//   make_seed_corpus <out folder> [<conformance corpus folder>]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/seed_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <out folder> [<conformance corpus folder>]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  bool ok = true;
  const faxfuzz::SeedSink write = [&](faxfuzz::Seed&& seed) {
    const auto dir = root / seed.target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
    ok = ok && out.good();
  };
  std::string problem;
  const int made = faxfuzz::MakeSeeds(write, problem);
  if (!problem.empty()) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", problem.c_str());
    return 1;
  }
  const int from_corpus = argc == 3 ? faxfuzz::CorpusSeeds(argv[2], write) : 0;
  if (!ok) {
    std::fprintf(stderr, "make_seed_corpus: could not write under %s\n", root.c_str());
    return 1;
  }
  std::printf("%d seeds made, %d taken from real streams, under %s\n", made, from_corpus, root.c_str());
  return 0;
}
