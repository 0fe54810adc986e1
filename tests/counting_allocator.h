// SPDX-License-Identifier: MIT
// An allocator record for the plain API's tests: counts the blocks taken and
// live, fails the n-th block when asked, and remembers each block's size.
#ifndef FAXCODEC_TESTS_COUNTING_ALLOCATOR_H
#define FAXCODEC_TESTS_COUNTING_ALLOCATOR_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "faxcodec/fax.h"

namespace faxtest {

struct CountingAllocator {
  std::atomic<int> live{0};
  std::atomic<int> taken{0};
  int fail_at = 0;  // 0: never
  std::mutex sizes_mutex;
  std::vector<std::size_t> sizes;  // of every block taken, in order

  static void* Alloc(void* user, std::size_t size) {
    auto* a = static_cast<CountingAllocator*>(user);
    if (++a->taken == a->fail_at) return nullptr;
    {
      std::lock_guard<std::mutex> lock(a->sizes_mutex);
      a->sizes.push_back(size);
    }
    ++a->live;
    return std::malloc(size);
  }
  static void Free(void* user, void* block) {
    --static_cast<CountingAllocator*>(user)->live;
    std::free(block);
  }
  faxcodec_allocator record() { return {Alloc, Free, this}; }
};

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_COUNTING_ALLOCATOR_H
