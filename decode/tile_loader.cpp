// Qo_LoadTiledFax: a page stored as a grid of separately coded tiles, each a
// complete CCITT stream of its own at its own file offset.
//
// Tiles of one tile row are decoded left to right, one FaxDecoder at a time.
// A page one tile wide goes straight from the decoder to the row callback, as
// a strip does. A wider page is assembled in a band bitmap (the page width by
// one tile height) obtained from the kernel: every decoded RunRow is painted
// into its segment of the band with KernelPutRunRow, and once the tile row is
// complete the band is read back as RunRows with KernelGetRunRows and handed
// to the row callback in chunks.
//
// Resources, in the order they are obtained: the band's memory and the line
// buffer (only with more than one tile across), the page's palette (attached
// to the caller's bitmap, which keeps it), the RowBuffer, then per tile the
// decoder's two lists and input buffer. Each lives in a holder, so every exit
// releases exactly what was obtained.
#include <algorithm>
#include <cstdint>
#include <span>

#include "core/change_list.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode/load_status.h"
#include "faxcodec/faxcodec.h"
#include "module/kernel_bitmap.h"
#include "core/kernel_buffer.h"
#include "faxcodec/kernel_services.h"

namespace fax {
namespace {

// Rows of the band handed over per KernelGetRunRows call. A band row of width
// w that changes colour at every pixel (and starts black) has w + 1 runs, so
// its RunRow takes w + 3 words; a chunk of 32768 / (w + 3) such rows always
// fits the RowBuffer's 32768 words. At the common 1728 pixels this is 18 rows.
constexpr int32_t BandChunkRows(int32_t width) {
  const int32_t rows = static_cast<int32_t>(kRowBufferWords) / (width + 3);
  return rows > 0 ? rows : 1;
}
static_assert(BandChunkRows(1728) == 18);
static_assert(BandChunkRows(kMaxDecodeWidth) == 1);
static_assert(BandChunkRows(kMaxDecodeWidth) * (kMaxDecodeWidth + 3) <= static_cast<int32_t>(kRowBufferWords));
static_assert(BandChunkRows(1) * (1 + 3) <= static_cast<int32_t>(kRowBufferWords));

uint32_t RowFlags(int32_t first_row, int32_t count, const FaxLoadProgress* progress) {
  uint32_t flags = FAX_ROWS_ALWAYS;
  if (first_row == 0) flags |= FAX_ROWS_FIRST;
  if (progress && static_cast<int64_t>(first_row) + count == progress->total_rows) flags |= FAX_ROWS_LAST;
  return flags;
}

// Gives the kernel its chance to handle events: until it finds no more work,
// but at most 2301 calls.
void PollKernelEvents() {
  int32_t budget = 2300;
  while (KernelPollEvents(0) != 0 && budget-- > 0) {
  }
}

// Resolutions, view perspective and a two-colour palette for the page. The
// palette the bitmap held before is released first.
void AttachPageAttributes(KernelBitmap& bitmap, const FaxLoadInfo& info) {
  bitmap.x_resolution = info.x_resolution;
  bitmap.y_resolution = info.y_resolution;
  if (info.flags & FAX_LOAD_VIEW_0)
    bitmap.view_perspective = 0;
  else if (info.flags & FAX_LOAD_VIEW_4)
    bitmap.view_perspective = 4;
  else if (info.flags & FAX_LOAD_VIEW_8)
    bitmap.view_perspective = 8;
  else
    bitmap.view_perspective = 2;

  // Blue, green, red, 0 for entry 0 and entry 1: white then black, or the two
  // swapped for black-on-zero data.
  const bool swapped = (info.flags & FAX_LOAD_BLACK_IS_ZERO) != 0;
  const uint8_t first = swapped ? 0 : 255;
  const uint8_t second = swapped ? 255 : 0;
  const uint8_t colour_table[8] = {first, first, first, 0, second, second, second, 0};
  if (bitmap.palette) DeleteObject(bitmap.palette);
  bitmap.palette = nullptr;
  bitmap.palette = KernelCreatePalette(colour_table, &bitmap.palette_colours);
}

struct TileLoad {
  int32_t file;
  const FaxLoadInfo& info;
  const FaxTileLayout& tiles;
  FaxLoadProgress* progress;
  KernelBitmap& bitmap;
  FaxRowCallback row_callback;
  void* user_data;

  int32_t rows_delivered = 0;
  DecodeFault fault = DecodeFault::kNone;
  DecodeReport report;  // the tiles' damage, in page rows; rows and end marker set at the end

  int32_t Run();

