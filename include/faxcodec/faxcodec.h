// SPDX-License-Identifier: MIT
/*
 * faxcodec: raw CCITT facsimile streams (T.4 one- and two-dimensional,
 * T.6) to and from 1-bit bitmaps.
 *
 * This is the module's public C interface: the records it exchanges with its
 * host, the result codes, the row callbacks and the exported functions. It is
 * valid C99 and C++. Every record keeps its fields at the byte offsets noted
 * beside them in a 32-bit build (checked there at compile time) and in the same
 * order in a 64-bit build.
 */
#ifndef FAXCODEC_FAXCODEC_H
#define FAXCODEC_FAXCODEC_H

#include <stddef.h>
#include <stdint.h>

#include "faxcodec/kernel_records.h"
#include "faxcodec/run_row.h"
#include "faxcodec/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exported entries never throw; C++ callers see that in their type. */
#ifdef __cplusplus
#define FAXCODEC_NOEXCEPT noexcept
#else
#define FAXCODEC_NOEXCEPT
#endif

#if defined(_WIN32) && defined(FAXCODEC_BUILDING_DLL)
#define FAXCODEC_EXPORT __declspec(dllexport)
#else
#define FAXCODEC_EXPORT
#endif

/* Result codes. Public functions return FAX_OK (1) on success; callbacks
 * return 1 to go on, and any other callback result is passed back unchanged. */
typedef enum FaxResult {
  FAX_OK = 1,
  FAX_ERR_NO_MEMORY = -1,           /* KernelAlloc returned null */
  FAX_ERR_OPEN_LOAD = -10,          /* fltLoad: the file could not be opened */
  FAX_ERR_BITS_PER_PIXEL = -13,     /* codec functions: bitmap is not 1 bit per pixel */
  FAX_ERR_CREATE_SAVE = -14,        /* fltSave: the file could not be created */
  FAX_ERR_SAVE_BITS_PER_PIXEL = -27,/* fltSave: bitmap is not 1 bit per pixel */
  FAX_ERR_WRITE = -30,              /* ours: KernelFileWrite returned a negative result (any other result,
                                       the count or a kernel's 0 or 1, is success) */
  FAX_ERR_WIDTH = -31,              /* row width outside 1..32765, or a tile layout the loader cannot use */
  FAX_ERR_SEEK = -32                /* ours: a loader could not reach its data (Qo_LoadRawFax: the data offset
                                       is negative; Qo_LoadTiledFax: a tile's offset from the data offset is
                                       beyond 32 bits) or the kernel's seek failed. Qo_LoadRawFax decodes
                                       nothing; Qo_LoadTiledFax ends at that tile, the tile rows above it
                                       delivered. The load status says FAX_FAULT_SEEK */
} FaxResult;

/* Format codes. 66 and 67 are the two Group 3 codings; every other value
 * selects Group 4. */
enum {
  FAX_G3_1D = 66,
  FAX_G3_2D = 67,
  FAX_G4 = 68
};

/* Widest row the loaders and the saver accept. A row of 32765 pixels that
 * changes colour at every pixel has more changing elements than a row's list
 * holds: it ends the load as a coding error does (FAX_FAULT_LIST_FULL, result
 * 1, the rows before it delivered); every other row of that width loads. */
enum { FAX_MAX_LOAD_WIDTH = 32765, FAX_MAX_SAVE_WIDTH = 32765 };

/* FaxLoadInfo flags. Bits 0, 2, 3, 4 and 5 are the module's classic flags.
 * Every other bit must be 0 unless the host means one of ours below (bits 8
 * to 18 and 24 to 31): the module does not check them, so a host that passes
 * a flag word of its own through switches our extensions on. Bits 1, 6, 7
 * and 19 to 23 are unused and must be 0 too. */
