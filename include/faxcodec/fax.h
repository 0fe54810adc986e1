// SPDX-License-Identifier: MIT
/*
 * faxcodec: CCITT Group 3 and Group 4 fax streams to and from 1-bit bitmaps.
 *
 * The plain C interface. Every symbol is prefixed faxcodec_ (types,
 * functions) or FAXCODEC_ (constants). Nothing here needs the imaging kernel
 * the module entries (faxcodec.h) are written for.
 *
 * Bitmaps are packed: 1 bit per pixel, the leftmost pixel in the most
 * significant bit of its byte, rows `stride` bytes apart (stride >= (width +
 * 7) / 8; bits past the width are written 0 and ignored on input). A 1 bit
 * is black unless black_is_1 says otherwise.
 *
 * There is no global state: a call's report belongs to the call, a decoder
 * or encoder object to its owner; different objects may be used on
 * different threads at once. No exception or longjmp crosses this boundary.
 * Every block the library takes comes from the allocator given (or malloc
 * and free when none is).
 *
 *   faxcodec_params p;
 *   faxcodec_params_init(&p);
 *   p.coding = FAXCODEC_G4;
 *   p.columns = 1728;
 *   faxcodec_image img;
 *   if (faxcodec_decode_image(&p, data, size, NULL, &img, NULL) == FAXCODEC_OK) { ...; faxcodec_image_free(&img); }
 */
#ifndef FAXCODEC_FAX_H
#define FAXCODEC_FAX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(FAXCODEC_BUILDING_SHARED)
#define FAXCODEC_API __declspec(dllexport)
#elif defined(_WIN32) && defined(FAXCODEC_USING_SHARED)
#define FAXCODEC_API __declspec(dllimport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define FAXCODEC_API __attribute__((visibility("default")))
#else
#define FAXCODEC_API
#endif

/* ---- Results ------------------------------------------------------------ */

/* One code per failure. After a decode error the rows before the fault are
 * in the caller's bitmap and the report says how many there are. */
typedef enum faxcodec_status {
  FAXCODEC_OK = 0,
  FAXCODEC_END = 1,                  /* streaming decode: no more rows (not an error) */
  FAXCODEC_E_ARGUMENT = -1,          /* a null pointer, a bad enum value, a stride too small */
  FAXCODEC_E_NO_MEMORY = -2,         /* the allocator returned null; nothing is kept */
  FAXCODEC_E_WIDTH = -3,             /* columns outside 1..FAXCODEC_MAX_WIDTH */
  FAXCODEC_E_UNSUPPORTED = -4,       /* a combination of options this build cannot code */
  FAXCODEC_E_INVALID_CODE = -5,      /* a bit pattern that is no code where it stands */
  FAXCODEC_E_TRUNCATED = -6,         /* the data ends inside a row */
  FAXCODEC_E_ROW_TOO_COMPLEX = -7,   /* a row has more colour changes than a row can hold */
  FAXCODEC_E_EXTENSION = -8,         /* an extension code other than uncompressed mode */
  FAXCODEC_E_NO_DATA = -9,           /* the stream holds no row at all */
  FAXCODEC_E_TOO_MANY_ROWS = -10,    /* the stream has more rows than the bitmap given holds */
  FAXCODEC_E_READ = -11,             /* the read callback reported an error */
  FAXCODEC_E_WRITE = -12,            /* the write callback failed or stored less than given */
  FAXCODEC_E_ROW_SOURCE = -13,       /* the row callback returned no row */
  FAXCODEC_E_STATE = -14,            /* the object already met an error or was finished (errors stick) */
  FAXCODEC_E_NOT_RECOGNISED = -15,   /* probe: no coding, fill order and width decode the stream */
  FAXCODEC_E_SIZE = -16              /* a size (height x stride, output length) does not fit the types */
} faxcodec_status;

/* A fixed English sentence for a status (never null; any value is taken,
 * so a status read from a record needs no cast). */
FAXCODEC_API const char* faxcodec_strerror(int status);

/* ---- Allocator ---------------------------------------------------------- */

/* Optional everywhere (null: malloc and free). The record is copied where an
 * object keeps it; `user` must stay valid as long as blocks are live. */
typedef struct faxcodec_allocator {
  void* (*alloc)(void* user, size_t size); /* null on failure; any alignment good for any scalar */
  void (*free)(void* user, void* block);
  void* user;
} faxcodec_allocator;

