// SPDX-License-Identifier: MIT
// faxcodec: the command-line host of the fax codec module.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "help.h"
#include "man_page.h"
#include "output_file.h"
#include "signals.h"
#include "tiff_io.h"

namespace {

int RunCommand(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  // Memory that cannot be had is an input that cannot be read, never an abort.
  int code;
  try {
    code = RunCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("faxcodec: out of memory\n", stderr);
    return fax::cli::kExitIo;
  }
  // What went to standard output (info, help, summaries) must have reached
  // it: a full disk or a closed descriptor fails the command.
  const bool flush_failed = std::fflush(stdout) != 0;
  const int flush_errno = errno;
  if (flush_failed || std::ferror(stdout)) {
    std::fprintf(stderr, "faxcodec: standard output: cannot write: %s\n",
                 flush_failed ? std::strerror(flush_errno) : "a write failed");
    return code == fax::cli::kExitOk || code == fax::cli::kExitCoding ? fax::cli::kExitIo : code;
  }
  return code;
}

namespace {

int RunCommand(int argc, char** argv) {
  using namespace fax::cli;
  // A write past a file size limit then fails with an error we report,
  // instead of killing the process with a half-written temporary file.
  std::signal(SIGXFSZ, SIG_IGN);
  HoldClosedStandardDescriptors();
  InstallTiffMessageHandlers();
  InstallCleanupHandlers();

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kMainHelp.data(), stderr);
    return kExitUsage;
  }
  const std::string command = args.front();
  const std::span<const std::string> rest(args.data() + 1, args.size() - 1);
  if (command == "-h" || command == "--help") {
    std::fputs(kMainHelp.data(), stdout);
    return kExitOk;
  }
  if (command == "--version" || command == "-V") {
    std::printf("faxcodec %s\n", FAXCODEC_VERSION);
    return kExitOk;
  }
  if (command == "decode") return DecodeCommand(rest);
  if (command == "encode") return EncodeCommand(rest);
  if (command == "info") return InfoCommand(rest);
  if (command == "convert") return ConvertCommand(rest);
  if (command == "help") {
    const std::string topic = rest.empty() ? "" : rest.front();
    if (topic == "--man") {
      // The manual page; an option a table accepts and its help does not
      // name is reported on stderr (the tests require none).
      std::fputs(ManPage(FAXCODEC_VERSION).c_str(), stdout);
      const std::vector<std::string> missing = UndocumentedOptions();
      for (const std::string& m : missing) std::fprintf(stderr, "faxcodec: option %s is not in its help\n", m.c_str());
      return kExitOk;
    }
    if (topic.empty()) std::fputs(kMainHelp.data(), stdout);
    else if (topic == "decode") std::fputs(kDecodeHelp.data(), stdout);
    else if (topic == "encode") std::fputs(kEncodeHelp.data(), stdout);
    else if (topic == "info") std::fputs(kInfoHelp.data(), stdout);
    else if (topic == "convert") std::fputs(kConvertHelp.data(), stdout);
    else {
      std::fprintf(stderr, "faxcodec: no help on '%s' (commands: decode, encode, info, convert)\n", topic.c_str());
      return kExitUsage;
    }
    return kExitOk;
  }
  std::fprintf(stderr, "faxcodec: unknown command '%s' (commands: decode, encode, info, convert; faxcodec --help)\n",
               command.c_str());
  return kExitUsage;
}

}  // namespace
