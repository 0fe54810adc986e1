// SPDX-License-Identifier: MIT
/* The MuPDF peer's C interface (bench/mupdf_peer.c, or mupdf_absent.c when
 * MuPDF does not link). */
#ifndef FAXCODEC_BENCH_MUPDF_PEER_H
#define FAXCODEC_BENCH_MUPDF_PEER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int faxbench_mupdf_available(void);
long faxbench_mupdf_decode(const unsigned char* data, size_t size, int k, int columns, int rows,
                           unsigned char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
