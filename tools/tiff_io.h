// SPDX-License-Identifier: MIT
// TIFF through libtiff: CCITT directories read for decoding (our codec does
// the decoding at the offsets they name), and CCITT TIFFs written around
// coded data that is stored unchanged. TIFF pictures: tools/tiff_picture.h.
#ifndef FAXCODEC_TOOLS_TIFF_IO_H
#define FAXCODEC_TOOLS_TIFF_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "bilevel_image.h"
#include "outcome.h"

namespace fax::cli {

// Routes libtiff's messages to a per-thread slot instead of stderr; call
// once before any thread starts.
void InstallTiffMessageHandlers();

// One directory (page) of a TIFF, as far as decoding it needs.
struct TiffDirectory {
  int page = 0;  // 1 = the first
  uint16_t compression = 0;
  uint16_t bits_per_sample = 1;
  uint16_t samples_per_pixel = 1;
  uint16_t photometric = 0;  // 0 min-is-white, 1 min-is-black
  uint16_t fill_order = 1;   // 1 most significant bit first, 2 least
  uint32_t t4_options = 0;   // bit 0: 2-D coding, bit 1: uncompressed mode, bit 2: fill bits before EOLs
  uint32_t t6_options = 0;
  int32_t width = 0;
  int32_t height = 0;
  Resolution resolution;
  bool tiled = false;
  uint32_t rows_per_strip = 0;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  std::vector<uint64_t> offsets;  // one per strip or tile
  std::vector<uint64_t> byte_counts;

  // FAX_G3_1D, FAX_G3_2D or FAX_G4; 0 when the page is not CCITT T.4/T.6.
  int Format() const;
  // Why this page cannot be decoded, or "" when it can.
  std::string Problem() const;
};

// Every directory of a TIFF. Fails only when the file is no TIFF at all.
Outcome ReadTiffDirectories(const std::string& path, std::vector<TiffDirectory>& pages);

// A CCITT page to write: the coded bytes of each strip (or tile) are stored
// exactly as given.
struct CcittTiffPage {
  int format = 0;  // FAX_G3_1D, FAX_G3_2D, FAX_G4
  int32_t width = 0;
  int32_t height = 0;
  bool lsb_first = false;
  bool black_is_zero = false;     // photometric min-is-black
  bool eols_byte_aligned = false; // T4Options fill bits: every EOL ends on a byte boundary
  bool uncompressed_mode = false; // T4Options bit 1
  uint16_t rle_compression = 0;   // 2 or 32771: MH rows without EOLs (format FAX_G3_1D)
  // Forms TIFF has no tag for (a PDF names them in its DecodeParms): every
  // row from a byte boundary (EncodedByteAlign), Group 3 rows without EOLs.
  bool rows_byte_aligned = false;
  bool no_eol = false;
  Resolution resolution;
  bool tiled = false;
  uint32_t rows_per_strip = 0;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  std::vector<std::vector<uint8_t>> segments;
  // What decoding the page found, for the fax tags: CleanFaxData 0 (every
  // row decoded), 1 (bad rows replaced) or 2 (bad rows left as they came);
  // -1 writes none of the three. Counts below 0 are not written.
  int clean_fax_data = -1;
  int32_t bad_fax_lines = -1;
  int32_t consecutive_bad_fax_lines = -1;
};

Outcome WriteCcittTiff(const std::string& path, const CcittTiffPage& page);

// Several pages, in order, as one multi-page TIFF (each directory a page,
// SubfileType page, PageNumber n of the total).
Outcome WriteCcittTiffPages(const std::string& path, const std::vector<CcittTiffPage>& pages);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_TIFF_IO_H