enum {
  FAX_LOAD_VIEW_0 = 0x01,        /* view perspective 0 */
  FAX_LOAD_BLACK_IS_ZERO = 0x04, /* decoded black runs are displayed white (palette swapped) */
  FAX_LOAD_LSB_FIRST = 0x08,     /* stream bytes are least-significant-bit first */
  FAX_LOAD_VIEW_4 = 0x10,        /* view perspective 4 (when bit 0 is clear) */
  FAX_LOAD_VIEW_8 = 0x20,        /* view perspective 8 (when bits 0 and 4 are clear) */
  /* Bits 8 and up are faxcodec extensions (ours). A host that sets none of
   * them gets the module's classic rows: EOLs in Group 3, rows in any bit
   * position, the page ends at the first coding error, rows whose runs do
   * not add up to the width are cut or filled and the page goes on, and the
   * row count is decoded whatever end marker comes first. */
  FAX_LOAD_MH_RLE = 0x100,       /* with format 66: MH rows without EOLs, each from a byte boundary (TIFF 2) */
  FAX_LOAD_MH_RLEW = 0x200,      /* the same, each row from a 16-bit word boundary (TIFF 32771) */
  FAX_LOAD_BYTE_ALIGN = 0x400,   /* every row starts on a byte boundary (PDF EncodedByteAlign) */
  FAX_LOAD_NO_EOL = 0x800,       /* Group 3 rows without EOLs (PDF EndOfLine false); 2-D rows lead with a tag */
  FAX_LOAD_STRICT = 0x1000,      /* every damaged row counts as a coding error: runs that do not add up to
                                    the width, an EOL inside a Group 4 row */
  FAX_LOAD_RESYNC = 0x2000,      /* Group 3: a damaged row is replaced and decoding goes on from the next
                                    EOL (2-D: the next EOL followed by a 1-D row). With nothing to resync on
                                    (Group 4, Group 3 without EOLs) every damaged row ends the page, also
                                    one that flags 0 keep and go on after (runs cut or filled to the width,
                                    an EOL inside a Group 4 row): faults 9 to 12 */
  FAX_LOAD_BAD_ROWS_WHITE = 0x4000, /* with RESYNC: damaged rows are white, not a copy of the last good row */
  FAX_LOAD_END_AT_MARKER = 0x8000,  /* the page ends at RTC or EOFB, even before the row count */
  FAX_LOAD_ALL_BLOCKS = 0x10000,    /* with END_AT_MARKER: go on through G4 blocks that follow an EOFB; either way a
                                       zero byte after an EOFB's byte boundary is fill (a block padded to a word) */
  FAX_LOAD_BYTE_COUNTS = 0x20000,   /* the coded data's length is known (a TIFF's StripByteCounts, TileByteCounts):
                                       FaxLoadInfo.byte_count for Qo_LoadRawFax, behind the offsets of a
                                       FaxTileLayout for Qo_LoadTiledFax. No read asks for a byte past it, and
                                       the data ends there */
  FAX_LOAD_TILE_RUN_STORE = 0x40000,/* Qo_LoadTiledFax: a band's RunRows are kept in a run store of the module's
                                       and merged row by row rather than painted into the band bitmap with
                                       KernelPutRunRow and read back with KernelGetRunRows (a band whose rows
                                       outgrow the store still goes through the band bitmap), and one decoder's
                                       buffers serve every tile. The rows, chunks and row flags are the same;
                                       only the kernel calls and the memory differ. Qo_LoadRawFax ignores it */
  FAX_LOAD_MAX_BAD_ROWS_SHIFT = 24  /* bits 24-31: with RESYNC, give up after this many consecutive
                                       damaged rows (0: never); see FAX_LOAD_MAX_BAD_ROWS */
};
#define FAX_LOAD_MAX_BAD_ROWS(n) (((uint32_t)(n) & 0xFFu) << FAX_LOAD_MAX_BAD_ROWS_SHIFT)

/* Row flags passed to a FaxRowCallback. */
enum {
  FAX_ROWS_ALWAYS = 0x13, /* set on every batch */
  FAX_ROWS_FIRST = 0x04,  /* the batch starts at row 0 */
  FAX_ROWS_LAST = 0x08    /* the batch reaches the progress record's total exactly */
};