/* ---- Stream parameters -------------------------------------------------- */

/* The codings. PDF CCITTFaxDecode K: < 0 G4, 0 G3 1-D, > 0 G3 2-D; TIFF
 * Compression 2 = MH-RLE, 3 = G3 (1-D or 2-D by T4Options), 4 = G4,
 * 32771 = MH-RLEW. */
typedef enum faxcodec_coding {
  FAXCODEC_G3_1D = 1,   /* T.4 one-dimensional (Modified Huffman), EOLs between rows */
  FAXCODEC_G3_2D = 2,   /* T.4 two-dimensional (Modified READ), a tag bit after each EOL */
  FAXCODEC_G4 = 3,      /* T.6 */
  FAXCODEC_MH_RLE = 4,  /* MH codes, no EOLs, each row starts on a byte boundary */
  FAXCODEC_MH_RLEW = 5  /* the same, each row on a 16-bit word boundary */
} faxcodec_coding;

/* A coding's short name, as the command-line tool and the Python package
 * spell it: "g3-1d", "g3-2d", "g4", "mh-rle" or "mh-rlew"; null for a value
 * that is no coding (any value is taken, as faxcodec_strerror takes any). */
FAXCODEC_API const char* faxcodec_coding_name(int coding);

/* The coding a name stands for, in any case: the short names above and the
 * aliases "g3" and "mh" (g3-1d), "mr" (g3-2d) and "mmr" (g4); 0 for a null
 * pointer or a name that is none of these. The one parser of coding names
 * the command-line tool and the Python package share. */
FAXCODEC_API int faxcodec_coding_from_name(const char* name);

/* TIFF FillOrder. */
typedef enum faxcodec_fill_order {
  FAXCODEC_MSB_FIRST = 1,
  FAXCODEC_LSB_FIRST = 2
} faxcodec_fill_order;

typedef enum faxcodec_damage_policy {
  FAXCODEC_DAMAGE_STOP = 0,   /* the page ends at the first damaged row (an error); rows before it are kept */
  FAXCODEC_DAMAGE_RESYNC = 1  /* Group 3 with EOLs: a damaged row is replaced and decoding goes on from the
                                 next EOL (T.4 2-D: the next EOL tagged 1-D). The decode succeeds; the report
                                 counts the damaged rows. Group 4 and EOL-less rows stop as under STOP. */
} faxcodec_damage_policy;

/* What replaces a damaged row under FAXCODEC_DAMAGE_RESYNC. */
typedef enum faxcodec_bad_row_fill {
  FAXCODEC_BAD_ROWS_PREVIOUS = 0,  /* the last good row (white before the first) */
  FAXCODEC_BAD_ROWS_WHITE = 1      /* a white row */
} faxcodec_bad_row_fill;

enum { FAXCODEC_MAX_WIDTH = 32764 };

/* The decode parameters, named as PDF's CCITTFaxDecode filter names them.
 * faxcodec_params_init gives the defaults noted. Enumerated fields are
 * int32_t in every record, so that their size is fixed and any value a
 * caller stores can be checked. */
typedef struct faxcodec_params {
  int32_t coding;                     /* faxcodec_coding: K; default FAXCODEC_G4 */
  int32_t columns;                    /* Columns: width in pixels, 1..FAXCODEC_MAX_WIDTH; default 1728 */
  int32_t rows;                       /* Rows: 0 = until the end marker or the end of the data; default 0 */
  int32_t encoded_byte_align;         /* EncodedByteAlign: rows (G3: EOLs) start on byte boundaries; default 0 */
  int32_t end_of_line;                /* EndOfLine: G3 rows are separated by EOLs; default 1 */
  int32_t end_of_block;               /* EndOfBlock: the page ends at EOFB or RTC (with rows > 0 the rows
                                         after it are white); 0: the rows go on to `rows` or to the end of
                                         the data, markers skipped (and a G4 block's fill
                                         to a 16-bit word after its EOFB); default 1 */
  int32_t black_is_1;                 /* BlackIs1: 1 bits in the bitmap are black; default 1 (PDF's is 0) */
  int32_t fill_order;                 /* faxcodec_fill_order: TIFF FillOrder of the stream bytes; default MSB first */
  int32_t damage;                     /* faxcodec_damage_policy: default FAXCODEC_DAMAGE_STOP */
  int32_t damaged_rows_before_error;  /* DamagedRowsBeforeError: resync gives up after this many
                                         consecutive damaged rows (the decode then fails with the
                                         damage's status); 0 = never; default 0 */
  int32_t bad_rows;                   /* faxcodec_bad_row_fill: default FAXCODEC_BAD_ROWS_PREVIOUS */
} faxcodec_params;

