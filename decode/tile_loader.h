// SPDX-License-Identifier: MIT
// LoadTiles: a page stored as a grid of separately coded tiles, each a
// complete CCITT stream of its own at its own file offset.
//
// Tiles of one tile row are decoded left to right, each by a decoder of its
// own whose buffers go back once the tile is done. A page one tile wide goes
// straight from the decoder to the row callback, as a strip does. On a wider
// page each decoded RunRow is painted into its segment of a band bitmap (the
// page width by one tile height) obtained from the kernel, with
// KernelPutRunRow; once the tile row is complete the band is read back as
// RunRows with KernelGetRunRows, a chunk at a time, and each chunk is handed
// to the host.
//
// With the run store (TileRequest::run_store, the module's
// FAX_LOAD_TILE_RUN_STORE) one decoder, restarted for each tile with its
// buffers kept, serves every tile, and on a wider page the decoder writes
// each tile's RunRows into a run store, tile after tile; once the tile row is
// complete, each page row is merged from its tiles' runs (RowMerger). A band
// whose rows outgrow the store goes through the band bitmap after all: its
// RunRows, those stored before too, are painted into their segments and the
// band is read back. Either way the host sees the same rows in the same
// chunks; only the kernel calls and the memory differ.
//
// Resources, in the order they are obtained: the band's memory and the line
// buffer (only with more than one tile across), the run store and its tile
// records (the same, with the run store), then (after the host's begin_page,
// which attaches the page's palette) the RowBuffer, then with each tile (with
// the run store, the first) the decoder's two lists and input buffer. Each
// lives in a holder, so every exit releases exactly what was obtained.
#ifndef FAXCODEC_DECODE_TILE_LOADER_H
#define FAXCODEC_DECODE_TILE_LOADER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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

// Rows of the band handed over per delivery. A band row of width w that
// changes colour at every pixel (and starts black) has w + 1 runs, so its
// RunRow takes w + 3 words; a chunk of 32768 / (w + 3) such rows always fits
// the RowBuffer's 32768 words. At the common 1728 pixels this is 18 rows.
constexpr int32_t BandChunkRows(int32_t width) {
  const int32_t rows = static_cast<int32_t>(kRowBufferWords) / (width + 3);
  return rows > 0 ? rows : 1;
}
static_assert(BandChunkRows(1728) == 18);
static_assert(BandChunkRows(kMaxLoadWidth) == 1);
static_assert(BandChunkRows(kMaxLoadWidth) * (kMaxLoadWidth + 3) <= static_cast<int32_t>(kRowBufferWords));
static_assert(BandChunkRows(1) * (1 + 3) <= static_cast<int32_t>(kRowBufferWords));

// With the run store, the band's RunRows are kept as the decoder writes
// them, tile after tile, in one store of at most this many words (1 MiB): a
// page 1728 pixels wide in 256 x 256 tiles fits whatever its rows hold. A
// band whose rows do not fit goes through the band bitmap instead.
inline constexpr uint64_t kMaxBandStoreWords = uint64_t{1} << 19;

// Words the store needs for every band of the page at worst: each tile row
// tile_width + 3 words, and one RowBuffer of room for the decoder's last call
// (it is only ever called with at least that much room, so it behaves as it
// does on the RowBuffer itself).
constexpr uint64_t BandStoreWords(int64_t band_height, int32_t tiles_across, int32_t tile_width) {
  const uint64_t worst = static_cast<uint64_t>(band_height) * static_cast<uint64_t>(tiles_across) *
                             (static_cast<uint64_t>(tile_width) + 3) +
                         kRowBufferWords;
  return worst < kMaxBandStoreWords ? worst : kMaxBandStoreWords;
}
static_assert(BandStoreWords(256, 7, 256) < kMaxBandStoreWords);

// One tile of the band being assembled, as kept in the store.
struct StoredTile {
  uint32_t at = 0;               // store word of its first RunRow
  uint32_t rows = 0;             // RunRows stored
  uint32_t segment = 0;          // its columns of the page (the page's edge may cut the last)
  const uint16_t* next = nullptr; // while delivering: its RunRow of the next band row
};

