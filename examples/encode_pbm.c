// SPDX-License-Identifier: MIT
/* encode_pbm IN.pbm OUT.g4: a PBM (P4) page coded to a raw G4 stream, row by
 * row from the file and straight out to the file through callbacks. */
#include <faxcodec/fax.h>
#include <stdio.h>
#include <stdlib.h>

struct rows { FILE* in; unsigned char* row; size_t stride; };

static const uint8_t* next_row(void* user, uint32_t index) {
  struct rows* r = user;
  (void)index; /* rows come in order */
  return fread(r->row, 1, r->stride, r->in) == r->stride ? r->row : NULL;
}

static int write_bytes(void* user, const uint8_t* data, size_t size) {
  return fwrite(data, 1, size, user) == size ? 0 : 1;
}

int main(int argc, char** argv) {
  unsigned width, height;
  if (argc != 3) { fprintf(stderr, "usage: encode_pbm IN.pbm OUT.g4\n"); return 2; }
  FILE* in = fopen(argv[1], "rb");
  /* P4, width, height, one whitespace byte, then the rows (comments not handled). */
  if (!in || fscanf(in, "P4 %u %u", &width, &height) != 2 || fgetc(in) == EOF) { fprintf(stderr, "not a P4 PBM\n"); return 2; }
  struct rows r = { in, NULL, (width + 7) / 8 };
  r.row = malloc(r.stride ? r.stride : 1);
  FILE* out = fopen(argv[2], "wb");
  if (!r.row || !out) return 2;
  faxcodec_encode_options options;
  faxcodec_encode_options_init(&options); /* G4, most significant bit first, 1 = black as in PBM */
  faxcodec_status s = faxcodec_encode_rows(&options, width, height, next_row, &r, write_bytes, out, NULL);
  if (fclose(out) != 0 && s == FAXCODEC_OK) s = FAXCODEC_E_WRITE;
  fclose(in);
  free(r.row);
  if (s != FAXCODEC_OK) { fprintf(stderr, "%s\n", faxcodec_strerror(s)); return 1; }
  return 0;
}