FAXCODEC_API void faxcodec_params_init(faxcodec_params* params);

/* ---- Decode report ------------------------------------------------------ */

typedef enum faxcodec_end_marker {
  FAXCODEC_END_NONE = 0,     /* stopped before any end marker (rows reached, or damage) */
  FAXCODEC_END_RTC = 1,      /* T.4 return to control */
  FAXCODEC_END_EOFB = 2,     /* T.6 end of facsimile block */
  FAXCODEC_END_DATA_END = 3  /* the data ran out at a row boundary */
} faxcodec_end_marker;

/* How the first damaged row was damaged. */
typedef enum faxcodec_damage_kind {
  FAXCODEC_DAMAGE_NONE = 0,
  FAXCODEC_DAMAGE_INVALID_CODE = 1,   /* a bit pattern that is no code */
  FAXCODEC_DAMAGE_TRUNCATED = 3,      /* the data ended inside the row */
  FAXCODEC_DAMAGE_PREMATURE_EOL = 9,  /* an EOL before the row reached its width */
  FAXCODEC_DAMAGE_ROW_TOO_LONG = 10,  /* the row's runs add up to more than the width (cut) */
  FAXCODEC_DAMAGE_ROW_TOO_SHORT = 11, /* the row's runs add up to less than the width (filled) */
  FAXCODEC_DAMAGE_UNEXPECTED_EOL = 12 /* an EOL where T.6 has none */
} faxcodec_damage_kind;

/* A damage kind's short name: "none", "invalid-code", "truncated",
 * "premature-eol", "row-too-long", "row-too-short" or "unexpected-eol" (as
 * the command-line tool's reports and the Python package spell them); null
 * for a value that is no kind (any value is taken). */
FAXCODEC_API const char* faxcodec_damage_kind_name(int kind);

typedef struct faxcodec_report {
  uint32_t rows;                  /* rows delivered */
  uint32_t damaged_rows;          /* damaged rows met: delivered (kept or replaced), and under stop the
                                     row that ended the page, which is not delivered */
  uint32_t longest_damaged_run;   /* most consecutive damaged rows */
  int64_t first_damaged_row;      /* -1: none */
  uint64_t first_damage_byte;     /* byte offset of the first damage in the stream */
  uint8_t first_damage_bit;       /* bit within that byte, 0 = most significant */
  int32_t first_damage_kind;      /* faxcodec_damage_kind */
  int32_t end_marker;                 /* faxcodec_end_marker */
  uint64_t bytes_used;            /* stream bytes consumed, end marker included (0: not known) */
  uint64_t bytes_after_end;       /* with end_of_block: bytes present after the end marker (or after
                                     where damage stopped the page), not decoded */
  int32_t stopped_by_damage;      /* the page ended early because of damage */
  int32_t status;                     /* faxcodec_status: what the call returned */
  int32_t rows_without_eols;      /* G3: no row came with an EOL (a stream coded without them, or end_of_line 0) */
} faxcodec_report;

/* ---- Decoding a page ---------------------------------------------------- */

/* Fills `size` bytes at `buffer`; returns the bytes stored, 0 at the end of
 * the data, negative on an error (the decode then fails with FAXCODEC_E_READ,
 * after the rows it decoded from the bytes read before). Fewer than asked is
 * fine; the decoder calls again. */
typedef ptrdiff_t (*faxcodec_read_fn)(void* user, uint8_t* buffer, size_t size);

/* Decodes one page into a caller's bitmap of `capacity_rows` rows of
 * `stride` bytes at `pixels`, params->columns pixels wide. With params->rows
 * > 0 exactly that many rows are wanted (capacity_rows must be at least
 * that); rows the stream does not deliver are white. With rows 0 the page
 * ends at its end marker; a stream with more rows than capacity_rows fails
 * with FAXCODEC_E_TOO_MANY_ROWS after filling the bitmap. `report` may be null. */
