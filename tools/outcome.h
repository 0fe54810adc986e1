// SPDX-License-Identifier: MIT
// What a command (or one file of a batch) came to: an exit code and a
// one-line message for stderr.
#ifndef FAXCODEC_TOOLS_OUTCOME_H
#define FAXCODEC_TOOLS_OUTCOME_H

#include <string>
#include <utility>

namespace fax::cli {

// Exit codes of the tool.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,   // bad command line
  kExitIo = 2,      // an input could not be read or an output could not be written
  kExitCoding = 3,  // a stream had a coding error or ended early
};

struct Outcome {
  int code = kExitOk;
  std::string message;  // empty on success; otherwise "FILE: problem"

  bool ok() const { return code == kExitOk; }
  static Outcome Ok() { return {}; }
  static Outcome Fail(int code, std::string message) { return {code, std::move(message)}; }
};

// The more serious of two outcomes, for a command that does several things:
// an unreadable input or unwritable output outranks a damaged stream.
inline int Worse(int a, int b) {
  auto rank = [](int c) { return c == kExitOk ? 0 : c == kExitCoding ? 1 : c == kExitUsage ? 3 : 2; };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_OUTCOME_H
