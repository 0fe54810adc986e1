// SPDX-License-Identifier: MIT
// What every load entry does around the loaders: the page's attributes on
// the caller's bitmap, the event poll, the row flags of each batch, and the
// loaders' Host that hands batches to the caller's row callback.
#ifndef FAXCODEC_MODULE_PAGE_SETUP_H
#define FAXCODEC_MODULE_PAGE_SETUP_H

#include <cstdint>

#include "decode/loader.h"
#include "faxcodec/faxcodec.h"

namespace fax {

// KernelPollEvents after each batch (a strip) or tile row (tiles): until it
// finds no more work, but at most kPollLimit + 1 calls, so that a host whose
// event queue never drains cannot hold a load forever.
inline constexpr int32_t kPollLimit = 2300;

// View perspective from the load flags: FAX_LOAD_VIEW_0, then _4, then _8,
// else the kernel's bottom-up rows.
int32_t ViewPerspective(uint32_t load_flags);

// Whether SetUpPage releases the palette the bitmap held. The strip loader
// replaces the handle and leaves the old palette to the host, who may share
// it between bitmaps; the tile loader releases it (DeleteObject) first.
enum class OldPalette : bool { kKeep, kRelease };

// Resolutions, view perspective and a two-entry palette (white then black,
// swapped for FAX_LOAD_BLACK_IS_ZERO) on `bitmap`, the palette it held kept
// or released as `old_palette` says.
void SetUpPage(KernelBitmap& bitmap, const FaxLoadInfo& info, OldPalette old_palette);

void PollEvents();

// FAX_ROWS_ALWAYS on every batch; FAX_ROWS_FIRST when it starts at row 0;
// FAX_ROWS_LAST when it reaches the progress record's total exactly.
uint32_t RowFlags(int32_t first_row, int32_t count, const FaxLoadProgress* progress);

// The loaders' Host (decode/loader.h) over the caller's records: the page
// set-up on the caller's bitmap, the poll, and each batch to the caller's row
// callback with its row flags.
struct RowCallbackTarget {
  const FaxLoadInfo* info;
  FaxLoadProgress* progress;
  KernelBitmap* bitmap;
  FaxRowCallback row_callback;
  void* user_data;
  OldPalette old_palette;

  void BeginPage() { SetUpPage(*bitmap, *info, old_palette); }
  void Poll() { PollEvents(); }
  int32_t Deliver(const uint16_t* rows, int32_t first_row, int32_t count) {
    return row_callback(progress, bitmap, rows, RowFlags(first_row, count, progress), first_row, count, user_data);
  }
};

}  // namespace fax

#endif  // FAXCODEC_MODULE_PAGE_SETUP_H
