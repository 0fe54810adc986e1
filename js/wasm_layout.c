/* SPDX-License-Identifier: MIT */
/*
 * The records of the plain API (fax.h) as JavaScript sees them. The input
 * records (faxcodec_params, faxcodec_encode_options, faxcodec_probe_hints)
 * are arrays of int32_t, so the package writes them as Int32Array views at
 * the field indexes pinned below; the output records mix widths and
 * alignment, so they are read out here into arrays of doubles, field by
 * field, in a fixed order that index.js names. Compiled as C: it uses
 * nothing but the public header.
 */
#include <faxcodec/fax.h>

#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

/* The input records: every field an int32_t, in this order. */
_Static_assert(sizeof(faxcodec_params) == 11 * sizeof(int32_t), "params: 11 int32 fields");
_Static_assert(offsetof(faxcodec_params, coding) == 0 * 4, "params.coding");
_Static_assert(offsetof(faxcodec_params, columns) == 1 * 4, "params.columns");
_Static_assert(offsetof(faxcodec_params, rows) == 2 * 4, "params.rows");
_Static_assert(offsetof(faxcodec_params, encoded_byte_align) == 3 * 4, "params.encoded_byte_align");
_Static_assert(offsetof(faxcodec_params, end_of_line) == 4 * 4, "params.end_of_line");
_Static_assert(offsetof(faxcodec_params, end_of_block) == 5 * 4, "params.end_of_block");
_Static_assert(offsetof(faxcodec_params, black_is_1) == 6 * 4, "params.black_is_1");
_Static_assert(offsetof(faxcodec_params, fill_order) == 7 * 4, "params.fill_order");
_Static_assert(offsetof(faxcodec_params, damage) == 8 * 4, "params.damage");
_Static_assert(offsetof(faxcodec_params, damaged_rows_before_error) == 9 * 4, "params.damaged_rows_before_error");
_Static_assert(offsetof(faxcodec_params, bad_rows) == 10 * 4, "params.bad_rows");

_Static_assert(sizeof(faxcodec_encode_options) == 7 * sizeof(int32_t), "encode options: 7 int32 fields");
_Static_assert(offsetof(faxcodec_encode_options, coding) == 0 * 4, "options.coding");
_Static_assert(offsetof(faxcodec_encode_options, k) == 1 * 4, "options.k");
_Static_assert(offsetof(faxcodec_encode_options, rtc) == 2 * 4, "options.rtc");
_Static_assert(offsetof(faxcodec_encode_options, byte_aligned) == 3 * 4, "options.byte_aligned");
_Static_assert(offsetof(faxcodec_encode_options, no_eol) == 4 * 4, "options.no_eol");
_Static_assert(offsetof(faxcodec_encode_options, fill_order) == 5 * 4, "options.fill_order");
_Static_assert(offsetof(faxcodec_encode_options, black_is_1) == 6 * 4, "options.black_is_1");

_Static_assert(sizeof(faxcodec_probe_hints) == 3 * sizeof(int32_t), "probe hints: 3 int32 fields");
_Static_assert(offsetof(faxcodec_probe_hints, coding) == 0, "hints.coding");
_Static_assert(offsetof(faxcodec_probe_hints, columns) == 4, "hints.columns");
_Static_assert(offsetof(faxcodec_probe_hints, fill_order) == 8, "hints.fill_order");

/* The sizes JavaScript allocates: out[0] params, out[1] encode options,
 * out[2] probe hints, out[3] report, out[4] image, out[5] buffer, out[6]
 * probe result. */
void fxjs_layout(uint32_t* out) {
  out[0] = sizeof(faxcodec_params);
  out[1] = sizeof(faxcodec_encode_options);
  out[2] = sizeof(faxcodec_probe_hints);
  out[3] = sizeof(faxcodec_report);
  out[4] = sizeof(faxcodec_image);
  out[5] = sizeof(faxcodec_buffer);
  out[6] = sizeof(faxcodec_probe_result);
}

/* A report as 12 numbers (index.js names them in this order). The 64-bit
 * counts are byte offsets in a stream held in a 32-bit heap, so a double
 * holds them exactly. */
void fxjs_report_read(const faxcodec_report* r, double* out) {
  out[0] = r->rows;
  out[1] = r->damaged_rows;
  out[2] = r->longest_damaged_run;
  out[3] = (double)r->first_damaged_row;
  out[4] = (double)r->first_damage_byte;
  out[5] = r->first_damage_bit;
  out[6] = r->first_damage_kind;
  out[7] = r->end_marker;
  out[8] = (double)r->bytes_used;
  out[9] = (double)r->bytes_after_end;
  out[10] = r->stopped_by_damage;
  out[11] = r->status;
}

/* A probe result as 9 numbers, then its alternatives (4 numbers each, up to
 * FAXCODEC_PROBE_MAX_ALTERNATIVES); returns the message. */
const char* fxjs_probe_read(const faxcodec_probe_result* r, double* out) {
  out[0] = r->coding;
  out[1] = r->fill_order;
  out[2] = r->columns;
  out[3] = r->rows;
  out[4] = r->confidence;
  out[5] = r->width_source;
  out[6] = r->decode_status;
  out[7] = r->width_doubtful;
  const int32_t n = r->alternatives < 0 ? 0
                    : r->alternatives > FAXCODEC_PROBE_MAX_ALTERNATIVES ? FAXCODEC_PROBE_MAX_ALTERNATIVES
                                                                       : r->alternatives;
  out[8] = n;
  for (int32_t i = 0; i < n; ++i) {
    out[9 + 4 * i] = r->alternative[i].coding;
    out[10 + 4 * i] = r->alternative[i].fill_order;
    out[11 + 4 * i] = r->alternative[i].columns;
    out[12 + 4 * i] = r->alternative[i].rows;
  }
  return r->message;
}

/* An image: out[0] pixels (a heap address), out[1] stride, out[2] width,
 * out[3] height. */
void fxjs_image_read(const faxcodec_image* image, uint32_t* out) {
  out[0] = (uint32_t)(uintptr_t)image->pixels;
  out[1] = (uint32_t)image->stride;
  out[2] = image->width;
  out[3] = image->height;
}

/* A buffer: out[0] data (a heap address), out[1] size. */
void fxjs_buffer_read(const faxcodec_buffer* buffer, uint32_t* out) {
  out[0] = (uint32_t)(uintptr_t)buffer->data;
  out[1] = (uint32_t)buffer->size;
}

/* Bytes the heap's allocator has handed out and not had back: the package's
 * tests check that every call leaves it where it found it. */
uint32_t fxjs_heap_in_use(void) {
  const struct mallinfo info = mallinfo();
  return (uint32_t)info.uordblks;
}
