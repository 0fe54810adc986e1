// SPDX-License-Identifier: MIT
/* api_decode FILE CODING WIDTH [ITERATIONS]: times faxcodec_decode_image on
 * one raw stream (the C API's own cost per page, the figure the Python
 * binding is compared with by bench/python_vs_c.py). Prints the best and the
 * median time per decode in milliseconds. */
#define _POSIX_C_SOURCE 199309L
#include <faxcodec/fax.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4) { fprintf(stderr, "usage: api_decode FILE g3-1d|g3-2d|g4 WIDTH [ITERATIONS]\n"); return 2; }
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 2;
  static unsigned char data[1 << 24];
  const size_t size = fread(data, 1, sizeof data, in);
  fclose(in);
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = strcmp(argv[2], "g3-1d") == 0 ? FAXCODEC_G3_1D : strcmp(argv[2], "g3-2d") == 0 ? FAXCODEC_G3_2D : FAXCODEC_G4;
  p.columns = atoi(argv[3]);
  const int n = argc > 4 ? atoi(argv[4]) : 200;
  double* times = malloc(sizeof(double) * (size_t)(n > 0 ? n : 1));
  if (!times || n < 1) return 2;
  for (int i = 0; i < n; ++i) {
    faxcodec_image image;
    const double t0 = now_ms();
    const faxcodec_status s = faxcodec_decode_image(&p, data, size, NULL, &image, NULL);
    times[i] = now_ms() - t0;
    faxcodec_image_free(&image);
    if (s != FAXCODEC_OK) { fprintf(stderr, "%s\n", faxcodec_strerror(s)); return 1; }
  }
  qsort(times, (size_t)n, sizeof times[0], by_value);
  printf("best %.4f median %.4f\n", times[0], times[n / 2]);
  free(times);
  return 0;
}
