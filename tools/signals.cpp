// SPDX-License-Identifier: MIT
#include "signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace fax::cli {

namespace {

// Slot states. A slot moves kFree -> kFilling (one thread writes the name)
// -> kLive (the name is complete) -> kFree, or kLive -> kTaken when the
// handler claims it; a taken slot is never written again, so the handler
// reads only names that no thread can change under it.
enum : int { kFree = 0, kFilling = 1, kLive = 2, kTaken = 3 };

constexpr int kSlots = 2048;  // two temporaries for each of 1024 jobs
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
// Constant-initialized, so the table lies in zero-filled memory the process
// touches only where a slot is used: 8 MB with no start-up cost.
constinit Slot slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the handler relies on lock-free state words");

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler sets `dying`, then waits until no thread is inside
// CreateRegisteredTemp (`creating`), then removes every live slot's file. A
// creation counts itself in before it looks at `dying`, and gives up when it
// is set; both sides store before they load the other's word, sequentially
// consistent, so either the handler waits for the creation (and then finds
// its slot live) or the creation sees `dying` and makes no file.
std::atomic<bool> dying{false};
std::atomic<int> creating{0};

extern "C" void OnCleanupSignal(int sig) {
  dying.store(true);
  // Threads creating a file have these signals blocked and finish within a
  // few system calls; wait for them, at most about ten seconds.
  const timespec pause{0, 100000};
  for (int waited = 0; waited < 100000 && creating.load() > 0; ++waited) nanosleep(&pause, nullptr);
  for (Slot& s : slots) {
    int expected = kLive;
    if (s.state.compare_exchange_strong(expected, kTaken)) unlink(s.path);
  }
  _exit(128 + sig);
}

}  // namespace

void InstallCleanupHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnCleanupSignal;
  sigfillset(&sa.sa_mask);  // one handler run at a time
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    // A signal the tool was started with ignored (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int CreateRegisteredTemp(std::string& templ, int& slot) {
  slot = -1;
  if (templ.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kCleanupSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  creating.fetch_add(1);
  int fd = -1;
  int saved = EINTR;  // the process is being stopped: no new temporaries
  if (!dying.load()) {
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
        slot = i;
        break;
      }
    }
    char local[PATH_MAX];
    char* name = slot >= 0 ? slots[slot].path : local;
    std::memcpy(name, templ.c_str(), templ.size() + 1);
    fd = mkostemp(name, O_CLOEXEC);
    saved = errno;
    if (slot >= 0) slots[slot].state.store(fd >= 0 ? kLive : kFree);
    if (fd < 0) slot = -1;
    else templ = name;
  }
  creating.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return fd;
}

void ReleaseTemp(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kLive;
  // When the handler has taken the slot the process is about to end; the
  // slot stays taken.
  slots[slot].state.compare_exchange_strong(expected, kFree);
}

}  // namespace fax::cli