/* Qo_SaveRawFax flags. Bit 0 is the module's own. Bits 8 to 23 are
 * faxcodec extensions (ours): a host that sets none of them gets the classic
 * framing (Group 3: an EOL, rows each followed by a byte-aligned EOL, K = 4,
 * two more EOLs; Group 4: rows, EOFB).
 *   FAX_SAVE_NO_EOL      Group 3 without EOLs (PDF EndOfLine false); 2-D rows
 *                        still lead with their tag bit.
 *   FAX_SAVE_BYTE_ALIGN  rows start on a byte boundary (PDF EncodedByteAlign):
 *                        Group 4 and EOL-less Group 3 rows are padded; with
 *                        EOLs every EOL already ends on a byte boundary.
 *   FAX_SAVE_RTC         end a Group 3 page with RTC (six EOLs, each followed
 *                        by tag 1 in 2-D) instead of two EOLs.
 *   FAX_SAVE_MH_RLE      with format 66: MH rows without EOLs, each starting on
 *                        a byte boundary (TIFF compression 2); NO_EOL and RTC
 *                        do not apply.
 *   FAX_SAVE_MH_RLEW     the same with rows on 16-bit word boundaries (TIFF
 *                        compression 32771).
 *   FAX_SAVE_K(n)        format 67: a one-dimensional row every n rows
 *                        (1..255); 0 keeps K = 4. */
enum {
  FAX_SAVE_LSB_FIRST = 0x01,
  FAX_SAVE_NO_EOL = 0x100,
  FAX_SAVE_BYTE_ALIGN = 0x200,
  FAX_SAVE_RTC = 0x400,
  FAX_SAVE_MH_RLE = 0x800,
  FAX_SAVE_MH_RLEW = 0x1000,
  FAX_SAVE_K_SHIFT = 16,
  FAX_SAVE_K_MASK = 0xFF0000
};
#define FAX_SAVE_K(n) (((uint32_t)(n) << FAX_SAVE_K_SHIFT) & (uint32_t)FAX_SAVE_K_MASK)

/* What the caller (or the kernel's probe) says about a stream to load. */
typedef struct FaxLoadInfo {
  int32_t format;      /*  0: FAX_G3_1D, FAX_G3_2D, anything else Group 4 */
  int32_t width;       /*  4: pixels per coded row */
  int32_t rows;        /*  8: rows to decode (signed; 0 or less decodes nothing) */
  int32_t byte_count;  /* 12: read only with FAX_LOAD_BYTE_COUNTS: bytes of coded data from data_offset
                          (0 or less: none); otherwise not read by the module */
  int32_t x_resolution;/* 16: copied into the bitmap */
  int32_t y_resolution;/* 20: copied into the bitmap */
  int32_t data_offset; /* 24: file offset of the coded data */
  uint32_t flags;      /* 28: FAX_LOAD_* */
} FaxLoadInfo;

/* Caller-owned progress record handed through to the row callback. The
 * module reads total_rows only. */
typedef struct FaxLoadProgress {
  uint32_t reserved[6]; /*  0..23: the caller's */
  int32_t total_rows;   /* 24: rows the caller expects in all */
  uint32_t reserved2;   /* 28 */
} FaxLoadProgress;

/* A row batch: `rows` holds `count` consecutive RunRows (a 32-bit run count,
 * then that many 16-bit run lengths, white first), page rows first_row to
 * first_row + count - 1. Return 1 to go on. */
typedef int32_t (*FaxRowCallback)(FaxLoadProgress* progress, KernelBitmap* bitmap,
                                  const uint16_t* rows, uint32_t row_flags,
                                  int32_t first_row, int32_t count, void* user_data);

/* Grid of separately coded tiles. */
typedef struct FaxTileLayout {
  uint32_t tile_width;     /* 0 */
  uint32_t tile_height;    /* 4 */
  const uint32_t* offsets; /* 8: one per tile, rows top to bottom, tiles left to right;
                              relative to FaxLoadInfo.data_offset. With FAX_LOAD_BYTE_COUNTS (ours) the
                              tiles' byte counts follow in the same order: offsets[n + i] is tile i's
                              length, n the number of tiles */
} FaxTileLayout;

/* Row-access records exchanged with the save callbacks. */
typedef struct FaxRowInfo {
  uint32_t reserved0; /* 0 */
  uint32_t reserved1; /* 4 */
  int32_t width;      /* 8: row width in pixels */
  uint32_t reserved3; /* 12 */
} FaxRowInfo;

typedef struct FaxRowAccess {
  uint8_t reserved[10]; /* 0..9 */
  uint8_t as_stored;    /* 10: 0 when rows must be inverted before coding */
  uint8_t reserved2[5]; /* 11..15 */
} FaxRowAccess;

