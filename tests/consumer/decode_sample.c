// SPDX-License-Identifier: MIT
/*
 * A program outside the faxcodec tree, built against the installed package
 * (or the source tree) the way a user builds one: it sees only the public
 * headers and links faxcodec with our kernel layer.
 *
 *   decode_sample CODING WIDTH STREAM OUT.pbm OUT.stream
 *
 * decodes STREAM (CODING g3-1d, g3-2d or g4, rows of WIDTH pixels, as many
 * rows as the stream holds), writes the page as a binary PBM and codes it
 * back into OUT.stream (G4 with fltSave, Group 3 with Qo_SaveRawFax asked
 * for RTC, as the samples were made). It fails unless the stream ends cleanly
 * and every kernel block, palette and file is given back. The caller
 * compares the outputs (with the input stream, with the other codings' pages,
 * with the CLI's).
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "faxcodec/faxcodec.h"
#include "faxcodec/version.h"
#include "faxkernel/kernel.h"

/* Rows allotted before the stream says how many it holds: a few fax pages. */
enum { kMaxRows = 16384 };

static int Fail(const char* what) {
  fprintf(stderr, "decode_sample: %s\n", what);
  return 1;
}

static int ParseCoding(const char* name, int32_t* format) {
  if (strcmp(name, "g3-1d") == 0) *format = FAX_G3_1D;
  else if (strcmp(name, "g3-2d") == 0) *format = FAX_G3_2D;
  else if (strcmp(name, "g4") == 0) *format = FAX_G4;
  else return 0;
  return 1;
}

/* Writes rows 0 .. rows - 1 of a top-down bitmap as a P4 PBM (1 = black, as
 * the bitmap holds them). */
static int WritePbm(const char* path, KernelBitmap* bitmap, int32_t rows) {
  FILE* out = fopen(path, "wb");
  int ok = out != NULL;
  const size_t row_bytes = ((size_t)bitmap->width + 7) / 8;
  int32_t y;
  if (!ok) return 0;
  ok = fprintf(out, "P4\n%d %d\n", (int)bitmap->width, (int)rows) > 0;
  for (y = 0; ok && y < rows; ++y) ok = fwrite(KernelBitmapRow(bitmap, y), 1, row_bytes, out) == row_bytes;
  return fclose(out) == 0 && ok;
}

static int Decode(const char* path, KernelBitmap* bitmap, int32_t format, FaxLoadStatus* status) {
  FaxLoadInfo info;
  FaxLoadProgress progress;
  int32_t file;
  int32_t result;
  memset(&info, 0, sizeof info);
  memset(&progress, 0, sizeof progress);
  info.format = format;
  info.width = bitmap->width;
  info.rows = bitmap->height;
  info.x_resolution = 204;
  info.y_resolution = 196;
  info.flags = FAX_LOAD_VIEW_0; /* top-down: memory row y is page row y */
  progress.total_rows = bitmap->height;
  file = KernelFileOpen(path, KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  if (file < 0) return Fail("cannot open the stream");
  result = Qo_LoadRawFax(NULL, file, &info, &progress, bitmap, KernelRowsToBitmap, 1, NULL);
  KernelFileClose(file);
  if (result != FAX_OK) return Fail("Qo_LoadRawFax did not return FAX_OK");
  if (Qo_GetLoadStatus(status) != 1) return Fail("Qo_GetLoadStatus has no status");
  return 0;
}

int main(int argc, char** argv) {
  KernelBitmap page;
  KernelBitmap exact;
  FaxLoadStatus status;
  FltSaveParams save;
  KernelLedger ledger;
  int32_t format = 0;
  int32_t width = 0;
  int32_t y;
  int failed = 0;

  if (argc != 6 || !ParseCoding(argv[1], &format) || sscanf(argv[2], "%d", &width) != 1 || width < 1 ||
      width > FAX_MAX_LOAD_WIDTH)
    return Fail("usage: decode_sample g3-1d|g3-2d|g4 WIDTH STREAM OUT.pbm OUT.stream");
  printf("faxcodec %s (%d.%d.%d)\n", FAXCODEC_VERSION_STRING, FAXCODEC_VERSION_MAJOR, FAXCODEC_VERSION_MINOR,
         FAXCODEC_VERSION_PATCH);

  KernelInitBitmap(&page, width, kMaxRows, 1);
  if (KernelAllocBitmap(&page, KERNEL_ALLOC_BITMAP_FLAGS) != 1) return Fail("no memory for the page");
  failed = Decode(argv[3], &page, format, &status);
  if (!failed && status.fault != FAX_FAULT_DATA_END)
    failed = Fail("the stream did not end cleanly at a row boundary");
  if (!failed && (status.rows < 1 || status.rows >= kMaxRows)) failed = Fail("no rows, or more than allotted");
  if (!failed) {
    printf("%s: %d x %d, clean end\n", argv[3], (int)width, (int)status.rows);
    if (!WritePbm(argv[4], &page, status.rows)) failed = Fail("cannot write the PBM");
  }

  /* Code the page back from a bitmap of exactly the rows decoded. */
  if (!failed) {
    KernelInitBitmap(&exact, width, status.rows, 1);
    if (KernelAllocBitmap(&exact, KERNEL_ALLOC_BITMAP_FLAGS) != 1) {
      failed = Fail("no memory for the page to save");
    } else {
      for (y = 0; y < status.rows; ++y)
        memcpy(KernelBitmapRow(&exact, y), KernelBitmapRow(&page, y), (size_t)exact.bytes_per_line);
      memset(&save, 0, sizeof save);
      save.file_name = argv[5];
      save.bitmap = &exact;
      save.bits_per_pixel = 1;
      save.format = format;
      KernelUseStandardRowAccess(&save);
      if (format == FAX_G4) {
        if (fltSave(&save) != FAX_OK) failed = Fail("fltSave did not return FAX_OK");
      } else {
        /* The bundled Group 3 samples end with RTC, as the CLI writes them:
         * the saver writes it when asked. */
        int32_t out = KernelFileOpen(argv[5], KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
        uint32_t total = 0;
        if (out < 0) {
          failed = Fail("cannot create the output stream");
        } else {
          if (Qo_SaveRawFax(&save, out, &exact, 1, format, 0, 0, 0, &total, FAX_SAVE_RTC, NULL, NULL) != FAX_OK)
            failed = Fail("Qo_SaveRawFax did not return FAX_OK");
          KernelFileClose(out);
        }
      }
      KernelFreeBitmap(&exact);
    }
  }
  KernelFreeBitmap(&page);

  KernelGetLedger(&ledger);
  if (ledger.live_blocks != 0 || ledger.live_palettes != 0 || ledger.open_files != 0)
    failed = Fail("kernel resources left behind");
  return failed;
}
