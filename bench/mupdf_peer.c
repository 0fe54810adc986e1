// SPDX-License-Identifier: MIT
/* MuPDF's CCITT fax filter as a peer: fz_open_faxd over a memory stream.
 * Built only when MuPDF links (see CMakeLists.txt); C, because MuPDF's error
 * handling is setjmp based. */
#include <mupdf/fitz.h>

#include "bench/mupdf_peer.h"

static fz_context* context;

int faxbench_mupdf_available(void) {
  if (!context) context = fz_new_context(NULL, NULL, FZ_STORE_UNLIMITED);
  return context != NULL;
}

/* Decodes `rows` rows of `columns` pixels (k as in the PDF filter: <0 Group 4,
 * 0 Group 3 one-dimensional, >0 Group 3 two-dimensional) into `out`, 1 =
 * black. Returns the bytes produced, or -1 when MuPDF threw. */
long faxbench_mupdf_decode(const unsigned char* data, size_t size, int k, int columns, int rows,
                           unsigned char* out, size_t out_size) {
  fz_stream* volatile mem = NULL;
  fz_stream* volatile fax = NULL;
  volatile long done = 0;
  if (!faxbench_mupdf_available()) return -1;
  fz_try(context) {
    mem = fz_open_memory(context, data, size);
    /* EndOfLine false: EOLs are accepted, not required; EndOfBlock true. */
    fax = fz_open_faxd(context, mem, k, 0, 0, columns, rows, 1, 1);
    while ((size_t)done < out_size) {
      size_t n = fz_read(context, fax, out + done, out_size - (size_t)done);
      if (n == 0) break;
      done += (long)n;
    }
  }
  fz_always(context) {
    fz_drop_stream(context, fax);
    fz_drop_stream(context, mem);
  }
  fz_catch(context) { return -1; }
  return done;
}
