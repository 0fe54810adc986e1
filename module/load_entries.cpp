// SPDX-License-Identifier: MIT
// Qo_LoadRawFax and Qo_LoadTiledFax: each checks its records, turns them
// into a typed request for the loader (decode/loader.h), records the load
// status once and returns the loader's result. The page set-up, the poll and
// the row flags they share live here too.
#include <cstdint>

#include "core/change_list.h"
#include "core/format.h"
#include "decode/loader.h"
#include "decode/strip_loader.h"
#include "decode/tile_loader.h"
#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_services.h"
#include "module/load_status.h"
#include "module/page_setup.h"

namespace fax {

// Qo_LoadRawFax checks widths against the public limit and UsableLayout against the loader's own,
// so the two entries accept the same range only while these are equal.
static_assert(FAX_MAX_LOAD_WIDTH == kMaxLoadWidth);

int32_t ViewPerspective(uint32_t load_flags) {
  if (load_flags & FAX_LOAD_VIEW_0) return 0;
  if (load_flags & FAX_LOAD_VIEW_4) return 4;
  if (load_flags & FAX_LOAD_VIEW_8) return 8;
  return KERNEL_VIEW_BOTTOM_UP;
}

void SetUpPage(KernelBitmap& bitmap, const FaxLoadInfo& info, OldPalette old_palette) {
  bitmap.x_resolution = info.x_resolution;
  bitmap.y_resolution = info.y_resolution;
  bitmap.view_perspective = ViewPerspective(info.flags);
  // Blue, green, red, 0 for entry 0 and entry 1.
  const bool swapped = (info.flags & FAX_LOAD_BLACK_IS_ZERO) != 0;
  // Grey levels for palette entries 0 and 1: normally 255 and 0, with FAX_LOAD_BLACK_IS_ZERO 0 and
  // 255. PaletteIsInverted in the row callbacks compares these two entries when a bitmap is saved.
  const uint8_t first = swapped ? 0 : 255;
  const uint8_t second = swapped ? 255 : 0;
  const uint8_t colour_table[8] = {first, first, first, 0, second, second, second, 0};
  if (old_palette == OldPalette::kRelease && bitmap.palette) DeleteObject(bitmap.palette);
  // Cleared before the call, so the bitmap never holds a deleted handle while the new palette is
  // being made. Under kKeep this only drops the bitmap's reference.
  bitmap.palette = nullptr;
  bitmap.palette = KernelCreatePalette(colour_table, &bitmap.palette_colours);
}

void PollEvents() {
  int32_t left = kPollLimit;
  // The counter drops only after a poll that found work. With a limit of 2300, the 2301st busy
  // poll finds `left` at 0 and ends the loop.
  while (KernelPollEvents(0) != 0 && left-- > 0) {
  }
}

uint32_t RowFlags(int32_t first_row, int32_t count, const FaxLoadProgress* progress) {
  uint32_t flags = FAX_ROWS_ALWAYS;
  if (first_row == 0) flags |= FAX_ROWS_FIRST;
  // Added in 64 bits, so a first row near the int32_t maximum cannot overflow. With 100 total
  // rows, a batch of 4 from row 96 is the last; a batch that overshoots the total is not marked,
  // nor is any batch without a progress record.
  if (progress && static_cast<int64_t>(first_row) + count == progress->total_rows) flags |= FAX_ROWS_LAST;
  return flags;
}

namespace {

// The layout and widths the tile loader can work with: page and tile widths
// of 1 to the widest loadable row, a tile height of at least 1, and an
// offset table.
bool UsableLayout(const KernelBitmap& bitmap, const FaxTileLayout* tiles) {
  if (bitmap.width < 1 || bitmap.width > kMaxLoadWidth) return false;
  if (!tiles || !tiles->offsets) return false;
  // Compared unsigned, so a huge tile width is refused here and the later cast to int32_t cannot
  // turn negative.
  if (tiles->tile_width < 1 || tiles->tile_width > static_cast<uint32_t>(kMaxLoadWidth)) return false;
  return tiles->tile_height >= 1;
}

// Tiles across times tiles down (of a usable layout; at most 32765 across).
uint64_t TileCount(const KernelBitmap& bitmap, const FaxTileLayout& tiles) {
  // Both divisions round up, so partial tiles at the right and bottom edges count. A 1728 by 2200
  // page in 512 by 512 tiles gives 4 across and 5 down, 20 in all. A height of 0 or less gives no
  // tiles.
  const uint64_t across = (static_cast<uint64_t>(bitmap.width) + tiles.tile_width - 1) / tiles.tile_width;
  const uint64_t height = bitmap.height > 0 ? static_cast<uint64_t>(bitmap.height) : 0;
  return across * ((height + tiles.tile_height - 1) / tiles.tile_height);
}

}  // namespace
}  // namespace fax

