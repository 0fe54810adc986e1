// SPDX-License-Identifier: MIT
/*
 * The imaging kernel's services: what a host provides and the module calls.
 * The module links against these plain functions: the Windows DLL imports
 * them from the kernel DLL, tests and the command-line tool link our kernel
 * layer (kernel/).
 */
#ifndef FAXCODEC_KERNEL_SERVICES_H
#define FAXCODEC_KERNEL_SERVICES_H

#include <stdint.h>

#include "faxcodec/kernel_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(FAXCODEC_BUILDING_KERNEL_DLL)
#define KERNEL_API __declspec(dllexport)
#elif defined(_WIN32) && defined(FAXCODEC_USING_KERNEL_DLL)
#define KERNEL_API __declspec(dllimport)
#else
#define KERNEL_API
#endif

/* Open flags and modes. */
enum {
  KERNEL_OPEN_LOAD_FLAGS = 0x8000, /* binary, read only */
  KERNEL_OPEN_LOAD_MODE = 0x100,   /* read permission */
  KERNEL_OPEN_SAVE_FLAGS = 0x8302, /* binary, create, truncate, read and write */
  KERNEL_OPEN_SAVE_MODE = 0x80     /* write permission */
};

/* Bits of the open flags (the C runtime's values). */
enum {
  KERNEL_O_WRONLY = 0x0001,
  KERNEL_O_RDWR = 0x0002,
  KERNEL_O_APPEND = 0x0008,
  KERNEL_O_CREAT = 0x0100,
  KERNEL_O_TRUNC = 0x0200,
  KERNEL_O_EXCL = 0x0400,
  KERNEL_O_BINARY = 0x8000,
  KERNEL_S_IWRITE = 0x0080,
  KERNEL_S_IREAD = 0x0100
};

enum { KERNEL_ALLOC_BITMAP_FLAGS = 0x201 };

/* Files. A handle is 0 or more; a negative value means failure. Read and
 * write return the bytes moved, negative on an operating-system error. */
KERNEL_API int32_t KernelFileOpen(const char* name, int32_t flags, int32_t mode);
KERNEL_API void KernelFileClose(int32_t file);
KERNEL_API int32_t KernelFileRead(int32_t file, void* buffer, int32_t count);
KERNEL_API int32_t KernelFileSeek(int32_t file, int32_t offset, int32_t origin);
KERNEL_API int32_t KernelFileWrite(int32_t file, const void* buffer, int32_t count);

/* Memory. */
KERNEL_API void* KernelAlloc(uint32_t size);
KERNEL_API void KernelFree(void* block);

/* A palette from a two-entry colour table (blue, green, red, 0, twice);
 * colours_field is the bitmap's field at offset 36. */
KERNEL_API KernelPalette KernelCreatePalette(const uint8_t* colour_table, int32_t* colours_field);

/* Non-zero while it found work to do. */
KERNEL_API int32_t KernelPollEvents(int32_t zero);

/* Bitmaps. */
KERNEL_API void KernelInitBitmap(KernelBitmap* bitmap, int32_t width, int32_t height, int32_t bits_per_pixel);
KERNEL_API int32_t KernelAllocBitmap(KernelBitmap* bitmap, int32_t flags);
KERNEL_API void KernelPrepareBitmap(KernelBitmap* bitmap);
KERNEL_API void KernelUnprepareBitmap(KernelBitmap* bitmap);
KERNEL_API void KernelFreeBitmap(KernelBitmap* bitmap);

/* Sets pixels first_column .. first_column + width - 1 of memory row `row`
 * from one RunRow (runs beyond `width` are cut off; a short RunRow leaves the
 * rest of the segment white). `line` is a scratch line of bytes_per_line bytes. */
KERNEL_API void KernelPutRunRow(KernelBitmap* bitmap, uint8_t* line, const uint16_t* run_row, int32_t row,
                                int32_t first_column, int32_t width);

/* Stores memory rows first_row .. first_row + count - 1 as consecutive RunRows
 * in a RowBuffer (0x10000 bytes). */
KERNEL_API void KernelGetRunRows(KernelBitmap* bitmap, uint8_t* line, uint16_t* row_buffer, int32_t first_row,
                                 int32_t count);

/* Windows GDI's DeleteObject, used on palette handles. On Windows it is GDI's
 * own (gdi32.dll), declared exactly as <windows.h> declares it so that either
 * declaration may come first; our kernel provides it where GDI does not exist. */
#ifdef _WIN32
__declspec(dllimport) int __stdcall DeleteObject(void* object);
#else
KERNEL_API int32_t DeleteObject(void* object);
#endif

#ifdef __cplusplus
}
#endif

#endif /* FAXCODEC_KERNEL_SERVICES_H */