// Builds one page row's RunRow from the RunRows of its tiles, left to right,
// as painting each into its segment of a bitmap row and finding the row's
// changes again would: every tile's runs are cut at its segment's width and
// a tile whose runs end short of it is white to its end; runs of one colour
// that meet (across a tile edge, or around a run of 0) are one run.
class RowMerger {
 public:
  explicit RowMerger(uint16_t* run_row) : row_(run_row), runs_(run_row + kRunRowHeaderWords) {
    // A white run of 0 to start from: a row that starts black keeps it, as
    // the scan gives it.
    runs_[0] = 0;
  }

  void AddSegment(const uint16_t* tile_row, uint32_t segment) {
    const uint32_t count = RunCount(tile_row);
    const uint16_t* runs = Runs(tile_row);
    if (count <= 1) {
      // A white row (its one run cut at the segment, or filled to it).
      Add(segment, 0);
      return;
    }
    // The common row: runs after the first all positive and adding up to the
    // segment exactly (every tile but a last one cut by the page's edge, as
    // the decoder writes well-formed rows). Only its first two runs can meet
    // the runs before; the rest are copied as they are.
    uint32_t sum = runs[0];
    uint32_t zero = 0;
    for (uint32_t i = 1; i < count; ++i) {
      sum += runs[i];
      zero |= runs[i] == 0;
    }
    if (sum == segment && zero == 0) {
      Add(runs[0], 0);
      Add(runs[1], 1);
      std::memcpy(runs_ + n_, runs + 2, (count - 2) * sizeof(uint16_t));
      n_ += count - 2;
      return;
    }
    // Any other row, run by run: cut at the segment, white to its end.
    uint32_t left = segment;
    uint32_t colour = 0;  // 0 white, 1 black
    for (uint32_t i = 0; i < count && left != 0; ++i, colour ^= 1) {
      const uint32_t length = runs[i] < left ? runs[i] : left;
      left -= length;
      Add(length, colour);
    }
    Add(left, 0);
  }

  // Sets the run count; returns the RunRow's words.
  uint32_t Finish() {
    SetRunCount(row_, n_);
    return n_ + static_cast<uint32_t>(kRunRowHeaderWords);
  }

 private:
  // The run written next is white when n_ is even; one of the colour of the
  // last run lengthens it.
  void Add(uint32_t length, uint32_t colour) {
    if (length == 0) return;
    if ((n_ & 1u) == colour)
      runs_[n_++] = static_cast<uint16_t>(length);
    else
      runs_[n_ - 1] = static_cast<uint16_t>(runs_[n_ - 1] + length);
  }

  uint16_t* row_;
  uint16_t* runs_;
  uint32_t n_ = 1;
};

// Paints the RunRows stored for tiles 0 to `last` of the band into the band
// bitmap, as each would have been painted when it was decoded.
inline void PaintStoredRows(KernelOwnedBitmap& band, KernelBuffer<uint8_t>& line, const KernelBuffer<uint16_t>& store,
                            const KernelBuffer<StoredTile>& stored, int32_t last, int32_t tile_width) {
  for (int32_t c = 0; c <= last; ++c) {
    const StoredTile& tile = stored.data()[c];
    const uint16_t* run_row = store.data() + tile.at;
    for (uint32_t row = 0; row < tile.rows; ++row, run_row = NextRunRow(run_row))
      KernelPutRunRow(band.get(), line.data(), run_row, static_cast<int32_t>(row), c * tile_width,
                      static_cast<int32_t>(tile.segment));
  }
}

// The next `count` rows of a stored band, each merged from its tiles, as
// consecutive RunRows at `out` (count * (page_width + 3) words at most).
inline void MergeStoredRows(KernelBuffer<StoredTile>& stored, int32_t tiles_across, uint16_t* out, int32_t count) {
  StoredTile* const tiles = stored.data();
  for (int32_t k = 0; k < count; ++k) {
    RowMerger row(out);
    for (int32_t c = 0; c < tiles_across; ++c) {
      row.AddSegment(tiles[c].next, tiles[c].segment);
      tiles[c].next = NextRunRow(tiles[c].next);
    }
    out += row.Finish();
  }
}