typedef int32_t (*FaxRowAccessBegin)(KernelBitmap* bitmap, FaxRowInfo** row_info, int32_t one,
                                     uintptr_t* value_a, uint8_t** row_buffer, int32_t one_again,
                                     uintptr_t value_b, uintptr_t value_c, FaxRowAccess** access);
typedef int32_t (*FaxRowAccessGetRow)(KernelBitmap* bitmap, FaxRowInfo* row_info, uint8_t* row_buffer,
                                      int32_t row, int32_t one, uintptr_t value_a, uintptr_t value_b,
                                      uintptr_t value_c, FaxRowAccess* access);
typedef int32_t (*FaxRowAccessEnd)(KernelBitmap* bitmap, FaxRowInfo** row_info, uintptr_t* value_a,
                                   uint8_t** row_buffer, FaxRowAccess** access);

/* Optional: sees each row after inversion and before coding. Return 1 to go on. */
typedef int32_t (*FaxUserRowCallback)(FaxRowInfo* row_info, uint8_t* row, void* user_data);

/* Probe: fills every FaxLoadInfo field the loader reads; 1 when loadable. */
typedef int32_t (*FaxProbe)(int32_t file, FaxLoadInfo* info);

/* fltLoad parameter block. */
typedef struct FltLoadParams {
  const char* file_name;        /*    0 */
  KernelBitmap* bitmap;         /*    4 */
  FaxRowCallback row_callback;  /*    8 */
  void* user_data;              /*   12 */
  uint8_t reserved[1076];       /*   16..1091 */
  FaxProbe probe;               /* 1092: KernelProbe */
  uint32_t reserved2[2];        /* 1096..1103 */
  FaxLoadProgress* progress;    /* 1104 */
} FltLoadParams;

/* fltSave parameter block (also the first argument of Qo_SaveRawFax, which
 * takes its row-access callbacks from it). */
typedef struct FltSaveParams {
  const char* file_name;        /*    0 */
  KernelBitmap* bitmap;         /*    4 */
  int32_t bits_per_pixel;       /*    8 */
  int32_t format;               /*   12 */
  uintptr_t value_a;            /*   16 */
  uintptr_t value_b;            /*   20 */
  uintptr_t value_c;            /*   24 */
  uint8_t reserved[1080];       /*   28..1107 */
  FaxRowAccessBegin begin;      /* 1108 */
  FaxRowAccessEnd end;          /* 1112 */
  FaxRowAccessGetRow get_row;   /* 1116 */
} FltSaveParams;

/* Filter entries. */
FAXCODEC_EXPORT int32_t fltInfo(void* params) FAXCODEC_NOEXCEPT;
FAXCODEC_EXPORT int32_t fltLoad(FltLoadParams* params) FAXCODEC_NOEXCEPT;
FAXCODEC_EXPORT int32_t fltSave(FltSaveParams* params) FAXCODEC_NOEXCEPT;

/* Decodes one coded stream at info->data_offset of an open file and hands
 * its rows to row_callback in batches (row flags FAX_ROWS_*). Before decoding
 * it sets the bitmap's resolutions, view perspective and a two-entry palette
 * (the palette handle the bitmap held is replaced, not released: it stays the
 * host's, who may share it). info, bitmap and row_callback must
 * not be null; progress may be (then FAX_ROWS_LAST is never set).
 * Returns FAX_OK when every row was delivered, and also when a coding error or
 * the end of the data stopped decoding after the rows before it were
 * delivered (Qo_GetLoadStatus tells which); FAX_ERR_BITS_PER_PIXEL when
 * bits_per_pixel is not 1; FAX_ERR_WIDTH when info->width is outside
 * 1..FAX_MAX_LOAD_WIDTH (tested after bits per pixel, before the bitmap is
 * touched); FAX_ERR_NO_MEMORY when a buffer could not be obtained (everything
 * taken is released; the new palette stays attached); otherwise the first
 * row_callback result other than 1. */
FAXCODEC_EXPORT int32_t Qo_LoadRawFax(void* load_block, int32_t file, const FaxLoadInfo* info,
                                      FaxLoadProgress* progress, KernelBitmap* bitmap,
                                      FaxRowCallback row_callback, int32_t bits_per_pixel,
                                      void* user_data) FAXCODEC_NOEXCEPT;

