/* Compiled as C: the public headers are valid C and usable from it. */
#include <stdio.h>

#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_services.h"
#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxkernel/kernel.h"

int main(void) {
  FaxLoadInfo info = {FAX_G4, 1728, 0, 0, 204, 196, 0, 0};
  KernelBitmap bitmap;
  KernelLedger ledger;
  KernelInitBitmap(&bitmap, info.width, 1, 1);
  if (bitmap.bytes_per_line != 216) {
    fprintf(stderr, "bytes per line %d\n", (int)bitmap.bytes_per_line);
    return 1;
  }
  {
    /* A RunRow of width 12 (white 3, black 4, white 5) through the C
     * accessors and the C painter. */
    uint16_t run_row[5];
    uint8_t row[2] = {0xFF, 0xFF};
    FaxSetRunCount(run_row, 3);
    run_row[2] = 3;
    run_row[3] = 4;
    run_row[4] = 5;
    if (FaxRunCount(run_row) != 3 || FaxRuns(run_row)[1] != 4 || FaxNextRunRow(run_row) != run_row + 5) {
      fprintf(stderr, "run row accessors\n");
      return 1;
    }
    FaxPaintRunRow(run_row, 12, row);
    if (row[0] != 0x1E || row[1] != 0x00) {
      fprintf(stderr, "painted %02x %02x\n", row[0], row[1]);
      return 1;
    }
    FaxReverseBits(row, 1);
    if (row[0] != 0x78 || !FaxIsCleanEnd(FAX_FAULT_DATA_END) || FaxIsCleanEnd(FAX_FAULT_TRUNCATED)) return 1;
  }
  KernelGetLedger(&ledger);
  return ledger.live_blocks == 0 ? 0 : 1;
}
