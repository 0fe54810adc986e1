// SPDX-License-Identifier: MIT
#include "batch.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

namespace fax::cli {

namespace {

// Runs a list of jobs on a small pool of threads, tallies how each ended and reduces the tally to
// one exit code. Workers claim jobs through an atomic index and do the work unlocked, then take
// the mutex to update the counts, print a message and redraw the progress bar. The summary is
// printed after the joins, when no worker can still change the counts.
int TerminalColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Rounds to whole seconds before choosing the units, so 59.6 becomes "1m00s" rather than "60s";
// 3700 gives "1h01m".
std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lds", s);
  return buf;
}

}  // namespace

// The time left assumes the average rate so far: 1 of 4 files after 2 seconds is 0.5 files/s, so 3
// / 0.5 gives "6s left". Before the first file is done and after the last there is no estimate.
std::string ProgressLine(int done, int total, double seconds, int columns) {
  char counts[96];
  const double rate = seconds > 0 ? done / seconds : 0;
  if (done > 0 && done < total && rate > 0)
    std::snprintf(counts, sizeof counts, " %d/%d files  %.1f files/s  %s left", done, total, rate,
                  Duration((total - done) / rate).c_str());
  else
    std::snprintf(counts, sizeof counts, " %d/%d files", done, total);
  // The 3 covers the two brackets and one spare column, which keeps the line from wrapping where
  // there is room. The bar stays between 10 and 40 cells even if the terminal is narrower.
  const int bar = std::max(10, std::min(40, columns - static_cast<int>(std::string(counts).size()) - 3));
  // The product is formed in long long so that a large file count cannot overflow int; with no
  // files the bar is shown full.
  const int filled = total > 0 ? static_cast<int>(static_cast<long long>(bar) * done / total) : bar;
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(bar - filled), '.');
  line += "]";
  line += counts;
  return line;
}

std::string BatchSummary(const std::string& verb, const BatchCounts& c) {
  const int total = c.ok + c.damaged + c.failed;
  return verb + " " + std::to_string(total) + (total == 1 ? " file: " : " files: ") + std::to_string(c.ok) + " ok, " +
         std::to_string(c.damaged) + " damaged, " + std::to_string(c.failed) + " failed";
}

int RunBatch(const std::vector<BatchJob>& jobs, int threads, const BatchWork& work, const std::string& verb,
             bool verbose) {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const int columns = terminal ? TerminalColumns() : 80;
  const auto start = std::chrono::steady_clock::now();
  std::mutex mutex;  // guards counts and stderr
  BatchCounts counts;
  int done = 0;
  std::atomic<std::size_t> next{0};
  const int total = static_cast<int>(jobs.size());

  // Reads done, so the caller must hold the mutex.
  auto draw = [&] {
    if (!terminal) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "\r\033[K%s", ProgressLine(done, total, seconds, columns).c_str());
    std::fflush(stderr);
  };

  auto worker = [&] {
    for (;;) {
      // Each index is handed out once, so no two workers share a job; an index past the end tells
      // the worker to stop.
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      Outcome outcome;
      try {
        outcome = work(jobs[i]);
      } catch (const std::bad_alloc&) {  // a failure of this file, not of the batch
        outcome = Outcome::Fail(kExitIo, jobs[i].input + ": out of memory");
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++done;
      if (outcome.code == kExitOk)
        ++counts.ok;
      else if (outcome.code == kExitCoding)
        ++counts.damaged;
      else
        ++counts.failed;
      if (!outcome.message.empty()) {
        // Wipes the bar first so the message starts on a clear line; draw() then puts the bar back
        // below it.
        if (terminal) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "faxcodec: %s\n", outcome.message.c_str());
      }
      draw();
    }
  };

  // The calling thread is one of the n workers, so n - 1 are started. With no jobs n is still 1,
  // and that worker returns at once.
  const int n = std::max(1, std::min(threads, total));
  if (verbose) std::fprintf(stderr, "faxcodec: %d files, %d side by side\n", total, n);
  {
    std::lock_guard<std::mutex> lock(mutex);
    draw();
  }
  std::vector<std::thread> pool;
  for (int t = 1; t < n; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  if (terminal) std::fputs("\r\033[K", stderr);
  std::printf("%s\n", BatchSummary(verb, counts).c_str());
  std::fflush(stdout);
  if (counts.failed) return kExitIo;
  if (counts.damaged) return kExitCoding;
  return kExitOk;
}

}  // namespace fax::cli
