// SPDX-License-Identifier: MIT
// libFuzzer target: the plain API's decode forms for one coding, chosen at
// build time (FAXFUZZ_CODING).
#include <cstddef>
#include <cstdint>

#include "faxcodec/fax.h"
#include "fuzz/api_harness.h"
#include "fuzz/harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faxfuzz::AbortOnProblem(faxfuzz::RunApiDecode(FAXFUZZ_CODING, data, size));
  return 0;
}
