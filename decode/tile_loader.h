// SPDX-License-Identifier: MIT
// LoadTiles: a page stored as a grid of separately coded tiles, each a
// complete CCITT stream of its own at its own file offset.
//
// Tiles of one tile row are decoded left to right, one FaxDecoder at a time.
// A page one tile wide goes straight from the decoder to the row callback, as
// a strip does. A wider page is assembled in a band bitmap (the page width by
// one tile height) obtained from the kernel: every decoded RunRow is painted
// into its segment of the band with KernelPutRunRow, and once the tile row is
// complete the band is read back as RunRows with KernelGetRunRows and handed
// to the host in chunks.
//
// Resources, in the order they are obtained: the band's memory and the line
// buffer (only with more than one tile across), then (after the host's
// begin_page, which attaches the page's palette) the RowBuffer, then per tile the
// decoder's two lists and input buffer. Each lives in a holder, so every exit
// releases exactly what was obtained.
#ifndef FAXCODEC_DECODE_TILE_LOADER_H
#define FAXCODEC_DECODE_TILE_LOADER_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "core/change_list.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode/loader.h"
#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_holders.h"
#include "faxcodec/kernel_services.h"

namespace fax {
namespace tile_loading {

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

template <typename Host>
struct TileLoad {
  const TileRequest& request;
  Host& host;

  int32_t rows_delivered = 0;
  DecodeFault fault = DecodeFault::kNone;
  DecodeReport report{};  // the tiles' damage, in page rows; rows and end marker set at the end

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

template <typename Host>
int32_t TileLoad<Host>::Run() {
  const int32_t page_width = request.page_width;
  const int64_t page_height = request.page_height > 0 ? request.page_height : 0;
  const int32_t tile_width = request.tile_width;
  const int64_t tile_height = request.tile_height;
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
    const int32_t line_bytes = std::max(request.target_bytes_per_line, band.get()->bytes_per_line);
    if (!line.Allocate(static_cast<uint32_t>(std::max(line_bytes, 1)))) return FAX_ERR_NO_MEMORY;
  }

  host.BeginPage();

  KernelBuffer<uint16_t> row_buffer;
  if (!row_buffer.Allocate(kRowBufferBytes)) return FAX_ERR_NO_MEMORY;
  const int format = request.format;
  const RowDecoder decode_rows = ChooseRowDecoder(format);
  const bool reverse = request.reverse;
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
      const int64_t at = static_cast<int64_t>(request.data_offset) + request.offsets[tile_index++];
      if (at < 0 || at > INT32_MAX || KernelFileSeek(request.file, static_cast<int32_t>(at), 0) < 0) {
        tile_fault = DecodeFault::kDataEnd;
      } else {
        FaxDecoder decoder;  // its buffers go when the tile is done
        if (FaxDecoderInit(decoder, format, static_cast<uint16_t>(tile_width), reverse, request.file) != 0)
          return FAX_ERR_NO_MEMORY;
        ApplyStreamOptions(decoder, request.options);
        bool stalled = false;
        while (decoded < rows_here && tile_fault == DecodeFault::kNone && !stalled) {
          // A row decoder counts its rows in 16 bits.
          const auto wanted = static_cast<uint16_t>(
              std::min<int32_t>(rows_here - decoded, std::numeric_limits<uint16_t>::max()));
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
            result = host.Deliver(rows_room.data(), rows_delivered, got);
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

    host.Poll();

    if (assemble) {
      const int32_t band_rows =
          std::min({static_cast<int32_t>(page_height) - rows_delivered, rows_here, band_complete});
      const int32_t chunk = BandChunkRows(page_width);
      for (int32_t b = 0; b < band_rows; b += chunk) {
        const int32_t count = std::min(band_rows - b, chunk);
        KernelGetRunRows(band.get(), line.data(), row_buffer.data(), b, count);
        result = host.Deliver(row_buffer.data(), rows_delivered, count);
        rows_delivered += count;
        if (result != FAX_OK) return result;
      }
      if (band_faulted) return result;
    }
  }
  return result;
}

}  // namespace tile_loading

template <typename Host>
LoadOutcome LoadTiles(const TileRequest& request, Host& host) {
  tile_loading::TileLoad<Host> load{request, host, 0, DecodeFault::kNone, {}};
  LoadOutcome out;
  out.result = load.Run();
  out.fault = load.fault;
  out.rows_delivered = load.rows_delivered;
  out.report = load.report;
  out.report.rows = static_cast<uint32_t>(load.rows_delivered > 0 ? load.rows_delivered : 0);
  return out;
}

}  // namespace fax

#endif  // FAXCODEC_DECODE_TILE_LOADER_H
