// SPDX-License-Identifier: MIT
// libFuzzer target: save in each coding and fill order, then load back.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  faxfuzz::AbortOnProblem(faxfuzz::RunRoundTrip(data, size).problem);
  return 0;
}
