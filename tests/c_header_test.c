// SPDX-License-Identifier: MIT
/* Compiled as C: the public headers are valid C and usable from it. */
#include <stdio.h>
#include <string.h>

/* faxcodec.h alone brings the version macros, usable in #if. */
#include "faxcodec/faxcodec.h"
#if !defined(FAXCODEC_VERSION_MAJOR) || !defined(FAXCODEC_VERSION_MINOR) || !defined(FAXCODEC_VERSION_PATCH) || \
    !defined(FAXCODEC_VERSION_STRING) || !defined(FAXCODEC_VERSION_NUMBER)
#error "faxcodec/faxcodec.h does not define the version macros"
#endif
#if FAXCODEC_VERSION_NUMBER != FAXCODEC_VERSION_MAJOR * 10000 + FAXCODEC_VERSION_MINOR * 100 + FAXCODEC_VERSION_PATCH
#error "FAXCODEC_VERSION_NUMBER does not follow MAJOR, MINOR and PATCH"
#endif

#include "faxcodec/kernel_services.h"
#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxkernel/kernel.h"

/* The header's version against the CMake project's (FAXCODEC_PROJECT_VERSION_*). */
static int CheckVersion(void) {
  char spelled[32];
  // The version string is a macro of its own, so the three numbers are spelled out here, 1, 2 and
  // 3 giving "1.2.3", to catch a string that was not changed along with them.
  snprintf(spelled, sizeof spelled, "%d.%d.%d", FAXCODEC_VERSION_MAJOR, FAXCODEC_VERSION_MINOR, FAXCODEC_VERSION_PATCH);
  if (FAXCODEC_VERSION_MAJOR != FAXCODEC_PROJECT_VERSION_MAJOR || FAXCODEC_VERSION_MINOR != FAXCODEC_PROJECT_VERSION_MINOR ||
      FAXCODEC_VERSION_PATCH != FAXCODEC_PROJECT_VERSION_PATCH || strcmp(FAXCODEC_VERSION_STRING, spelled) != 0 ||
      strcmp(FAXCODEC_VERSION_STRING, FAXCODEC_PROJECT_VERSION) != 0) {
    fprintf(stderr, "header version %s (%d.%d.%d), project version %s\n", FAXCODEC_VERSION_STRING,
            FAXCODEC_VERSION_MAJOR, FAXCODEC_VERSION_MINOR, FAXCODEC_VERSION_PATCH, FAXCODEC_PROJECT_VERSION);
    return 0;
  }
  return 1;
}

// Exit status 0 means every check held; the first failed one ends the run with 1.
int main(void) {
  if (!CheckVersion()) return 1;
  // Filled by position, so the values depend on the field order of FaxLoadInfo; only width is read
  // below.
  FaxLoadInfo info = {FAX_G4, 1728, 0, 0, 204, 196, 0, 0};
  KernelBitmap bitmap;
  KernelLedger ledger;
  KernelInitBitmap(&bitmap, info.width, 1, 1);
  // 1728 pixels at one bit each are 1728 / 8 = 216 bytes.
  if (bitmap.bytes_per_line != 216) {
    fprintf(stderr, "bytes per line %d\n", (int)bitmap.bytes_per_line);
    return 1;
  }
  {
    /* A RunRow of width 12 (white 3, black 4, white 5) through the C
     * accessors and the C painter. */
    uint16_t run_row[5];
    // Starts all black, so the painter must clear the white runs as well as set the black one.
    uint8_t row[2] = {0xFF, 0xFF};
    // The count takes the first two elements and the runs start at index 2, so the next row begins
    // at 2 + 3 = 5.
    FaxSetRunCount(run_row, 3);
    run_row[2] = 3;
    run_row[3] = 4;
    run_row[4] = 5;
    if (FaxRunCount(run_row) != 3 || FaxRuns(run_row)[1] != 4 || FaxNextRunRow(run_row) != run_row + 5) {
      fprintf(stderr, "run row accessors\n");
      return 1;
    }
    FaxPaintRunRow(run_row, 12, row);
    // 3 white, 4 black and 5 white pixels are 00011110 0000, most significant bit first: 0x1E,
    // then 0x00 with the four bits past the width cleared too.
    if (row[0] != 0x1E || row[1] != 0x00) {
      fprintf(stderr, "painted %02x %02x\n", row[0], row[1]);
      return 1;
    }
    FaxReverseBits(row, 1);
    // 0x1E mirrored is 01111000, or 0x78. Running out of data counts as a clean end, a truncated
    // row does not.
    if (row[0] != 0x78 || !FaxIsCleanEnd(FAX_FAULT_DATA_END) || FaxIsCleanEnd(FAX_FAULT_TRUNCATED)) return 1;
  }
  KernelGetLedger(&ledger);
  // Nothing above may leave a kernel block allocated.
  return ledger.live_blocks == 0 ? 0 : 1;
}
