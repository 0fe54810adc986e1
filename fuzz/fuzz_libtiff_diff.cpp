// SPDX-License-Identifier: MIT
// libFuzzer target: our decoder and encoder against libtiff.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faxfuzz::AbortOnProblem(faxfuzz::RunLibtiffDiff(data, size).problem);
  return 0;
}