/* Decodes a page stored as a grid of separately coded tiles, the page's size
 * from the bitmap, each tile a stream of its own at info->data_offset +
 * tiles->offsets[i]. Tiles of one tile row are decoded one after the other;
 * with more than one tile across, each decoded tile row goes into a band
 * bitmap of the kernel's (KernelPutRunRow) and the band is handed over in
 * chunks of rows (KernelGetRunRows) that fit the row buffer; a page one tile
 * wide goes from the decoder to row_callback as a strip does. Each tile gets
 * decoder buffers of its own (FAX_LOAD_TILE_RUN_STORE: see there). The page is
 * set up as by Qo_LoadRawFax, except that a palette the bitmap held is
 * released (DeleteObject) before the new one is attached.
 * Returns FAX_OK when every row was delivered or a coding error ended the
 * page (with several tiles across, the tile row in which it happened is
 * delivered up to the first row some tile of it could not give);
 * FAX_ERR_BITS_PER_PIXEL; FAX_ERR_WIDTH for widths outside 1..FAX_MAX_LOAD_WIDTH,
 * a tile height of 0 or no offsets; KernelAllocBitmap's result when the band
 * could not be allocated; FAX_ERR_NO_MEMORY; FAX_ERR_SEEK when a tile could
 * not be reached; otherwise the first row_callback result other than 1. */
FAXCODEC_EXPORT int32_t Qo_LoadTiledFax(void* load_block, int32_t file, const FaxLoadInfo* info,
                                        const FaxTileLayout* tiles, FaxLoadProgress* progress,
                                        KernelBitmap* bitmap, FaxRowCallback row_callback,
                                        int32_t bits_per_pixel, void* user_data) FAXCODEC_NOEXCEPT;

/* Encodes a 1-bit bitmap into an open file. Returns FAX_OK when every row
 * was coded and written; FAX_ERR_BITS_PER_PIXEL; Begin's result when it is
 * below 1; FAX_ERR_WIDTH for a row width outside 1..FAX_MAX_SAVE_WIDTH;
 * FAX_ERR_NO_MEMORY; the first Get row or user row callback result other
 * than 1; FAX_ERR_WRITE when KernelFileWrite returned a negative result
 * (nothing more is written, no more rows are fetched). *total_bytes, when
 * given, receives the bytes handed to writes that did not fail. */
FAXCODEC_EXPORT int32_t Qo_SaveRawFax(FltSaveParams* params, int32_t file, KernelBitmap* bitmap,
                                      int32_t bits_per_pixel, int32_t format, uintptr_t value_a,
                                      uintptr_t value_b, uintptr_t value_c, uint32_t* total_bytes,
                                      uint32_t flags, FaxUserRowCallback user_row_callback,
                                      void* user_data) FAXCODEC_NOEXCEPT;

/* What ended the last load on the calling thread. The loaders report coding
 * errors only through the rows they deliver (and return 1); a host that needs
 * to tell a clean end of data from a damaged stream asks here afterwards. */
typedef enum FaxFault {
  FAX_FAULT_NONE = 0,             /* every requested row was decoded */
  FAX_FAULT_INVALID_CODE = 1,     /* a bit pattern that is no code */
  FAX_FAULT_DATA_END = 2,         /* the data ended cleanly at a row boundary (after EOFB, RTC, fill or nothing) */
  FAX_FAULT_TRUNCATED = 3,        /* the data ended inside a row */
  FAX_FAULT_LIST_FULL = 4,        /* a row held more changing elements than a row can */
  FAX_FAULT_ROW_BUFFER_FULL = 5,  /* a row's runs did not fit the row buffer */
  FAX_FAULT_REFERENCE_OVERRUN = 6,/* a code walked past the reference row */
  FAX_FAULT_EXTENSION = 7,        /* an extension code other than uncompressed mode */
  FAX_FAULT_WIDTH = 8,            /* the width is 0 or too large */
  /* Ours: the damaged row that ended the page, with FAX_LOAD_STRICT, or with
   * FAX_LOAD_RESYNC where it cannot resync (Group 4, Group 3 without EOLs) or
   * gives up (FAX_LOAD_MAX_BAD_ROWS). Flags 0 keep such a row and go on. */
  FAX_FAULT_PREMATURE_EOL = 9,    /* met an EOL before it reached its width */
  FAX_FAULT_ROW_TOO_LONG = 10,    /* had runs adding up to more than the width */
  FAX_FAULT_ROW_TOO_SHORT = 11,   /* ended (EOFB) before it reached its width */
  FAX_FAULT_UNEXPECTED_EOL = 12,  /* held an EOL, which T.6 does not have */
  /* Ours: the load returned FAX_ERR_SEEK */
  FAX_FAULT_SEEK = 13             /* the data offset, or a tile's, could not be reached */
} FaxFault;