// The page's grid: its size, its tiles' size and how many there are.
struct TileGrid {
  int32_t page_width = 0;
  int64_t page_height = 0;  // 0 or more
  int32_t tile_width = 0;
  int64_t tile_height = 0;
  int64_t tiles_down = 0;
  int32_t tiles_across = 0;
  int64_t band_height = 0;  // the tile height, but never more rows than the page has (at least 1)

  explicit TileGrid(const TileRequest& r)
      : page_width(r.page_width),
        page_height(r.page_height > 0 ? r.page_height : 0),
        tile_width(r.tile_width),
        tile_height(r.tile_height),
        tiles_down((page_height + tile_height - 1) / tile_height),
        tiles_across((page_width + tile_width - 1) / tile_width),
        band_height(std::min(tile_height, std::max<int64_t>(page_height, 1))) {}

  bool Assembled() const { return tiles_across > 1; }
  // Rows of tile row i; columns of tile column c (the page's edge cuts the last).
  int32_t RowsOf(int64_t i) const { return static_cast<int32_t>(std::min(page_height - i * tile_height, tile_height)); }
  int32_t SegmentOf(int32_t c) const { return std::min(page_width - c * tile_width, tile_width); }
};

// The band of a page more than one tile wide, as it is assembled: the band
// bitmap and the kernel's scratch line and, with the run store, the store
// and its tile records. One tile row at a time: Begin, then for each tile
// Room and Take after every decoder call, then Deliver.
class Band {
 public:
  Band(const TileGrid& grid, bool run_store)
      : grid_(grid), run_store_(run_store), bitmap_(grid.page_width, static_cast<int32_t>(grid.band_height)) {}

  // Obtains the band's memory, the line buffer and (with the run store) the
  // store: FAX_OK, KernelAllocBitmap's result, or FAX_ERR_NO_MEMORY.
  int32_t Obtain(int32_t target_bytes_per_line) {
    const int32_t allocated = bitmap_.Allocate();
    if (allocated != 1) return allocated;
    // The kernel's scratch line for the band: the target's bytes per line, as
    // the kernel expects, but never less than a band line.
    const int32_t line_bytes = std::max(target_bytes_per_line, bitmap_.get()->bytes_per_line);
    if (!line_.Allocate(static_cast<uint32_t>(std::max(line_bytes, 1)))) return FAX_ERR_NO_MEMORY;
    if (!run_store_) return FAX_OK;
    if (!store_.Allocate(BandStoreWords(grid_.band_height, grid_.tiles_across, grid_.tile_width) * sizeof(uint16_t)))
      return FAX_ERR_NO_MEMORY;
    if (!stored_.Allocate(static_cast<std::size_t>(grid_.tiles_across) * sizeof(StoredTile))) return FAX_ERR_NO_MEMORY;
    return FAX_OK;
  }

  // A new tile row: with the run store, its RunRows go to the store while
  // they fit.
  void Begin() {
    storing_ = run_store_;
    store_used_ = 0;
  }

  void BeginTile(int32_t c) {
    if (run_store_)
      stored_.data()[c] = StoredTile{static_cast<uint32_t>(store_used_), 0,
                                     static_cast<uint32_t>(grid_.SegmentOf(c)), nullptr};
  }

  // Where the decoder writes tile c's next RunRows: the store, with at least
  // a RowBuffer's room (the decoder stops a call at a RowBuffer's words
  // whatever the room, so it decodes exactly as into the RowBuffer), or the
  // RowBuffer. From the first call the store has no such room for, every row
  // of the band (those stored so far too) is painted into the band bitmap.
  std::span<uint16_t> Room(int32_t c, std::span<uint16_t> row_buffer) {
    if (storing_ && store_.size() - store_used_ < kRowBufferWords) {
      PaintStoredRows(bitmap_, line_, store_, stored_, c, grid_.tile_width);
      storing_ = false;
    }
    return storing_ ? store_.span().subspan(store_used_) : row_buffer;
  }