FAXCODEC_API faxcodec_status faxcodec_decode(const faxcodec_params* params, const void* data, size_t size,
                                             uint8_t* pixels, size_t stride, uint32_t capacity_rows,
                                             const faxcodec_allocator* allocator, faxcodec_report* report);
/* As faxcodec_decode, one byte a pixel: rows of at least params->columns
 * bytes, each 1 or 0 as its pixel's bit would be (black 1 with black_is_1,
 * else 0); the bytes past the width in a row are left as they are. */
FAXCODEC_API faxcodec_status faxcodec_decode_bytes(const faxcodec_params* params, const void* data, size_t size,
                                                   uint8_t* pixels, size_t stride, uint32_t capacity_rows,
                                                   const faxcodec_allocator* allocator, faxcodec_report* report);
FAXCODEC_API faxcodec_status faxcodec_decode_read(const faxcodec_params* params, faxcodec_read_fn read,
                                                  void* read_user, uint8_t* pixels, size_t stride,
                                                  uint32_t capacity_rows, const faxcodec_allocator* allocator,
                                                  faxcodec_report* report);

/* A bitmap the library allocates. */
typedef struct faxcodec_image {
  uint8_t* pixels;  /* height rows of stride bytes */
  size_t stride;    /* (width + 7) / 8; faxcodec_decode_image_bytes: width */
  uint32_t width;
  uint32_t height;
  faxcodec_allocator allocator; /* what pixels came from (filled in by the library) */
} faxcodec_image;

/* Decodes one page into a bitmap sized to the page. On an error after some
 * rows, `image` holds those rows (free it too); on other errors it is empty. */
FAXCODEC_API faxcodec_status faxcodec_decode_image(const faxcodec_params* params, const void* data, size_t size,
                                                   const faxcodec_allocator* allocator, faxcodec_image* image,
                                                   faxcodec_report* report);
FAXCODEC_API void faxcodec_image_free(faxcodec_image* image);
/* As faxcodec_decode_image, one byte a pixel (an array for image and numeric
 * libraries): stride = width, each byte 1 or 0 as its pixel's bit would be
 * (black 1 with black_is_1, else 0). Free it with faxcodec_image_free. */
FAXCODEC_API faxcodec_status faxcodec_decode_image_bytes(const faxcodec_params* params, const void* data,
                                                         size_t size, const faxcodec_allocator* allocator,
                                                         faxcodec_image* image, faxcodec_report* report);

/* ---- Decoding row by row ------------------------------------------------ */

typedef struct faxcodec_decoder faxcodec_decoder;

/* A decoder over memory (used in place: it must stay valid and unchanged
 * while the decoder lives) or over a read callback. */
FAXCODEC_API faxcodec_status faxcodec_decoder_new_memory(const faxcodec_params* params, const void* data,
                                                         size_t size, const faxcodec_allocator* allocator,
                                                         faxcodec_decoder** decoder);
FAXCODEC_API faxcodec_status faxcodec_decoder_new_read(const faxcodec_params* params, faxcodec_read_fn read,
                                                       void* read_user, const faxcodec_allocator* allocator,
                                                       faxcodec_decoder** decoder);
/* The next row as packed bytes (row_bytes >= (columns + 7) / 8). Returns
 * FAXCODEC_OK with a row, FAXCODEC_END after the last one, or an error (which
 * sticks: later calls return it again). */
FAXCODEC_API faxcodec_status faxcodec_decoder_next_row(faxcodec_decoder* decoder, uint8_t* row, size_t row_bytes);
/* The next row as its changing elements: the columns, left to right, where
 * the colour changes (the pixel before column 0 counts as white; the right
 * edge is not listed). `*changes` points into the decoder and stays valid
 * until the next call. */
FAXCODEC_API faxcodec_status faxcodec_decoder_next_changes(faxcodec_decoder* decoder, const uint32_t** changes,
                                                           size_t* count);
/* The report: before the page has ended only the rows delivered (the
 * decoder reads ahead of them); once it has, the whole page's. */
FAXCODEC_API void faxcodec_decoder_report(const faxcodec_decoder* decoder, faxcodec_report* report);
FAXCODEC_API void faxcodec_decoder_free(faxcodec_decoder* decoder);

/* ---- Encoding ----------------------------------------------------------- */

