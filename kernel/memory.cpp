// SPDX-License-Identifier: MIT
// KernelAlloc/KernelFree over the C heap, with a ledger of what is live and a
// switch that makes a chosen allocation fail, so every failure path can be
// reached and every exit path shown to release what it took.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "faxkernel/kernel.h"
#include "ledger.h"

namespace {

// Each block carries a header in front of it: its size, so the ledger can
// count bytes, and the caller's allocator it came from (null: the C heap), so
// KernelFree gives it back to the right one whatever allocator is set then.
// 16 bytes keep the caller's block aligned for any scalar.
constexpr std::size_t kHeader = 16;
static_assert(sizeof(uint64_t) + sizeof(const KernelAllocator*) <= kHeader);

std::atomic<int32_t> fail_countdown{0};
std::atomic<int64_t> peak_live_bytes{0};

void RaisePeak(int64_t live) {
  int64_t peak = peak_live_bytes.load();
  while (live > peak && !peak_live_bytes.compare_exchange_weak(peak, live)) {
  }
}

// Per thread, so that concurrent callers with different allocators never see
// each other's.
thread_local const KernelAllocator* thread_allocator = nullptr;

}  // namespace

namespace fax::kernel {
std::atomic<int64_t> live_blocks{0};
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> live_palettes{0};
std::atomic<int64_t> open_files{0};
}  // namespace fax::kernel

using namespace fax::kernel;

extern "C" void* KernelAlloc(uint32_t size) {
  allocations.fetch_add(1);
  int32_t c = fail_countdown.load();
  while (c > 0 && !fail_countdown.compare_exchange_weak(c, c - 1)) {
  }
  if (c == 1) return nullptr;
  const KernelAllocator* owner = thread_allocator;
  const std::size_t total = kHeader + static_cast<std::size_t>(size);
  void* raw = owner ? owner->alloc(owner->user, total) : std::malloc(total);
  if (!raw) return nullptr;
  const uint64_t n = size;
  std::memcpy(raw, &n, sizeof n);
  std::memcpy(static_cast<unsigned char*>(raw) + sizeof n, &owner, sizeof owner);
  live_blocks.fetch_add(1);
  RaisePeak(live_bytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size));
  return static_cast<unsigned char*>(raw) + kHeader;
}

extern "C" void KernelFree(void* block) {
  if (!block) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  uint64_t n;
  std::memcpy(&n, raw, sizeof n);
  const KernelAllocator* owner;
  std::memcpy(&owner, raw + sizeof n, sizeof owner);
  live_blocks.fetch_sub(1);
  live_bytes.fetch_sub(static_cast<int64_t>(n));
  if (owner)
    owner->free(owner->user, raw);
  else
    std::free(raw);
}

extern "C" const KernelAllocator* KernelSetThreadAllocator(const KernelAllocator* allocator) {
  const KernelAllocator* before = thread_allocator;
  thread_allocator = allocator;
  return before;
}

extern "C" void KernelFailAllocation(int32_t nth) { fail_countdown.store(nth > 0 ? nth : 0); }

extern "C" void KernelGetLedger(KernelLedger* ledger) {
  ledger->live_blocks = live_blocks.load();
  ledger->live_bytes = live_bytes.load();
  ledger->allocations = allocations.load();
  ledger->live_palettes = live_palettes.load();
  ledger->open_files = open_files.load();
  ledger->peak_live_bytes = peak_live_bytes.load();
}

extern "C" void KernelResetLedgerPeak(void) { peak_live_bytes.store(live_bytes.load()); }
