// SPDX-License-Identifier: MIT
// KernelPollEvents: the host's chance to handle its own events between row
// batches. A host sets a hook; without one there is never work to do.
#include <atomic>

#include "faxkernel/kernel.h"

namespace {
std::atomic<KernelPollHook> poll_hook{nullptr};
std::atomic<void*> poll_context{nullptr};
// Counted per thread: a loader polls after every batch of rows (after every
// two-dimensional row of a T.4 2-D page), and a shared atomic count cost a
// locked add each time, a tenth of the time of a blank T.4 2-D page.
thread_local int64_t poll_count = 0;
}  // namespace

extern "C" int32_t KernelPollEvents(int32_t) {
  ++poll_count;
  const KernelPollHook hook = poll_hook.load();
  return hook ? hook(poll_context.load()) : 0;
}

extern "C" void KernelSetPollHook(KernelPollHook hook, void* context) {
  poll_context.store(context);
  poll_hook.store(hook);
}

extern "C" int64_t KernelPollCount(void) { return poll_count; }
