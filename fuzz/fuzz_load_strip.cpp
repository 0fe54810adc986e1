// SPDX-License-Identifier: MIT
// libFuzzer target: the strip loader for one format code, chosen at build
// time (FAXFUZZ_FORMAT).
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faxfuzz::AbortOnProblem(faxfuzz::RunStripLoad(FAXFUZZ_FORMAT, data, size).problem);
  return 0;
}