  // Adds what one tile met (its rows from page row `first_row` on).
  void MergeReport(const DecodeReport& tile, int64_t first_row) {
    if (report.first_damaged_row < 0 && tile.first_damaged_row >= 0) {
      report.first_damaged_row = first_row + tile.first_damaged_row;
      report.first_damage_byte = tile.first_damage_byte;
      report.first_damage_bit = tile.first_damage_bit;
      report.first_damage_kind = tile.first_damage_kind;
    }
    report.damaged_rows += tile.damaged_rows;
    report.longest_damaged_run = std::max(report.longest_damaged_run, tile.longest_damaged_run);
    report.bytes_used += tile.bytes_used;
    report.stopped_by_damage = report.stopped_by_damage || tile.stopped_by_damage;
  }
};

int32_t TileLoad::Run() {
  const int32_t page_width = bitmap.width;
  const int64_t page_height = bitmap.height > 0 ? bitmap.height : 0;
  const int32_t tile_width = static_cast<int32_t>(tiles.tile_width);
  const int64_t tile_height = tiles.tile_height;
  const int64_t tiles_down = (page_height + tile_height - 1) / tile_height;
  const int32_t tiles_across = (page_width + tile_width - 1) / tile_width;
  const bool assemble = tiles_across > 1;

  // The band never needs more rows than the page has.
  KernelOwnedBitmap band(page_width, static_cast<int32_t>(std::min(tile_height, std::max<int64_t>(page_height, 1))));
  KernelBuffer<uint8_t> line;
  if (assemble) {
    const int32_t allocated = band.Allocate();
    if (allocated != 1) return allocated;
    // The kernel's scratch line for the band: the target's bytes per line, as
    // the kernel expects, but never less than a band line.
    const int32_t line_bytes = std::max(bitmap.bytes_per_line, band.get()->bytes_per_line);
    if (!line.Allocate(static_cast<uint32_t>(std::max(line_bytes, 1)))) return FAX_ERR_NO_MEMORY;
  }

  AttachPageAttributes(bitmap, info);

  KernelBuffer<uint16_t> row_buffer;
  if (!row_buffer.Allocate(kRowBufferBytes)) return FAX_ERR_NO_MEMORY;
  // Every value other than the two Group 3 codes means Group 4, in the row
  // decoder chosen here and in the decoder state alike.
  const int format = (info.format == FAX_G3_1D || info.format == FAX_G3_2D) ? info.format : FAX_G4;
  const RowDecoder decode_rows = ChooseRowDecoder(format);
  const bool reverse = (info.flags & FAX_LOAD_LSB_FIRST) != 0;
  const std::span<uint16_t> rows_room = row_buffer.span();
  const uint16_t* const rows_end = rows_room.data() + rows_room.size();

  int32_t result = FAX_OK;
  uint64_t tile_index = 0;
  for (int64_t i = 0; i < tiles_down; ++i) {
    const int32_t rows_here = static_cast<int32_t>(std::min(page_height - i * tile_height, tile_height));
    // Rows of this band that every tile across has decoded. A tile that
    // fails keeps the rows before its fault; the tiles right of it are still
    // decoded (each is a stream of its own), and the band is delivered up to
    // the first row some tile could not give. The page ends after it.
    int32_t band_complete = rows_here;
    bool band_faulted = false;
    for (int32_t c = 0; c < tiles_across; ++c) {
      const int32_t first_column = c * tile_width;
      const int32_t segment = std::min(page_width - first_column, tile_width);
      int32_t decoded = 0;
      DecodeFault tile_fault = DecodeFault::kNone;
      // An offset the 32-bit seek cannot reach, or a seek the kernel refuses,
      // ends the tile as damaged data does. (Only a negative seek result
      // means failure; what a successful seek returns is the kernel's
      // business.) An offset past the end of the file reads no data, which
      // the decoder reports in its own way.
      const int64_t at = static_cast<int64_t>(info.data_offset) + tiles.offsets[tile_index++];
      if (at < 0 || at > INT32_MAX || KernelFileSeek(file, static_cast<int32_t>(at), 0) < 0) {
        tile_fault = DecodeFault::kDataEnd;
      } else {
        FaxDecoder decoder;  // its buffers go when the tile is done
        if (FaxDecoderInit(decoder, format, static_cast<uint16_t>(tile_width), reverse, file) != 0)
          return FAX_ERR_NO_MEMORY;
        ApplyStreamOptions(decoder, LoadOptionsFromFlags(format, info.flags));
        decoder.strict = (info.flags & FAX_LOAD_STRICT) != 0;
        bool stalled = false;
        while (decoded < rows_here && tile_fault == DecodeFault::kNone && !stalled) {
          const auto wanted = static_cast<uint16_t>(std::min(rows_here - decoded, 0xFFFF));
          const uint16_t got = std::min(decode_rows(decoder, rows_room, wanted), wanted);
          if (assemble) {
            const uint16_t* run_row = rows_room.data();
            for (uint16_t k = 0; k < got; ++k) {
              // The decoder keeps its RunRows inside the RowBuffer; checked
              // all the same before the kernel reads one.
              if (rows_end - run_row < static_cast<std::ptrdiff_t>(kRunRowHeaderWords) ||
                  static_cast<std::size_t>(rows_end - run_row) - kRunRowHeaderWords < RunCount(run_row)) {
                tile_fault = DecodeFault::kRowBufferFull;
                break;
              }
              KernelPutRunRow(band.get(), line.data(), run_row, decoded, first_column, segment);
              run_row = NextRunRow(run_row);
              ++decoded;
            }
            if (tile_fault != DecodeFault::kNone) break;
          } else {
            result = row_callback(progress, &bitmap, rows_room.data(), RowFlags(rows_delivered, got, progress),
                                  rows_delivered, got, user_data);
            rows_delivered += got;
            decoded += got;
            if (result != FAX_OK) return result;
          }
          if (decoder.ended) tile_fault = decoder.fault;
          stalled = got == 0;  // no progress without a fault: end rather than spin
        }
        MergeReport(FinishReport(decoder, static_cast<uint32_t>(decoded)), static_cast<int64_t>(i) * tile_height);
        if (stalled && tile_fault == DecodeFault::kNone) {
          if (!assemble) return result;
          band_faulted = true;
        }
      }
      if (tile_fault != DecodeFault::kNone) {
        if (fault == DecodeFault::kNone) fault = tile_fault;
        if (!assemble) return result;
        band_faulted = true;
      }
      band_complete = std::min(band_complete, decoded);
    }

    PollKernelEvents();

    if (assemble) {
      const int32_t band_rows =
          std::min({static_cast<int32_t>(page_height) - rows_delivered, rows_here, band_complete});
      const int32_t chunk = BandChunkRows(page_width);
      for (int32_t b = 0; b < band_rows; b += chunk) {
        const int32_t count = std::min(band_rows - b, chunk);
        KernelGetRunRows(band.get(), line.data(), row_buffer.data(), b, count);
        result = row_callback(progress, &bitmap, row_buffer.data(), RowFlags(rows_delivered, count, progress),
                              rows_delivered, count, user_data);
        rows_delivered += count;
        if (result != FAX_OK) return result;
      }
      if (band_faulted) return result;
    }
  }
  return result;
}

// The layout and widths the loader can work with: page and tile widths of 1 to
// the widest decodable row, a tile height of at least 1, and an offset table.
bool UsableLayout(const KernelBitmap& bitmap, const FaxTileLayout* tiles) {
  if (bitmap.width < 1 || bitmap.width > kMaxDecodeWidth) return false;
  if (!tiles || !tiles->offsets) return false;
  if (tiles->tile_width < 1 || tiles->tile_width > static_cast<uint32_t>(kMaxDecodeWidth)) return false;
  return tiles->tile_height >= 1;
}

}  // namespace
}  // namespace fax

extern "C" int32_t Qo_LoadTiledFax(void* /*load_block*/, int32_t file, const FaxLoadInfo* info,
                                   const FaxTileLayout* tiles, FaxLoadProgress* progress, KernelBitmap* bitmap,
                                   FaxRowCallback row_callback, int32_t bits_per_pixel, void* user_data) {
  using namespace fax;
  if (bits_per_pixel != 1) {
    RecordLoadStatus(DecodeFault::kNone, 0, FAX_ERR_BITS_PER_PIXEL);
    return FAX_ERR_BITS_PER_PIXEL;
  }
  if (!info || !bitmap || !row_callback || !UsableLayout(*bitmap, tiles)) {
    RecordLoadStatus(DecodeFault::kBadWidth, 0, FAX_ERR_WIDTH);
    return FAX_ERR_WIDTH;
  }
  TileLoad load{file, *info, *tiles, progress, *bitmap, row_callback, user_data};
  const int32_t result = load.Run();
  RecordLoadStatus(load.fault, load.rows_delivered, result);
  load.report.rows = static_cast<uint32_t>(load.rows_delivered > 0 ? load.rows_delivered : 0);
  RecordLoadReport(load.report);
  return result;
}
