/* SPDX-License-Identifier: MIT */
/* Encoding a page to memory through the plain API: the page faults and time
 * of the process's first faxcodec_encode (a fresh buffer, in memory the
 * process has not touched yet), and of faxcodec_encode_into into a buffer
 * kept from the call before (the median of the runs), against the size of
 * the output in pages. Prints
 * "bytes pages first_faults first_ms reused_faults reused_ms".
 *
 *   encode_faults PAGE.pbm CODING(g3-1d|g3-2d|g4) [RUNS] */
#include <faxcodec/fax.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

static long Faults(void) {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The next number of a PBM header, past white space and # comments. */
static int HeaderNumber(FILE* f, unsigned* value) {
  int c = fgetc(f);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = fgetc(f);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = fgetc(f);
  }
  if (c < '0' || c > '9') return 0;
  unsigned v = 0;
  for (; c >= '0' && c <= '9'; c = fgetc(f)) {
    if (v > 100000) return 0;
    v = v * 10 + (unsigned)(c - '0');
  }
  *value = v;
  return 1; /* the one white-space byte after the number is consumed */
}

/* A binary PBM (P4): its size and its rows. */
static unsigned char* ReadPbm(const char* path, unsigned* width, unsigned* height) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* rows = NULL;
  if (fgetc(f) == 'P' && fgetc(f) == '4' && HeaderNumber(f, width) && HeaderNumber(f, height) && *width > 0 &&
      *height > 0) {
    const size_t size = (size_t)(*width + 7) / 8 * *height;
    rows = malloc(size);
    if (rows && fread(rows, 1, size, f) != size) {
      free(rows);
      rows = NULL;
    }
  }
  fclose(f);
  return rows;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, Compare);
  return v[n / 2];
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: encode_faults PAGE.pbm g3-1d|g3-2d|g4 [RUNS]\n");
    return 2;
  }
  unsigned width = 0, height = 0;
  unsigned char* rows = ReadPbm(argv[1], &width, &height);
  if (!rows) {
    fprintf(stderr, "encode_faults: %s: not a plain P4 PBM\n", argv[1]);
    return 2;
  }
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = strcmp(argv[2], "g4") == 0 ? FAXCODEC_G4 : strcmp(argv[2], "g3-2d") == 0 ? FAXCODEC_G3_2D : FAXCODEC_G3_1D;
  const int runs = argc > 3 ? atoi(argv[3]) : 15;
  if (runs < 1 || runs > 1000) return 2;
  double reused_faults[1000], reused_ms[1000];
  const size_t stride = (width + 7) / 8;
  faxcodec_buffer kept;
  memset(&kept, 0, sizeof kept);
  long f0 = Faults();
  double t0 = Now();
  if (faxcodec_encode(&o, rows, stride, width, height, NULL, &kept) != FAXCODEC_OK) return 1;
  const double first_ms = Now() - t0;
  const long first_faults = Faults() - f0;
  const size_t bytes = kept.size;
  for (int i = 0; i < runs; ++i) {
    f0 = Faults();
    t0 = Now();
    if (faxcodec_encode_into(&o, rows, stride, width, height, NULL, &kept) != FAXCODEC_OK) return 1;
    reused_ms[i] = Now() - t0;
    reused_faults[i] = (double)(Faults() - f0);
  }
  faxcodec_buffer_free(&kept);
  const long page = sysconf(_SC_PAGESIZE);
  printf("%zu %zu %ld %.3f %.0f %.3f\n", bytes, (bytes + (size_t)page - 1) / (size_t)page, first_faults, first_ms,
         Median(reused_faults, runs), Median(reused_ms, runs));
  free(rows);
  return 0;
}