  // Takes the `got` RunRows the decoder wrote at the start of `into` as tile
  // c's rows `decoded` on, and counts them into `decoded`. False when one
  // does not lie inside `into` (the decoder keeps its RunRows inside the
  // room it was given; checked all the same before anything reads one).
  bool Take(int32_t c, std::span<const uint16_t> into, uint16_t got, int32_t& decoded) {
    const uint16_t* run_row = into.data();
    const uint16_t* const into_end = into.data() + into.size();
    bool inside = true;
    for (uint16_t k = 0; k < got; ++k) {
      if (into_end - run_row < static_cast<std::ptrdiff_t>(kRunRowHeaderWords) ||
          static_cast<std::size_t>(into_end - run_row) - kRunRowHeaderWords < RunCount(run_row)) {
        inside = false;
        break;
      }
      if (!storing_)
        KernelPutRunRow(bitmap_.get(), line_.data(), run_row, decoded, c * grid_.tile_width, grid_.SegmentOf(c));
      run_row = NextRunRow(run_row);
      ++decoded;
    }
    if (storing_) {
      store_used_ = static_cast<std::size_t>(run_row - store_.data());
      stored_.data()[c].rows = static_cast<uint32_t>(decoded);
    }
    return inside;
  }

  // Hands the band's first `rows` rows to the host as page rows
  // rows_delivered on, in chunks that fit the RowBuffer; counts them into
  // rows_delivered. Returns the last host result (FAX_OK when there was none).
  template <typename Host>
  int32_t Deliver(Host& host, uint16_t* row_buffer, int32_t rows, int32_t& rows_delivered) {
    const int32_t chunk = BandChunkRows(grid_.page_width);
    for (int32_t c = 0; c < grid_.tiles_across && storing_; ++c)
      stored_.data()[c].next = store_.data() + stored_.data()[c].at;
    for (int32_t b = 0; b < rows; b += chunk) {
      const int32_t count = std::min(rows - b, chunk);
      if (storing_)
        MergeStoredRows(stored_, grid_.tiles_across, row_buffer, count);
      else
        KernelGetRunRows(bitmap_.get(), line_.data(), row_buffer, b, count);
      const int32_t result = host.Deliver(row_buffer, rows_delivered, count);
      rows_delivered += count;
      if (result != FAX_OK) return result;
    }
    return FAX_OK;
  }

 private:
  const TileGrid& grid_;
  bool run_store_;
  KernelOwnedBitmap bitmap_;
  KernelBuffer<uint8_t> line_;
  KernelBuffer<uint16_t> store_;
  KernelBuffer<StoredTile> stored_;
  bool storing_ = false;
  std::size_t store_used_ = 0;
};

// How one tile's decode ended.
struct TileEnd {
  int32_t decoded = 0;                     // rows decoded (one tile across: delivered too)
  DecodeFault fault = DecodeFault::kNone;  // what ended it before its rows
  bool stalled = false;                    // it ended without a fault and without its rows
  int32_t result = FAX_OK;                 // other than FAX_OK: the load ends with it now
};

template <typename Host>
struct TileLoad {
  const TileRequest& request;
  Host& host;

  int32_t rows_delivered = 0;
  DecodeFault fault = DecodeFault::kNone;
  DecodeReport report{};  // the tiles' damage, in page rows; rows and end marker set at the end

  int32_t Run();

