// SPDX-License-Identifier: MIT
/* Stands in for the MuPDF peer when MuPDF does not link on this machine. */
#include "bench/mupdf_peer.h"

int faxbench_mupdf_available(void) { return 0; }

long faxbench_mupdf_decode(const unsigned char* data, size_t size, int k, int columns, int rows,
                           unsigned char* out, size_t out_size) {
  (void)data, (void)size, (void)k, (void)columns, (void)rows, (void)out, (void)out_size;
  return -1;
}