/* Non-zero when `fault` ended a load without damage: every row was decoded
 * (NONE) or the data ended cleanly at a row boundary (DATA_END). */
static inline int32_t FaxIsCleanEnd(int32_t fault) {
  return fault == FAX_FAULT_NONE || fault == FAX_FAULT_DATA_END;
}

typedef struct FaxLoadStatus {
  int32_t fault;        /* FaxFault */
  int32_t rows;         /* rows delivered to the row callback */
  int32_t result;       /* what the load returned */
  int32_t reserved;
} FaxLoadStatus;

/* Fills `status` with the outcome of the last Qo_LoadRawFax, Qo_LoadTiledFax
 * or fltLoad on this thread. Returns 1, or 0 when this thread has not loaded. */
FAXCODEC_EXPORT int32_t Qo_GetLoadStatus(FaxLoadStatus* status) FAXCODEC_NOEXCEPT;

/* Ours: how rows of the last load were damaged. A row is damaged when it
 * holds an invalid code, meets an EOL or the end of the data before its
 * width, has an EOL where T.6 has none, or its runs add up to more (cut) or
 * less (filled) than the width. */
typedef enum FaxDamageKind {
  FAX_DAMAGE_NONE = 0,
  FAX_DAMAGE_INVALID_CODE = 1,
  FAX_DAMAGE_TRUNCATED = 3,       /* the data ended inside the row */
  FAX_DAMAGE_PREMATURE_EOL = 9,   /* an EOL before the row reached its width */
  FAX_DAMAGE_ROW_TOO_LONG = 10,   /* the runs add up to more than the width (cut) */
  FAX_DAMAGE_ROW_TOO_SHORT = 11,  /* the runs add up to less than the width (filled) */
  FAX_DAMAGE_UNEXPECTED_EOL = 12  /* an EOL inside a Group 4 row */
} FaxDamageKind;

typedef enum FaxEndMarker {
  FAX_END_NONE = 0,     /* decoding stopped before any end marker */
  FAX_END_RTC = 1,      /* T.4 return to control */
  FAX_END_EOFB = 2,     /* T.6 end of facsimile block */
  FAX_END_DATA_END = 3  /* the data ran out at a row boundary */
} FaxEndMarker;

typedef struct FaxLoadReport {
  int32_t rows;                /*  0: rows delivered */
  int32_t damaged_rows;        /*  4: damaged rows met: those delivered (kept or replaced), and the row
                                       that ended the page when damage ended it (not delivered) */
  int32_t longest_damaged_run; /*  8: most consecutive damaged rows */
  int32_t first_damaged_row;   /* 12: -1 when none */
  uint32_t first_damage_byte;  /* 16: byte of the first damage, from the data offset */
  uint8_t first_damage_bit;    /* 20: bit within that byte, 0 = most significant */
  uint8_t first_damage_kind;   /* 21: FaxDamageKind */
  uint8_t end_marker;          /* 22: FaxEndMarker */
  uint8_t stopped_by_damage;   /* 23: 1 when damage ended the page early */
  uint32_t bytes_used;         /* 24: bytes of the stream consumed, end marker included */
  uint32_t bytes_after_end;    /* 28: bytes after the end marker, not decoded */
} FaxLoadReport;

/* Ours: fills `report` for the last load on this thread (strip or tile
 * loader, or fltLoad). Returns 1, or 0 when this thread has not loaded. */
FAXCODEC_EXPORT int32_t Qo_GetLoadReport(FaxLoadReport* report) FAXCODEC_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FAXCODEC_FAXCODEC_H */
