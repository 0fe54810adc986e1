// SPDX-License-Identifier: MIT
// The loaders: a page's coded data, one continuous stream (a strip) or a grid
// of separately coded tiles, into batches of RunRows handed to the caller's Host.
// Typed requests in, an outcome out: checking and converting the module's
// records, the page's palette, resolutions and view perspective, the row
// flags and the event polls are the caller's (module/), reached through the
// host's calls at the points the loaders define.
#ifndef FAXCODEC_DECODE_LOADER_H
#define FAXCODEC_DECODE_LOADER_H

#include <cstdint>

#include "decode/fax_decoder.h"

namespace fax {

// The caller's side of a load, a Host: any type with
//   void BeginPage();   the page is about to be decoded: its attributes go on
//                       the target now (called once, before the row buffer
//                       is taken)
//   void Poll();        a batch (a strip) or a tile row (tiles) has been
//                       decoded: time to let the host handle its events
//   int32_t Deliver(const uint16_t* rows, int32_t first_row, int32_t count);
//                       `count` consecutive RunRows, page rows first_row on;
//                       FAX_OK to go on, anything else ends the load with it
// The loaders are templates over it (decode/strip_loader.h,
// decode/tile_loader.h), so the host's calls are direct and inlined.
struct LoadOutcome {
  int32_t result = FAX_OK;
  DecodeFault fault = DecodeFault::kNone;  // kNone: every requested row was decoded
  int32_t rows_delivered = 0;
  DecodeReport report;                     // what the decode met (rows: rows_delivered)
};

// One stream at byte `seek_to` of `file` (sought once the row buffer is
// held), `rows` rows of `width` (1..kMaxLoadWidth) pixels.
struct StripRequest {
  int32_t file = -1;
  int32_t seek_to = 0;
  int16_t format = FAX_G4;  // normalised: FAX_G3_1D, FAX_G3_2D or FAX_G4
  uint16_t width = 0;
  bool reverse = false;     // least-significant-bit first
  int32_t rows = 0;         // 0 or less decodes nothing
  StreamOptions options;    // stream form and damage handling (the coding is `format`)
  uint64_t byte_count = UINT64_MAX;  // the data's length where it is known: no read goes past it
};


// A page of page_width x page_height pixels stored as tiles of tile_width x
// tile_height, each a stream of its own at data_offset + offsets[i] (tile
// rows top to bottom, tiles left to right). Widths are 1..kMaxLoadWidth,
// tile_height at least 1.
struct TileRequest {
  int32_t file = -1;
  int32_t data_offset = 0;
  const uint32_t* offsets = nullptr;
  int16_t format = FAX_G4;  // normalised
  bool reverse = false;
  int32_t page_width = 0;
  int64_t page_height = 0;
  int32_t tile_width = 0;
  int64_t tile_height = 0;
  int32_t target_bytes_per_line = 0;  // the caller's bitmap: the kernel's scratch line is sized from it
  StreamOptions options;              // stream form and damage handling of every tile
  const uint32_t* byte_counts = nullptr;  // each tile's length, as offsets, where known: no read goes past it
  bool run_store = false;  // the band's RunRows merged from a run store, one decoder's buffers for every
                           // tile (decode/tile_loader.h); otherwise the band bitmap and a decoder per tile
};


}  // namespace fax

#endif  // FAXCODEC_DECODE_LOADER_H
