// SPDX-License-Identifier: MIT
// The kernel's shared counters (internal to the kernel layer).
#ifndef FAXCODEC_KERNEL_LEDGER_H
#define FAXCODEC_KERNEL_LEDGER_H

#include <atomic>
#include <cstdint>

namespace fax::kernel {
extern std::atomic<int64_t> live_blocks;
extern std::atomic<int64_t> live_bytes;
extern std::atomic<int64_t> allocations;
extern std::atomic<int64_t> live_palettes;
extern std::atomic<int64_t> open_files;
}  // namespace fax::kernel

#endif  // FAXCODEC_KERNEL_LEDGER_H
