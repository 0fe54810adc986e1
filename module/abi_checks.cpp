// SPDX-License-Identifier: MIT
// The records' byte offsets, as the host lays them out in a 32-bit build.
// Checked at compile time there; in a 64-bit build the same fields keep the
// same order.
#include <cstddef>

#include "faxcodec/faxcodec.h"

#if UINTPTR_MAX == 0xFFFFFFFFu
// Stops a 32-bit build when a listed field of a host-shared record moves, and adds nothing at run
// time. Fields without a check of their own are covered only indirectly: resizing one shifts the
// checked fields behind it, but swapping two of equal size goes unnoticed.
static_assert(offsetof(KernelBitmap, width) == 8);
static_assert(offsetof(KernelBitmap, height) == 12);
static_assert(offsetof(KernelBitmap, bits_per_pixel) == 16);
static_assert(offsetof(KernelBitmap, bytes_per_line) == 20);
static_assert(offsetof(KernelBitmap, flags) == 32);
static_assert(offsetof(KernelBitmap, palette_colours) == 36);
static_assert(offsetof(KernelBitmap, palette) == 40);
static_assert(offsetof(KernelBitmap, view_perspective) == 44);
static_assert(offsetof(KernelBitmap, x_resolution) == 72);
static_assert(offsetof(KernelBitmap, y_resolution) == 76);

// Eight adjacent four-byte slots, 0 to 28. The probe given to fltLoad fills this record, so a
// shifted field would reach the loader as another one's value.
static_assert(offsetof(FaxLoadInfo, format) == 0);
static_assert(offsetof(FaxLoadInfo, width) == 4);
static_assert(offsetof(FaxLoadInfo, rows) == 8);
static_assert(offsetof(FaxLoadInfo, byte_count) == 12);
static_assert(offsetof(FaxLoadInfo, x_resolution) == 16);
static_assert(offsetof(FaxLoadInfo, y_resolution) == 20);
static_assert(offsetof(FaxLoadInfo, data_offset) == 24);
static_assert(offsetof(FaxLoadInfo, flags) == 28);

static_assert(offsetof(FaxLoadProgress, total_rows) == 24);

static_assert(offsetof(FaxTileLayout, tile_width) == 0);
static_assert(offsetof(FaxTileLayout, tile_height) == 4);
static_assert(offsetof(FaxTileLayout, offsets) == 8);

static_assert(offsetof(FaxRowInfo, width) == 8);
// Offset 10 is not a multiple of 4, so widening this field to 32 bits would, under natural
// alignment, push it to 12.
static_assert(offsetof(FaxRowAccess, as_stored) == 10);

static_assert(offsetof(FltLoadParams, file_name) == 0);
static_assert(offsetof(FltLoadParams, bitmap) == 4);
static_assert(offsetof(FltLoadParams, row_callback) == 8);
static_assert(offsetof(FltLoadParams, user_data) == 12);
// A four-byte user_data ends at 16, so 1076 bytes lie before probe; any net change in their size
// fails here.
static_assert(offsetof(FltLoadParams, probe) == 1092);
static_assert(offsetof(FltLoadParams, progress) == 1104);

static_assert(offsetof(FltSaveParams, file_name) == 0);
static_assert(offsetof(FltSaveParams, bitmap) == 4);
static_assert(offsetof(FltSaveParams, bits_per_pixel) == 8);
static_assert(offsetof(FltSaveParams, format) == 12);
static_assert(offsetof(FltSaveParams, value_a) == 16);
static_assert(offsetof(FltSaveParams, value_b) == 20);
static_assert(offsetof(FltSaveParams, value_c) == 24);
// The three row callbacks sit in consecutive pointer slots, which KernelUseStandardRowAccess fills
// by name.
static_assert(offsetof(FltSaveParams, begin) == 1108);
static_assert(offsetof(FltSaveParams, end) == 1112);
static_assert(offsetof(FltSaveParams, get_row) == 1116);

static_assert(offsetof(FaxLoadReport, first_damaged_row) == 12);
static_assert(offsetof(FaxLoadReport, first_damage_bit) == 20);
static_assert(offsetof(FaxLoadReport, bytes_used) == 24);
// A field appended at the end moves no offset, so only the total size reveals it.
static_assert(sizeof(FaxLoadReport) == 32);
#endif
