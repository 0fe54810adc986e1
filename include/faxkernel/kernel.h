// SPDX-License-Identifier: MIT
/*
 * Our imaging kernel: a real implementation of every service the module
 * calls (faxcodec/kernel_services.h), plus what a host program and the tests
 * need around it: the memory ledger and fault switches, the event hook,
 * palette and bitmap helpers, and the standard row callbacks for loading into
 * and saving from kernel bitmaps. Valid C.
 */
#ifndef FAXKERNEL_KERNEL_H
#define FAXKERNEL_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the kernel has handed out and not yet taken back. */
typedef struct KernelLedger {
  int64_t live_blocks;       /* KernelAlloc blocks not yet freed (bitmap memory included) */
  int64_t live_bytes;
  int64_t allocations;       /* KernelAlloc calls since start (failed ones included) */
  int64_t live_palettes;     /* palettes not yet released */
  int64_t open_files;
  int64_t peak_live_bytes;   /* the most live_bytes have been since start or KernelResetLedgerPeak */
} KernelLedger;

KERNEL_API void KernelGetLedger(KernelLedger* ledger);
/* Starts a new peak: peak_live_bytes becomes live_bytes. */
KERNEL_API void KernelResetLedgerPeak(void);

/* Fault switches. Each takes effect from the next call on.
 * KernelFailAllocation(n): the n-th KernelAlloc from now returns null (n >= 1); 0 turns it off.
 * KernelFailRead(n): the n-th KernelFileRead from now returns -1; 0 turns it off.
 * KernelFailSeek(n): the n-th KernelFileSeek from now returns -1 and leaves
 *   the file where it was; 0 turns it off.
 * KernelLimitWrites(n): KernelFileWrite stores at most n more bytes in all;
 *   the write that reaches the limit stores what is left of it and fails
 *   with -1, as every write after it does; a negative n turns the limit off.
 * KernelSetWriteResult(r): KernelFileWrite returns r instead of its own
 *   result: with r = 0, 1 or any other value of 0 or more (a kernel whose
 *   write returns a success flag) it stores every byte first; with r < 0 it
 *   stores none. KERNEL_WRITE_RESULT_OWN (the default) restores its own. */
enum { KERNEL_WRITE_RESULT_OWN = INT32_MIN };
KERNEL_API void KernelFailAllocation(int32_t nth);
KERNEL_API void KernelFailRead(int32_t nth);
KERNEL_API void KernelFailSeek(int32_t nth);
KERNEL_API void KernelLimitWrites(int64_t bytes);
KERNEL_API void KernelSetWriteResult(int32_t result);

/* A caller's allocator for the blocks KernelAlloc hands out on this thread
 * while it is set (the plain API sets it around each call, so that every
 * block the codec takes comes from the allocator its caller chose). A block
 * remembers the allocator it came from and KernelFree returns it there, so
 * the record must outlive every block taken through it. Null restores the C
 * heap. Returns the allocator set before. */
typedef struct KernelAllocator {
  void* (*alloc)(void* user, size_t size); /* null on failure */
  void (*free)(void* user, void* block);
  void* user;
} KernelAllocator;
KERNEL_API const KernelAllocator* KernelSetThreadAllocator(const KernelAllocator* allocator);

/* KernelPollEvents calls this hook, if set, and returns its result; by
 * default it finds no work and returns 0. KernelPollCount: the calls made
 * so far on the calling thread. */
typedef int32_t (*KernelPollHook)(void* context);
KERNEL_API void KernelSetPollHook(KernelPollHook hook, void* context);
KERNEL_API int64_t KernelPollCount(void);

/* The KernelPutRunRow and KernelGetRunRows calls made so far on the calling
 * thread (either pointer may be null). */
KERNEL_API void KernelRunRowCalls(int64_t* put_calls, int64_t* get_calls);

/* The two colours of a palette (blue, green, red, 0, twice). Returns 1, or 0
 * for an unknown handle. */
KERNEL_API int32_t KernelPaletteColours(KernelPalette palette, uint8_t colour_table[8]);

/* Memory row `row` of an allocated bitmap, or null when out of range. */
KERNEL_API uint8_t* KernelBitmapRow(KernelBitmap* bitmap, int32_t row);

/* The memory row that holds page row `page_row` (view perspective 2 stores
 * rows bottom-up), or -1 when out of range. */
KERNEL_API int32_t KernelPageRow(const KernelBitmap* bitmap, int32_t page_row);

/* Standard RowCallback: paints each RunRow of the batch into `bitmap`
 * (allocated with KernelAllocBitmap) at its page row. Rows past the bitmap's
 * height are dropped; a RunRow is painted to the bitmap's width. Returns 1. */
KERNEL_API int32_t KernelRowsToBitmap(FaxLoadProgress* progress, KernelBitmap* bitmap, const uint16_t* rows,
                                      uint32_t row_flags, int32_t first_row, int32_t count, void* user_data);

/* Standard row access for saving a kernel bitmap: Begin, Get row, End. */
KERNEL_API int32_t KernelRowAccessBegin(KernelBitmap* bitmap, FaxRowInfo** row_info, int32_t one,
                                        uintptr_t* value_a, uint8_t** row_buffer, int32_t one_again,
                                        uintptr_t value_b, uintptr_t value_c, FaxRowAccess** access);
KERNEL_API int32_t KernelRowAccessGetRow(KernelBitmap* bitmap, FaxRowInfo* row_info, uint8_t* row_buffer,
                                         int32_t row, int32_t one, uintptr_t value_a, uintptr_t value_b,
                                         uintptr_t value_c, FaxRowAccess* access);
KERNEL_API int32_t KernelRowAccessEnd(KernelBitmap* bitmap, FaxRowInfo** row_info, uintptr_t* value_a,
                                      uint8_t** row_buffer, FaxRowAccess** access);

/* Fills the row-access callbacks of a save parameter block with the standard ones. */
KERNEL_API void KernelUseStandardRowAccess(FltSaveParams* params);

#ifdef __cplusplus
}
#endif

#endif /* FAXKERNEL_KERNEL_H */
