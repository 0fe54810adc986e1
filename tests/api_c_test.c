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
  {
    /* Coding names in any case, with their aliases; 0 for anything else,
     * a name with a prefix or a tail of a real one included. */
    static const struct { const char* name; int coding; } codings[] = {
        {"g3-1d", FAXCODEC_G3_1D}, {"G3", FAXCODEC_G3_1D},     {"mh", FAXCODEC_G3_1D},
        {"MH", FAXCODEC_G3_1D},    {"g3-2D", FAXCODEC_G3_2D},  {"Mr", FAXCODEC_G3_2D},
        {"g4", FAXCODEC_G4},       {"MMR", FAXCODEC_G4},       {"mh-rle", FAXCODEC_MH_RLE},
        {"MH-RLEW", FAXCODEC_MH_RLEW}, {"", 0},                {"g5", 0},
        {"g4 ", 0},                {"g3-1", 0},                {"mh-rlewx", 0},
        {"g3-1d-and-more", 0},     {"mmr\n", 0},
    };
    size_t i;
    int c;
    for (i = 0; i < sizeof codings / sizeof codings[0]; ++i)
      if (faxcodec_coding_from_name(codings[i].name) != codings[i].coding) {
        fprintf(stderr, "coding_from_name(\"%s\")\n", codings[i].name);
        ++failures;
      }
    if (faxcodec_coding_from_name(NULL) != 0) ++failures;
    /* Every short name parses back to its own coding. */
    for (c = FAXCODEC_G3_1D; c <= FAXCODEC_MH_RLEW; ++c)
      if (faxcodec_coding_from_name(faxcodec_coding_name(c)) != c) ++failures;
  }
  {
    static const struct { int kind; const char* name; } kinds[] = {
        {FAXCODEC_DAMAGE_NONE, "none"},
        {FAXCODEC_DAMAGE_INVALID_CODE, "invalid-code"},
        {FAXCODEC_DAMAGE_TRUNCATED, "truncated"},
        {FAXCODEC_DAMAGE_PREMATURE_EOL, "premature-eol"},
        {FAXCODEC_DAMAGE_ROW_TOO_LONG, "row-too-long"},
        {FAXCODEC_DAMAGE_ROW_TOO_SHORT, "row-too-short"},
        {FAXCODEC_DAMAGE_UNEXPECTED_EOL, "unexpected-eol"},
        {2, NULL}, {4, NULL}, {13, NULL}, {-1, NULL},
    };
    size_t i;
    for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
      const char* name = faxcodec_damage_kind_name(kinds[i].kind);
      if (kinds[i].name ? !name || strcmp(name, kinds[i].name) != 0 : name != NULL) {
        fprintf(stderr, "damage_kind_name(%d)\n", kinds[i].kind);
        ++failures;
      }
    }
  }
  if (failures) fprintf(stderr, "%d failures\n", failures);
  return failures != 0;
}