 private:
  // Decodes tile c of tile row i (the stream at offsets[tile_index]) with
  // `decoder`, fresh or restarted: its rows into `band`, or with one tile
  // across, to the host.
  TileEnd DecodeTile(FaxDecoder& decoder, const TileGrid& grid, int64_t i, uint64_t tile_index, Band* band,
                     std::span<uint16_t> row_buffer);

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
TileEnd TileLoad<Host>::DecodeTile(FaxDecoder& decoder, const TileGrid& grid, int64_t i, uint64_t tile_index,
                                   Band* band, std::span<uint16_t> row_buffer) {
  TileEnd end;
  const int32_t rows_here = grid.RowsOf(i);
  // An offset the 32-bit seek cannot reach, or a seek the kernel refuses,
  // ends the load: decoding from wherever the file stands would take other
  // data for the tile. (Only a negative seek result means failure; what a
  // successful seek returns is the kernel's business.) An offset past the
  // end of the file reads no data, which the decoder reports in its own way.
  const int64_t at = static_cast<int64_t>(request.data_offset) + request.offsets[tile_index];
  if (at < 0 || at > INT32_MAX || KernelFileSeek(request.file, static_cast<int32_t>(at), 0) < 0) {
    end.result = FAX_ERR_SEEK;
    return end;
  }
  if (request.run_store) RestartDecoder(decoder);
  const uint64_t length = request.byte_counts ? request.byte_counts[tile_index] : UINT64_MAX;
  if (FaxDecoderInit(decoder, request.format, static_cast<uint16_t>(grid.tile_width), request.reverse,
                     ByteSource::File(request.file, length)) != 0) {
    end.result = FAX_ERR_NO_MEMORY;
    return end;
  }
  ApplyStreamOptions(decoder, request.options);
  const RowDecoder decode_rows = ChooseRowDecoder(request.format);
  const int32_t c = static_cast<int32_t>(tile_index % static_cast<uint64_t>(grid.tiles_across));
  if (band) band->BeginTile(c);
  while (end.decoded < rows_here && end.fault == DecodeFault::kNone && !end.stalled) {
    // A row decoder counts its rows in 16 bits.
    const auto wanted =
        static_cast<uint16_t>(std::min<int32_t>(rows_here - end.decoded, std::numeric_limits<uint16_t>::max()));
    const std::span<uint16_t> into = band ? band->Room(c, row_buffer) : row_buffer;
    const uint16_t got = std::min(decode_rows(decoder, into, wanted), wanted);
    if (band) {
      if (!band->Take(c, into, got, end.decoded)) {
        end.fault = DecodeFault::kRowBufferFull;
        break;
      }
    } else {
      const int32_t result = host.Deliver(row_buffer.data(), rows_delivered, got);
      rows_delivered += got;
      end.decoded += got;
      if (result != FAX_OK) {
        end.result = result;
        return end;
      }
    }
    if (decoder.ended) end.fault = decoder.fault;
    end.stalled = got == 0 && end.fault == DecodeFault::kNone;  // no progress: end rather than spin
  }
  MergeReport(FinishReport(decoder, static_cast<uint32_t>(end.decoded)), i * grid.tile_height);
  return end;
}

template <typename Host>
int32_t TileLoad<Host>::Run() {
  const TileGrid grid(request);
  std::optional<Band> band;
  if (grid.Assembled()) {
    band.emplace(grid, request.run_store);
    const int32_t obtained = band->Obtain(request.target_bytes_per_line);
    if (obtained != FAX_OK) return obtained;
  }

  host.BeginPage();

  KernelBuffer<uint16_t> row_buffer;
  if (!row_buffer.Allocate(kRowBufferBytes)) return FAX_ERR_NO_MEMORY;
  // With the run store, one decoder for every tile: restarted for each, its
  // buffers kept. Otherwise each tile's decoder is its own.
  FaxDecoder kept;

  int32_t result = FAX_OK;
  uint64_t tile_index = 0;
  for (int64_t i = 0; i < grid.tiles_down; ++i) {
    // Rows of this band that every tile across has decoded. A tile that
    // fails keeps the rows before its fault; the tiles right of it are still
    // decoded (each is a stream of its own), and the band is delivered up to
    // the first row some tile could not give. The page ends after it.
    int32_t band_complete = grid.RowsOf(i);
    bool band_faulted = false;
    if (band) band->Begin();
    for (int32_t c = 0; c < grid.tiles_across; ++c) {
      FaxDecoder own;
      const TileEnd end = DecodeTile(request.run_store ? kept : own, grid, i, tile_index++,
                                     band ? &*band : nullptr, row_buffer.span());
      if (end.result != FAX_OK) return end.result;
      if (end.fault != DecodeFault::kNone && fault == DecodeFault::kNone) fault = end.fault;
      if (end.fault != DecodeFault::kNone || end.stalled) {
        if (!band) return result;
        band_faulted = true;
      }
      band_complete = std::min(band_complete, end.decoded);
    }

    host.Poll();

    if (band) {
      const int32_t rows = std::min(static_cast<int32_t>(grid.page_height) - rows_delivered, band_complete);
      result = band->Deliver(host, row_buffer.data(), rows, rows_delivered);
      if (result != FAX_OK || band_faulted) return result;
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
