// SPDX-License-Identifier: MIT
// The fuzzers' seed inputs, made when they are needed rather than kept as
// files: small valid streams in all three codings coded by our own encoder,
// tiled pages, pictures for the round trip and the differential target, and
// hostile streams that each aim at one way a decoder can go wrong. Each seed
// is an input in the layout of its target (fuzz/harness.h,
// fuzz/libtiff_harness.cpp).
//
// The fuzz build writes them under build/fuzz/fuzz/seeds/<target>/
// (make_seed_corpus); the robustness test replays them in-process.
#ifndef FAXCODEC_FUZZ_SEED_CORPUS_H
#define FAXCODEC_FUZZ_SEED_CORPUS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace faxfuzz {

struct Seed {
  std::string target;  // fuzz target name, e.g. "fuzz_load_g4"
  std::string name;    // unique within the target
  std::vector<uint8_t> bytes;
};

using SeedSink = std::function<void(Seed&&)>;

// Every generated seed. Deterministic: the same seeds on every run. Returns
// the number of seeds handed to `sink`; a seed whose stream our encoder did
// not produce is reported through `problem` (left empty when all went well).
int MakeSeeds(const SeedSink& sink, std::string& problem);

// Seeds taken from a folder of real CCITT streams laid out as the shared
// conformance corpus is (MANIFEST.tsv, SEGMENTS.tsv, streams/): each short
// enough coded segment becomes a strip-load and a differential seed, and each
// small tiled page a tile-load seed. Returns the number of seeds, 0 when the
// folder is not there.
int CorpusSeeds(const std::string& corpus_dir, const SeedSink& sink);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_SEED_CORPUS_H
