/* decode_to_pbm IN.g4 WIDTH OUT.pbm: a raw G4 stream from memory to a PBM. SPDX-License-Identifier: MIT */
#include <faxcodec/fax.h>
#include <stdio.h>
#include <stdlib.h>
/* Reads up to 16 MiB into a static buffer, too large for many stacks, decodes it in one call and
   writes whatever image came back, so a damaged page can still yield output while the exit code is
   1. */
static unsigned char data[1 << 24];
int main(int argc, char** argv) {
  FILE* in = argc == 4 ? fopen(argv[1], "rb") : NULL;
  if (!in) return 2;
  size_t size = fread(data, 1, sizeof data, in);
  fclose(in);
  faxcodec_params p; faxcodec_params_init(&p);
  p.coding = FAXCODEC_G4; p.columns = atoi(argv[2]);
  faxcodec_image image; faxcodec_report report;
  faxcodec_status s = faxcodec_decode_image(&p, data, size, NULL, &image, &report);
  if (s != FAXCODEC_OK) fprintf(stderr, "%s (after %u rows)\n", faxcodec_strerror(s), report.rows);
  FILE* out = fopen(argv[3], "wb");
  /* P4 rows are byte-padded packed bits, so the image's rows need no repacking. */
  if (out) { fprintf(out, "P4\n%u %u\n", image.width, image.height); fwrite(image.pixels, image.stride, image.height, out); fclose(out); }
  faxcodec_image_free(&image);
  return s != FAXCODEC_OK || !out;
}
