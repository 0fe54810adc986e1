// SPDX-License-Identifier: MIT
/*
 * Records the module exchanges with the imaging kernel that hosts it. The
 * kernel owns these; the module reads and writes only the fields named here.
 * Offsets are those of a 32-bit build.
 */
#ifndef FAXCODEC_KERNEL_RECORDS_H
#define FAXCODEC_KERNEL_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A palette handle: a GDI palette on Windows, our kernel's own object elsewhere. */
typedef void* KernelPalette;

/* Bitmap flags (byte at offset 32). */
enum { KERNEL_BITMAP_ALLOCATED = 0x01, KERNEL_BITMAP_PREPARED = 0x02 };

/* View perspectives (offset 44): 2 stores rows bottom-up (row 0 of the page is
 * the last memory row), the others store them top-down. */
enum { KERNEL_VIEW_TOP_DOWN = 0, KERNEL_VIEW_BOTTOM_UP = 2 };

typedef struct KernelBitmap {
  uint32_t record_size;     /*  0: kernel's */
  uint32_t reserved0;       /*  4 */
  int32_t width;            /*  8: pixels */
  int32_t height;           /* 12: rows */
  int32_t bits_per_pixel;   /* 16 */
  int32_t bytes_per_line;   /* 20 */
  uint32_t alloc_request;   /* 24: kernel's: flags of the last KernelAllocBitmap */
  uint32_t reserved1;       /* 28 */
  uint8_t flags;            /* 32: KERNEL_BITMAP_* */
  uint8_t reserved2[3];     /* 33..35 */
  int32_t palette_colours;  /* 36: given to KernelCreatePalette, which records the colours used */
  KernelPalette palette;    /* 40 */
  int32_t view_perspective; /* 44: 0, 2, 4 or 8 */
  uint8_t* bits;            /* 48: kernel's: rows of bytes_per_line bytes, 1 bit per pixel,
                                   most significant bit first, 1 = the code's black */
  uint32_t reserved3[5];    /* 52..71 */
  int32_t x_resolution;     /* 72 */
  int32_t y_resolution;     /* 76 */
  uint32_t reserved4[4];    /* 80..95 */
} KernelBitmap;

#ifdef __cplusplus
}
#endif

#endif /* FAXCODEC_KERNEL_RECORDS_H */
