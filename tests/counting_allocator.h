// SPDX-License-Identifier: MIT
// An allocator for the plain API that counts its blocks and fails the n-th
// when asked: the failure paths of every call that takes memory.
#ifndef FAXCODEC_TESTS_COUNTING_ALLOCATOR_H
#define FAXCODEC_TESTS_COUNTING_ALLOCATOR_H

#include <atomic>
#include <cstdlib>

#include "faxcodec/fax.h"

namespace faxtest {

struct CountingAllocator {
  std::atomic<int> live{0};
  std::atomic<int> taken{0};
  int fail_at = 0;  // 0: never
  static void* Alloc(void* user, size_t size) {
    auto* a = static_cast<CountingAllocator*>(user);
    if (++a->taken == a->fail_at) return nullptr;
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