/* The encode options. Group 3 rows with EOLs each end in an EOL whose fill
 * makes it end on a byte boundary (so byte_aligned adds nothing there); the
 * page ends with RTC (six EOLs, each followed by tag 1 in 2-D) when rtc is
 * set, else with two more EOLs behind the last row's. Without EOLs (no_eol)
 * the rows follow one another, each from a byte boundary when byte_aligned
 * is set, and rtc still appends the six EOLs. MH-RLE and MH-RLEW rows are
 * always aligned and never carry EOLs or RTC; Group 4 ends with EOFB and
 * takes byte_aligned (each row from a byte boundary); rtc and no_eol are
 * ignored for both. */
typedef struct faxcodec_encode_options {
  int32_t coding;        /* faxcodec_coding: default FAXCODEC_G4 */
  int32_t k;             /* G3 2-D: one 1-D row every k rows (k >= 1); default 4 */
  int32_t rtc;           /* end a G3 page with RTC; default 1 */
  int32_t byte_aligned;  /* EncodedByteAlign; default 0 */
  int32_t no_eol;        /* G3 rows without EOLs; default 0 */
  int32_t fill_order;    /* faxcodec_fill_order: default MSB first */
  int32_t black_is_1;    /* 1 bits of the rows given are black; default 1 */
} faxcodec_encode_options;

FAXCODEC_API void faxcodec_encode_options_init(faxcodec_encode_options* options);

/* A growing memory buffer the library allocates. */
typedef struct faxcodec_buffer {
  uint8_t* data;
  size_t size;
  size_t capacity;
  faxcodec_allocator allocator; /* filled in by the library */
} faxcodec_buffer;
FAXCODEC_API void faxcodec_buffer_free(faxcodec_buffer* buffer);

/* Stores `size` bytes; returns 0, or nonzero on failure (FAXCODEC_E_WRITE). */
typedef int (*faxcodec_write_fn)(void* user, const uint8_t* data, size_t size);
/* Row `index` (0 = top) of the page as packed bytes, valid until the next
 * call; null fails the encode (FAXCODEC_E_ROW_SOURCE). */
typedef const uint8_t* (*faxcodec_row_fn)(void* user, uint32_t index);

/* A page of `height` rows of `stride` bytes, `width` pixels (1..32765), into
 * a buffer the library allocates (free it with faxcodec_buffer_free, also
 * after an error). */
FAXCODEC_API faxcodec_status faxcodec_encode(const faxcodec_encode_options* options, const uint8_t* pixels,
                                             size_t stride, uint32_t width, uint32_t height,
                                             const faxcodec_allocator* allocator, faxcodec_buffer* out);
/* The same into a buffer the caller keeps from page to page: `out` is either
 * all zeros (its first block then comes from `allocator`) or a buffer an
 * earlier faxcodec_encode or faxcodec_encode_into filled, whose block (and
 * allocator) is reused and grown, doubling, only when a page needs more. The
 * page's bytes replace what `out` held; its size says how many. */
FAXCODEC_API faxcodec_status faxcodec_encode_into(const faxcodec_encode_options* options, const uint8_t* pixels,
                                                  size_t stride, uint32_t width, uint32_t height,
                                                  const faxcodec_allocator* allocator, faxcodec_buffer* out);
/* The same with rows from a callback and bytes to a write callback. */
FAXCODEC_API faxcodec_status faxcodec_encode_rows(const faxcodec_encode_options* options, uint32_t width,
                                                  uint32_t height, faxcodec_row_fn rows, void* rows_user,
                                                  faxcodec_write_fn write, void* write_user,
                                                  const faxcodec_allocator* allocator);

/* An encoder fed one row at a time; bytes go to `write` as they are made. */
typedef struct faxcodec_encoder faxcodec_encoder;
FAXCODEC_API faxcodec_status faxcodec_encoder_new(const faxcodec_encode_options* options, uint32_t width,
                                                  faxcodec_write_fn write, void* write_user,
                                                  const faxcodec_allocator* allocator, faxcodec_encoder** encoder);
FAXCODEC_API faxcodec_status faxcodec_encoder_put_row(faxcodec_encoder* encoder, const uint8_t* row);
/* Writes the page's end (EOLs or EOFB) and the last bytes. */
FAXCODEC_API faxcodec_status faxcodec_encoder_finish(faxcodec_encoder* encoder);
/* Frees; an encoder not finished writes nothing more. */
FAXCODEC_API void faxcodec_encoder_free(faxcodec_encoder* encoder);

