// SPDX-License-Identifier: MIT
/* stream_rows IN CODING WIDTH: decodes a raw stream read from a file through
 * a callback, one row at a time as changing elements, and prints a summary
 * per 100 rows: how much of the page is black. CODING is g3-1d, g3-2d or g4. */
#include <faxcodec/fax.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static ptrdiff_t read_file(void* user, uint8_t* buffer, size_t size) {
  size_t n = fread(buffer, 1, size, user);
  return n == 0 && ferror((FILE*)user) ? -1 : (ptrdiff_t)n;
}

int main(int argc, char** argv) {
  if (argc != 4) { fprintf(stderr, "usage: stream_rows IN g3-1d|g3-2d|g4 WIDTH\n"); return 2; }
  FILE* in = fopen(argv[1], "rb");
  if (!in) return 2;
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = strcmp(argv[2], "g3-1d") == 0 ? FAXCODEC_G3_1D : strcmp(argv[2], "g3-2d") == 0 ? FAXCODEC_G3_2D : FAXCODEC_G4;
  p.columns = atoi(argv[3]);
  faxcodec_decoder* d;
  faxcodec_status s = faxcodec_decoder_new_read(&p, read_file, in, NULL, &d);
  if (s != FAXCODEC_OK) { fprintf(stderr, "%s\n", faxcodec_strerror(s)); return 1; }
  const uint32_t* changes;
  size_t count;
  unsigned long long black = 0, block = 0;
  uint32_t row = 0;
  while ((s = faxcodec_decoder_next_changes(d, &changes, &count)) == FAXCODEC_OK) {
    /* Changes come in pairs: white to black at changes[i], back at changes[i + 1]. */
    for (size_t i = 0; i < count; i += 2) block += (i + 1 < count ? changes[i + 1] : (uint32_t)p.columns) - changes[i];
    if (++row % 100 == 0) { printf("rows %5u-%5u: %5.2f%% black\n", row - 99, row, 100.0 * block / (100.0 * p.columns)); black += block; block = 0; }
  }
  black += block;
  faxcodec_report report;
  faxcodec_decoder_report(d, &report);
  printf("%u rows, %.2f%% black, %s\n", report.rows, row ? 100.0 * black / ((double)row * p.columns) : 0.0,
         s == FAXCODEC_END ? "ended cleanly" : faxcodec_strerror(s));
  faxcodec_decoder_free(d);
  fclose(in);
  return s != FAXCODEC_END;
}
