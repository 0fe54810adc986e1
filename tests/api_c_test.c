// SPDX-License-Identifier: MIT
/* fax.h compiled as C99: a page coded to G4 in memory, decoded back through
 * the streaming decoder and as a whole, with only the public header. */
#include "faxcodec/fax.h"

#include <stdio.h>
#include <string.h>

#define W 77
#define H 20
#define STRIDE ((W + 7) / 8)

int main(void) {
  static uint8_t page[H][STRIDE];
  static uint8_t back[H][STRIDE];
  uint8_t row[STRIDE];
  faxcodec_encode_options options;
  faxcodec_params params;
  faxcodec_buffer coded;
  faxcodec_decoder* decoder = NULL;
  faxcodec_report report;
  int y, x, failures = 0;

  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x)
      if ((x / (y + 1)) % 2) page[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));

  faxcodec_encode_options_init(&options);
  if (faxcodec_encode(&options, &page[0][0], STRIDE, W, H, NULL, &coded) != FAXCODEC_OK) return 1;

  faxcodec_params_init(&params);
  params.coding = FAXCODEC_G4;
  params.columns = W;
  if (faxcodec_decode(&params, coded.data, coded.size, &back[0][0], STRIDE, H, NULL, &report) != FAXCODEC_OK)
    return 2;
  if (report.rows != H || memcmp(page, back, sizeof page) != 0) ++failures;

  if (faxcodec_decoder_new_memory(&params, coded.data, coded.size, NULL, &decoder) != FAXCODEC_OK) return 3;
  for (y = 0; y < H; ++y)
    if (faxcodec_decoder_next_row(decoder, row, sizeof row) != FAXCODEC_OK || memcmp(row, page[y], STRIDE) != 0)
      ++failures;
  if (faxcodec_decoder_next_row(decoder, row, sizeof row) != FAXCODEC_END) ++failures;
  faxcodec_decoder_free(decoder);
  faxcodec_buffer_free(&coded);

  if (strcmp(faxcodec_strerror(FAXCODEC_E_TRUNCATED), "the data ends inside a row") != 0) ++failures;
  {
    /* Each coding's name as the CLI and Python spell it; none for a value
     * that is no coding. */
    static const char* const names[] = {NULL, "g3-1d", "g3-2d", "g4", "mh-rle", "mh-rlew", NULL};
    int c;
    for (c = 0; c <= 6; ++c) {
      const char* name = faxcodec_coding_name(c);
      if (names[c] ? !name || strcmp(name, names[c]) != 0 : name != NULL) ++failures;
    }
    if (faxcodec_coding_name(-1) != NULL) ++failures;
  }
  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures != 0;
}
