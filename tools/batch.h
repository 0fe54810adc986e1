// SPDX-License-Identifier: MIT
// Many files at once: jobs run side by side on worker threads (the module
// keeps no shared state and our kernel's counters are atomic), with a
// progress bar when stderr is a terminal and a summary of the outcomes.
#ifndef FAXCODEC_TOOLS_BATCH_H
#define FAXCODEC_TOOLS_BATCH_H

#include <functional>
#include <string>
#include <vector>

#include "outcome.h"

namespace fax::cli {

struct BatchJob {
  std::string input;
  std::string output;
};

struct BatchCounts {
  int ok = 0;
  int damaged = 0;  // exit 3: coding error or early end (output written)
  int failed = 0;   // exit 2: unreadable input or unwritable output
};

using BatchWork = std::function<Outcome(const BatchJob&)>;

// Runs every job on up to `threads` threads; prints each failure on stderr
// as it happens and the summary on stdout. Returns the exit code: 0 when all
// succeeded, else 2 when any file failed outright, else 3. With `verbose`,
// first says on stderr how many files run side by side.
int RunBatch(const std::vector<BatchJob>& jobs, int threads, const BatchWork& work, const std::string& verb,
             bool verbose = false);

// The summary line, e.g. "decoded 4 files: 3 ok, 1 damaged, 0 failed".
std::string BatchSummary(const std::string& verb, const BatchCounts& counts);

// The progress bar text for `done` of `total` files after `seconds`.
std::string ProgressLine(int done, int total, double seconds, int columns);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_BATCH_H
