// SPDX-License-Identifier: MIT
// libFuzzer target: the tile loader.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faxfuzz::AbortOnProblem(faxfuzz::RunTiledLoad(data, size).problem);
  return 0;
}