/* ---- Probe -------------------------------------------------------------- */

typedef enum faxcodec_confidence {
  FAXCODEC_GUESS = 0,      /* the rows decode, but nothing confirms the width */
  FAXCODEC_CONFIRMED = 1   /* G3: the EOLs agree on the width; G4: the rows code back to the stream's own bits */
} faxcodec_confidence;

/* What the caller knows already: 0 in a field means "find it". */
typedef struct faxcodec_probe_hints {
  int32_t coding;                     /* faxcodec_coding: 0: try G4, G3 1-D, G3 2-D (with and without EOLs)
                                         and MH-RLE */
  int32_t columns;                 /* 0: find the width */
  int32_t fill_order;                 /* faxcodec_fill_order: 0: try both */
} faxcodec_probe_hints;

/* Where a probed width came from. */
typedef enum faxcodec_width_source {
  FAXCODEC_WIDTH_GIVEN = 0,     /* the hints said */
  FAXCODEC_WIDTH_EOLS = 1,      /* Group 3: where the rows' EOLs fall */
  FAXCODEC_WIDTH_STANDARD = 2,  /* a standard fax width (1728, 2048, 2432, 3456, 4864) */
  FAXCODEC_WIDTH_CHANGES = 3,   /* Group 4: found near the rightmost colour change of the first rows */
  FAXCODEC_WIDTH_RUNS = 4       /* G3 rows without EOLs: where the first row's runs add up to */
} faxcodec_width_source;

/* Another reading that decodes the stream as well as the one chosen. */
typedef struct faxcodec_probe_reading {
  int32_t coding;      /* faxcodec_coding */
  int32_t fill_order;  /* faxcodec_fill_order */
  int32_t columns;
  uint32_t rows;
} faxcodec_probe_reading;

enum { FAXCODEC_PROBE_MAX_ALTERNATIVES = 5 };

typedef struct faxcodec_probe_result {
  int32_t coding;                     /* faxcodec_coding */
  int32_t fill_order;                 /* faxcodec_fill_order */
  int32_t columns;
  uint32_t rows;                  /* rows the whole stream decodes to at that width */
  int32_t confidence;                 /* faxcodec_confidence */
  int32_t width_source;               /* faxcodec_width_source */
  int32_t decode_status;              /* faxcodec_status: how decoding the whole stream ended: FAXCODEC_OK, or its fault */
  int32_t width_doubtful;         /* the rows stop decoding at this width: the width guess is likely wrong */
  int32_t end_of_line;            /* G3: the rows carry EOLs (faxcodec_params.end_of_line); 0 for G4, MH-RLE */
  int32_t byte_aligned;           /* the rows (G3 with EOLs: the EOLs) end on byte boundaries
                                     (faxcodec_params.encoded_byte_align) */
  int32_t k;                      /* G3 2-D with EOLs: one 1-D row every k rows; 0: not known or irregular */
  int32_t data_cut;               /* the rows decode up to the end of the data, which ends inside a row:
                                     a cut stream, read as far as it goes */
  int32_t alternatives;           /* other readings as well founded as this one, listed in `alternative` */
  faxcodec_probe_reading alternative[FAXCODEC_PROBE_MAX_ALTERNATIVES];
  char message[256];              /* one line in plain words: what was found, or why nothing was */
} faxcodec_probe_result;

/* Finds the coding, fill order, width and row layout of a raw stream: where
 * its EOLs fall, then trial decodes of a few rows at each candidate width,
 * and the whole stream decoded (and for G4 and EOL-less MH rows coded
 * again) only at the finalists. Its working memory does not grow with the
 * stream. FAXCODEC_OK with a reading (which may be a guess, damaged or cut:
 * see the result), FAXCODEC_E_NOT_RECOGNISED with the reason in the message,
 * or FAXCODEC_E_NO_MEMORY when an allocation failed. `hints` and `allocator`
 * may be null. */
FAXCODEC_API faxcodec_status faxcodec_probe(const void* data, size_t size, const faxcodec_probe_hints* hints,
                                            const faxcodec_allocator* allocator, faxcodec_probe_result* result);

/* ---- Version ------------------------------------------------------------ */

/* "MAJOR.MINOR.PATCH" of the library linked. */
FAXCODEC_API const char* faxcodec_version(void);

#ifdef __cplusplus
}
#endif

#endif /* FAXCODEC_FAX_H */