extern "C" int32_t Qo_LoadRawFax(void* /*load_block*/, int32_t file, const FaxLoadInfo* info,
                                 FaxLoadProgress* progress, KernelBitmap* bitmap, FaxRowCallback row_callback,
                                 int32_t bits_per_pixel, void* user_data) noexcept {
  using namespace fax;
  if (bits_per_pixel != 1) return RecordLoadStatus(DecodeFault::kNone, 0, FAX_ERR_BITS_PER_PIXEL);
  if (info->width < 1 || info->width > FAX_MAX_LOAD_WIDTH)
    return RecordLoadStatus(DecodeFault::kBadWidth, 0, FAX_ERR_WIDTH);

  StripRequest request;
  request.file = file;
  request.seek_to = info->data_offset;
  request.format = NormalFormat(info->format);
  // The range check above makes this narrowing lossless.
  request.width = static_cast<uint16_t>(info->width);
  request.reverse = (info->flags & FAX_LOAD_LSB_FIRST) != 0;
  request.rows = info->rows;
  request.options = LoadOptionsFromFlags(request.format, info->flags);
  // Without the flag the request keeps its default byte count; with it, a negative count is passed
  // on as 0.
  if (info->flags & FAX_LOAD_BYTE_COUNTS)
    request.byte_count = info->byte_count > 0 ? static_cast<uint64_t>(info->byte_count) : 0;
  RowCallbackTarget target{info, progress, bitmap, row_callback, user_data, OldPalette::kKeep};
  const LoadOutcome out = LoadStrip(request, target);
  // The status must be recorded before the report, because RecordLoadStatus resets the report to a
  // bare row count.
  const int32_t result = RecordLoadStatus(out.fault, out.rows_delivered, out.result);
  RecordLoadReport(out.report);
  return result;
}

extern "C" int32_t Qo_LoadTiledFax(void* /*load_block*/, int32_t file, const FaxLoadInfo* info,
                                   const FaxTileLayout* tiles, FaxLoadProgress* progress, KernelBitmap* bitmap,
                                   FaxRowCallback row_callback, int32_t bits_per_pixel, void* user_data) noexcept {
  using namespace fax;
  if (bits_per_pixel != 1) return RecordLoadStatus(DecodeFault::kNone, 0, FAX_ERR_BITS_PER_PIXEL);
  // The null tests come first because UsableLayout takes the bitmap by reference.
  if (!info || !bitmap || !row_callback || !UsableLayout(*bitmap, tiles))
    return RecordLoadStatus(DecodeFault::kBadWidth, 0, FAX_ERR_WIDTH);

  TileRequest request;
  request.file = file;
  request.data_offset = info->data_offset;
  request.offsets = tiles->offsets;
  request.format = NormalFormat(info->format);
  request.reverse = (info->flags & FAX_LOAD_LSB_FIRST) != 0;
  // Page size comes from the caller's bitmap here, not from the info record as in the strip entry.
  request.page_width = bitmap->width;
  request.page_height = bitmap->height;
  request.tile_width = static_cast<int32_t>(tiles->tile_width);
  request.tile_height = tiles->tile_height;
  request.target_bytes_per_line = bitmap->bytes_per_line;
  request.options = LoadOptionsFromFlags(request.format, info->flags);
  // The byte counts sit directly behind the offsets in the same table: with 20 tiles, entries 0 to
  // 19 are offsets and the counts start at entry 20.
  if (info->flags & FAX_LOAD_BYTE_COUNTS) request.byte_counts = tiles->offsets + TileCount(*bitmap, *tiles);
  request.run_store = (info->flags & FAX_LOAD_TILE_RUN_STORE) != 0;
  RowCallbackTarget target{info, progress, bitmap, row_callback, user_data, OldPalette::kRelease};
  const LoadOutcome out = LoadTiles(request, target);
  const int32_t result = RecordLoadStatus(out.fault, out.rows_delivered, out.result);
  RecordLoadReport(out.report);
  return result;
}
