/* Compiled as C: the public headers are valid C and usable from it. */
#include <stdio.h>

#include "faxcodec/faxcodec.h"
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
  KernelGetLedger(&ledger);
  return ledger.live_blocks == 0 ? 0 : 1;
}
