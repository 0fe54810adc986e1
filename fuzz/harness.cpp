// SPDX-License-Identifier: MIT
#include "fuzz/harness.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "core/format.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/faxcodec.h"
#include "faxcodec/rows.h"
#include "faxkernel/kernel.h"
#include "fuzz/harness_support.h"
#include "fuzz/strict_decoder.h"

namespace faxfuzz {
namespace {

// fltLoad asks a probe for the stream's parameters; the harness hands it the
// parameters it chose through this.
thread_local FaxLoadInfo probe_info;

int32_t Probe(int32_t /*file*/, FaxLoadInfo* info) {
  *info = probe_info;
  return 1;
}

class Problems {
 public:
  void Add(const std::string& what) {
    if (first_.empty()) first_ = what;
  }
  const std::string& first() const { return first_; }

 private:
  std::string first_;
};

std::string Tag(const char* where, const std::string& what) { return std::string(where) + ": " + what; }

// Junk in front of the data, so a loader that ignores the data offset sees
// bytes that are not the stream.
void AppendJunk(std::vector<uint8_t>& out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>((i * 37u) ^ 0x5Cu));
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
  fax::ReverseBits(std::span<uint8_t>(bytes));
  return bytes;
}

struct LoadResult {
  int32_t result = 0;
  int32_t have_status = 0;
  FaxLoadStatus status{};
  int64_t allocations = 0;
  std::string leaks;
};

// What every load must satisfy, whatever the stream: the result is one the
// interface documents for the situation, the load status agrees with what the
// callback saw, and nothing stays live.
void CheckLoad(const char* where, const LoadResult& r, const RowCheck& check, int32_t rows_wanted,
               int32_t fail_alloc, bool bad_geometry, Problems& problems) {
  if (!check.problem.empty()) problems.Add(Tag(where, check.problem));
  const bool alloc_failed = fail_alloc > 0 && r.allocations >= fail_alloc;
  if (alloc_failed) {
    if (r.result != FAX_ERR_NO_MEMORY) problems.Add(Tag(where, Describe("result after a failed allocation", r.result, FAX_ERR_NO_MEMORY)));
  } else if (r.result == FAX_ERR_NO_MEMORY) {
    problems.Add(Tag(where, "no memory reported but every allocation succeeded"));
  } else if (r.result == FAX_ERR_WIDTH) {
    if (!bad_geometry) problems.Add(Tag(where, "width error for a width in range"));
  } else if (check.stopped) {
    if (r.result != check.stop_value) problems.Add(Tag(where, Describe("result after the callback stopped", r.result, check.stop_value)));
  } else if (r.result != FAX_OK) {
    problems.Add(Tag(where, Describe("result", r.result, FAX_OK)));
  }
  if (bad_geometry && check.rows > 0 && r.result == FAX_ERR_WIDTH)
    problems.Add(Tag(where, "rows delivered, then a width error"));
  const int32_t most = rows_wanted > 0 ? rows_wanted : 0;
  if (check.rows > most) problems.Add(Tag(where, Describe("rows delivered beyond the rows asked for", check.rows, most)));
  if (r.have_status != 1) {
    problems.Add(Tag(where, "no load status recorded"));
  } else {
    if (r.status.rows != check.rows) problems.Add(Tag(where, Describe("load status rows", r.status.rows, check.rows)));
    if (r.status.result != r.result) problems.Add(Tag(where, Describe("load status result", r.status.result, r.result)));
    if (r.result == FAX_OK && !check.stopped && check.rows < most && r.status.fault == FAX_FAULT_NONE)
      problems.Add(Tag(where, "the load ended early and reports no fault"));
    if (r.result == FAX_OK && r.status.fault == FAX_FAULT_NONE && check.rows != most)
      problems.Add(Tag(where, Describe("rows of a fault-free load", check.rows, most)));
  }
  if (!r.leaks.empty()) problems.Add(Tag(where, "left live: " + r.leaks));
}

Outcome Finish(const LoadResult& r, const RowCheck& check, const Problems& problems) {
  Outcome out;
  out.result = r.result;
  out.fault = r.have_status ? r.status.fault : -1;
  out.rows = check.rows;
  out.problem = problems.first();
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Strip loader

// Rows the pixel check decodes at most (its buffer holds them all).
constexpr int32_t kMaxPixelCheckRows = 2048;

// Paints RunRows (the run count in one word, then the runs, as RowCheck
// keeps them) into packed rows, one pixel at a time: the reference the pixel
// path is held to.
std::vector<uint8_t> PaintRunRows(const std::vector<uint16_t>& runs, uint32_t width, int32_t rows) {
  const std::size_t row_bytes = (width + 7) / 8;
  std::vector<uint8_t> out(row_bytes * static_cast<std::size_t>(rows), 0);
  std::size_t at = 0;
  for (int32_t y = 0; y < rows && at < runs.size(); ++y) {
    const uint32_t n = runs[at++];
    uint32_t x = 0;
    for (uint32_t i = 0; i < n && at < runs.size(); ++i, ++at) {
      const uint32_t end = std::min<uint32_t>(x + runs[at], width);
      if (i % 2 == 1)
        for (uint32_t c = x; c < end; ++c) out[y * row_bytes + c / 8] |= static_cast<uint8_t>(0x80u >> (c % 8));
      x = end;
    }
  }
  return out;
}

// Decodes `file` from the info's data offset with DecodePixelRows under the
// options the loader takes from the info's flags, and compares the pixels,
// the rows and the fault with what the loader delivered (`runs`, the first
// `rows` rows of them). Returns what differs, or nothing.
std::string CheckPixelRows(int32_t format_code, const FaxLoadInfo& info, const std::vector<uint8_t>& file,
                           int32_t rows, const std::vector<uint16_t>& runs) {
  const int format = fax::IsGroup3(format_code) ? format_code : FAX_G4;
  const uint16_t width = static_cast<uint16_t>(info.width);
  const std::size_t row_bytes = (width + 7) / 8u;
  const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(info.data_offset), file.size());
  const std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(from), file.end());
  // Up to `wanted` rows `stride` bytes apart at `to`, packed or as bytes (2
  // white, 3 black); false when the decoder cannot be set up.
  const auto decode = [&](uint8_t* to, std::size_t stride, bool as_bytes, uint32_t wanted, uint32_t& got,
                          fax::DecodeFault& fault) {
    const LedgerMark mark;
    fax::FaxDecoder d;
    if (fax::FaxDecoderInit(d, format, width, (info.flags & FAX_LOAD_LSB_FIRST) != 0,
                            fax::ByteSource::Memory(bytes)) != 0)
      return false;
    fax::ApplyStreamOptions(d, fax::LoadOptionsFromFlags(format, info.flags));
    d.strict = (info.flags & FAX_LOAD_STRICT) != 0;
    fax::SetPageRows(d, rows > 0 ? static_cast<uint64_t>(rows) : 0);
    fax::RunPainter painter(width);
    fax::PixelRows out{to, stride, painter, as_bytes, 2, 3};
    got = fax::DecodePixelRows(d, out, wanted);
    fault = d.ended ? d.fault : fax::DecodeFault::kNone;
    return true;
  };
  std::vector<uint8_t> pixels(row_bytes * static_cast<std::size_t>(rows), 0);
  uint32_t got = 0;
  fax::DecodeFault fault = fax::DecodeFault::kNone;
  if (!decode(pixels.data(), row_bytes, false, static_cast<uint32_t>(rows), got, fault))
    return "pixel check: FaxDecoderInit failed";
  // The same rows as one byte a pixel, each row followed by a byte that must
  // keep its canary value; as many rows as 1 MB holds.
  const uint32_t byte_rows_wanted =
      std::min<uint32_t>(static_cast<uint32_t>(rows), static_cast<uint32_t>((std::size_t{1} << 20) / (width + 1u)));
  std::vector<uint8_t> byte_rows((std::size_t{width} + 1) * byte_rows_wanted, 0xA5);
  uint32_t byte_got = 0;
  fax::DecodeFault byte_fault = fax::DecodeFault::kNone;
  if (!decode(byte_rows.data(), std::size_t{width} + 1, true, byte_rows_wanted, byte_got, byte_fault))
    return "pixel check: FaxDecoderInit failed";
  if (byte_got != std::min(got, byte_rows_wanted))
    return "pixel rows as bytes: " + std::to_string(byte_got) + " rows, packed " + std::to_string(got);
  // Eight pixels at a time: each packed byte's eight bytes.
  static const std::array<std::array<uint8_t, 8>, 256> kAsBytes = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
      for (unsigned k = 0; k < 8; ++k) t[b][k] = ((b >> (7 - k)) & 1) ? 3 : 2;
    return t;
  }();
  for (uint32_t y = 0; y < byte_got; ++y) {
    const uint8_t* row = byte_rows.data() + (std::size_t{width} + 1) * y;
    const uint8_t* packed = pixels.data() + y * row_bytes;
    const uint32_t whole = width / 8u;
    for (uint32_t i = 0; i < whole; ++i)
      if (std::memcmp(row + 8 * i, kAsBytes[packed[i]].data(), 8) != 0)
        return "pixel rows as bytes differ from the packed rows at row " + std::to_string(y);
    for (uint32_t x = whole * 8; x < width; ++x)
      if (row[x] != kAsBytes[packed[whole]][x % 8])
        return "pixel rows as bytes differ from the packed rows at row " + std::to_string(y);
    if (row[width] != 0xA5) return "pixel rows as bytes wrote past row " + std::to_string(y);
  }
  // The loader's rows up to `rows`.
  int32_t loaded = 0;
  for (std::size_t at = 0; at < runs.size() && loaded < rows; ++loaded) at += 1 + std::size_t{runs[at]};
  if (static_cast<int32_t>(got) != loaded)
    return "pixel rows: " + std::to_string(got) + " rows, the loader " + std::to_string(loaded);
  pixels.resize(row_bytes * got);
  if (PaintRunRows(runs, width, loaded) != pixels) return "pixel rows differ from the loader's";
  if (loaded < rows && fault == fax::DecodeFault::kNone) return "pixel rows end early without a fault";
  return {};
}

Outcome RunStripLoad(int32_t format, const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint16_t width = in.U16();
  const int32_t rows = static_cast<int32_t>(in.U32());
  const uint32_t flags = in.U8();  // every bit, the ones the loader ignores included
  const uint32_t offset = in.U8();
  const uint8_t control = in.U8();
  const uint8_t faults = in.U8();
  const std::vector<uint8_t> body = in.Rest();
  const int32_t fail_alloc = faults & 0x0F;
  const int32_t fail_read = faults >> 4;

  std::vector<uint8_t> file;
  AppendJunk(file, offset);
  for (uint32_t k = 0; k < kRepeats[control >> 5] && (k == 0 || file.size() + body.size() <= kMaxStripFileBytes); ++k)
    file.insert(file.end(), body.begin(), body.end());

  const FaxLoadInfo info{format, width, rows, 0, 204, 98, static_cast<int32_t>(offset), flags};
  const bool bad_width = width == 0 || width > FAX_MAX_LOAD_WIDTH;
  Problems problems;

  // Qo_LoadRawFax, with the faults the input asks for.
  RowCheck check;
  check.width = width;
  check.stop_batch = control & 0x0F;
  check.stop_value = (control & 0x10) ? 0 : 7;
  check.keep_runs = true;
  LoadResult first;
  FaxLoadReport classic_report{};
  {
    const LedgerMark mark;
    MemFile mf(file);
    FaxLoadProgress progress{};
    progress.total_rows = rows;
    KernelBitmap bitmap;
    KernelInitBitmap(&bitmap, width, 1, 1);
    KernelFailAllocation(fail_alloc);
    KernelFailRead(fail_read);
    first.result = Qo_LoadRawFax(nullptr, mf.fd(), &info, &progress, &bitmap, CheckingRowCallback, 1, &check);
    first.allocations = mark.AllocationsSince();
    ClearKernelFaults();
    first.have_status = Qo_GetLoadStatus(&first.status);
    Qo_GetLoadReport(&classic_report);
    // The loader attaches a palette to the bitmap and leaves it there.
    if (bitmap.palette) DeleteObject(bitmap.palette);
    first.leaks = mark.Leaks();
  }
  CheckLoad("Qo_LoadRawFax", first, check, rows, fail_alloc, bad_width, problems);

  // The same stream stored least-significant-bit first, loaded through
  // fltLoad, must give the same rows and the same ending.
  if (fail_alloc == 0 && fail_read == 0 && check.stop_batch == 0) {
    RowCheck check2;
    check2.width = width;
    check2.keep_runs = true;
    LoadResult second;
    {
      const LedgerMark mark;
      MemFile mf(Reversed(file));
      const std::string path = mf.path();
      FaxLoadProgress progress{};
      progress.total_rows = rows;
      KernelBitmap bitmap;
      KernelInitBitmap(&bitmap, width, 1, 1);
      probe_info = info;
      probe_info.flags ^= FAX_LOAD_LSB_FIRST;
      FltLoadParams params{};
      params.file_name = path.c_str();
      params.bitmap = &bitmap;
      params.row_callback = CheckingRowCallback;
      params.user_data = &check2;
      params.probe = Probe;
      params.progress = &progress;
      second.result = fltLoad(&params);
      second.have_status = Qo_GetLoadStatus(&second.status);
      if (bitmap.palette) DeleteObject(bitmap.palette);
      second.leaks = mark.Leaks();
    }
    CheckLoad("fltLoad, other fill order", second, check2, rows, 0, bad_width, problems);
    if (second.result != first.result) problems.Add(Describe("fill order changes the result", second.result, first.result));
    if (second.status.fault != first.status.fault)
      problems.Add(Describe("fill order changes the fault", second.status.fault, first.status.fault));
    if (check2.runs != check.runs) problems.Add("fill order changes the rows");
  }

  // The core's decode straight to pixels on the same bytes and options must
  // give the rows the loader delivered, painted, and end the same way (but
  // for a RowBuffer that ran full, which pixel rows have not).
  const int32_t pixel_rows = std::min<int32_t>(rows, kMaxPixelCheckRows);
  if (fail_alloc == 0 && fail_read == 0 && check.stop_batch == 0 && !bad_width && pixel_rows > 0 &&
      first.status.fault != FAX_FAULT_ROW_BUFFER_FULL) {
    const std::string problem = CheckPixelRows(format, info, file, pixel_rows, check.runs);
    if (!problem.empty()) problems.Add(problem);
  }

  // The same stream under our damage options (resync, and bits of the
  // header choosing white replacement rows, a bad-row limit, strict counting
  // and the end at the marker), which an 8-bit flags field never sets. The
  // load keeps every promise; the rows in front of the first damaged one are
  // the classic load's, as far as that went (they are undamaged, so both read
  // them alike); the report counts no more damaged rows than it met;
  // and the pixel path gives the same rows under the same options.
  if (fail_alloc == 0 && fail_read == 0 && check.stop_batch == 0 && !bad_width) {
    uint32_t damage_flags = FAX_LOAD_RESYNC | FAX_LOAD_MAX_BAD_ROWS(faults & 0x07);
    if (control & 0x01) damage_flags |= FAX_LOAD_BAD_ROWS_WHITE;
    if (control & 0x02) damage_flags |= FAX_LOAD_STRICT;
    if (control & 0x04) damage_flags |= FAX_LOAD_END_AT_MARKER;
    FaxLoadInfo damage_info = info;
    damage_info.flags = (flags & 0xFFu) | damage_flags;
    const std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(offset, file.size())),
                                     file.end());
    const StripLoad resync = LoadStripRows(format, width, rows, damage_info.flags, bytes);
    LoadResult third;
    third.result = resync.result;
    third.have_status = resync.have_status;
    third.status = resync.status;
    third.leaks = resync.leaks;
    CheckLoad("Qo_LoadRawFax under resync", third, resync.check, rows, 0, bad_width, problems);
    // Damaged rows met: those delivered, and at most one more, the row the
    // page ended in (damage stopped it, the data ended inside it, or an EOL
    // in it was followed by nothing but fill), which is not delivered.
    const int32_t most_damaged = resync.check.rows + 1;
    if (resync.report.damaged_rows > most_damaged)
      problems.Add(Describe("damaged rows reported under resync", resync.report.damaged_rows, most_damaged));
    // Rows in front of either load's first damaged row are undamaged in
    // both. (Past one, the loads may read the same bits differently.) So
    // are rows in front of a T.4 2-D row with no EOL before it, which the
    // strict reference decoder stops at: resync takes the bit there as the
    // tag of a row whose EOL was lost, the classic load the codes as the
    // next row's (or more of the last one's). Where the strict decoder stops
    // inside a row at something both loads take alike and without damage
    // (a pass to the right edge, a run of 0, uncompressed mode), it cannot
    // tell whether the next row has its EOL: the rows compared end with
    // that one.
    auto undamaged = [](const FaxLoadReport& r, int32_t rows) {
      return r.first_damaged_row < 0 ? rows : std::min(r.first_damaged_row, rows);
    };
    int32_t compare = std::min(undamaged(resync.report, resync.check.rows), undamaged(classic_report, check.rows));
    if (format == FAX_G3_2D && compare > 0) {
      const StrictRows strict = StrictDecode(format, width, static_cast<uint32_t>(compare), bytes,
                                             (flags & FAX_LOAD_LSB_FIRST) != 0);
      static constexpr std::string_view kTakenAlike[] = {
          "a pass code with no b2", "a run of 0 after the first", "a horizontal run of 0 after a0",
          "a horizontal second run of 0 inside the row", "an extension code"};
      if (strict.stop == "no EOL in front of the row") {
        compare = std::min(compare, strict.rows);
      } else if (std::find(std::begin(kTakenAlike), std::end(kTakenAlike), strict.stop) != std::end(kTakenAlike)) {
        compare = std::min(compare, strict.rows + 1);
      }
    }
    if (const int32_t row = FirstDifferentRow(FirstRows(resync.check.runs, compare), FirstRows(check.runs, compare));
        row >= 0)
      problems.Add("under resync, undamaged row " + std::to_string(row) + " differs from the classic load's");
    const int32_t resync_pixel_rows = std::min<int32_t>(rows, kMaxPixelCheckRows);
    if (resync_pixel_rows > 0 && resync.status.fault != FAX_FAULT_ROW_BUFFER_FULL) {
      const std::string problem = CheckPixelRows(format, damage_info, file, resync_pixel_rows, resync.check.runs);
      if (!problem.empty()) problems.Add("under resync: " + problem);
    }
  }
  return Finish(first, check, problems);
}

// ---------------------------------------------------------------------------
// Tile loader

Outcome RunTiledLoad(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint32_t tile_w = in.U16();
  const uint32_t tile_h = in.U16();
  const uint32_t page_w = in.U16();
  const uint32_t page_h = in.U16();
  static constexpr int32_t kFormats[4] = {FAX_G3_1D, FAX_G3_2D, FAX_G4, 0};
  const int32_t format = kFormats[in.U8() & 3];
  const uint32_t flags = in.U8();  // every bit, the ones the loader ignores included
  const uint8_t control = in.U8();
  const uint8_t faults = in.U8();
  const uint32_t offset_count = in.U8() % 33;
  const uint32_t data_offset = in.U8();
  in.U16();
  std::vector<uint32_t> chosen(offset_count);
  for (auto& o : chosen) o = in.U16();
  const std::vector<uint8_t> file = in.Rest();
  const int32_t fail_alloc = faults & 0x0F;
  const int32_t fail_read = faults >> 4;

  // One offset per tile, exactly as many as the grid has, so a loader that
  // reads past its tiles reads past the array.
  uint64_t tiles = 1;
  if (tile_w > 0 && tile_h > 0) {
    const uint64_t across = (page_w + tile_w - 1) / tile_w;
    const uint64_t down = (page_h + tile_h - 1) / tile_h;
    // Keep each input quick: the work grows with the tiles and the page area.
    if (across * down > 1024 || static_cast<uint64_t>(page_w) * tile_h > (1u << 25) ||
        across * page_h > (1u << 20))
      return {};
    tiles = std::max<uint64_t>(across * down, 1);
  }
  std::vector<uint32_t> offsets(tiles);
  for (uint64_t i = 0; i < tiles; ++i) offsets[i] = offset_count ? chosen[i % offset_count] : 0;
  const FaxTileLayout layout{tile_w, tile_h, offsets.data()};

  const FaxLoadInfo info{format, static_cast<int32_t>(page_w), static_cast<int32_t>(page_h), 0, 300, 300,
                         static_cast<int32_t>(data_offset), flags};
  const bool across_one = tile_w > 0 && page_w <= tile_w;
  const bool bad_geometry = tile_w == 0 || tile_h == 0 || tile_w > FAX_MAX_LOAD_WIDTH || page_w == 0 ||
                            page_w > FAX_MAX_LOAD_WIDTH;
  Problems problems;

  // The same offsets followed by byte counts that reach exactly to the end
  // of the file (FAX_LOAD_BYTE_COUNTS): they bound nothing that is there,
  // so the load must not change.
  std::vector<uint32_t> offsets_and_counts = offsets;
  for (uint64_t i = 0; i < tiles; ++i) {
    const uint64_t at = static_cast<uint64_t>(data_offset) + offsets[i];
    offsets_and_counts.push_back(at < file.size() ? static_cast<uint32_t>(file.size() - at) : 0);
  }
  const FaxTileLayout counted_layout{tile_w, tile_h, offsets_and_counts.data()};

  auto load = [&](const std::vector<uint8_t>& bytes, uint32_t load_flags, RowCheck& check, int32_t alloc,
                  int32_t read) {
    LoadResult r;
    const LedgerMark mark;
    MemFile mf(bytes);
    FaxLoadProgress progress{};
    progress.total_rows = static_cast<int32_t>(page_h);
    KernelBitmap bitmap;
    KernelInitBitmap(&bitmap, static_cast<int32_t>(page_w), static_cast<int32_t>(page_h), 1);
    // An old palette on the bitmap is released by the loader before it
    // attaches its own.
    if (control & 0x20) {
      const uint8_t colours[8] = {255, 255, 255, 0, 0, 0, 0, 0};
      bitmap.palette = KernelCreatePalette(colours, &bitmap.palette_colours);
    }
    FaxLoadInfo i = info;
    i.flags = load_flags;
    KernelFailAllocation(alloc);
    KernelFailRead(read);
    const FaxTileLayout* l = (load_flags & FAX_LOAD_BYTE_COUNTS) ? &counted_layout : &layout;
    r.result = Qo_LoadTiledFax(nullptr, mf.fd(), &i, l, &progress, &bitmap, CheckingRowCallback, 1, &check);
    r.allocations = mark.AllocationsSince();
    ClearKernelFaults();
    r.have_status = Qo_GetLoadStatus(&r.status);
    if (bitmap.palette) DeleteObject(bitmap.palette);
    r.leaks = mark.Leaks();
    return r;
  };

  RowCheck check;
  check.width = static_cast<int32_t>(across_one ? tile_w : page_w);
  check.stop_batch = control & 0x0F;
  check.stop_value = (control & 0x10) ? 0 : 7;
  check.keep_runs = true;
  const LoadResult first = load(file, flags, check, fail_alloc, fail_read);
  CheckLoad("Qo_LoadTiledFax", first, check, static_cast<int32_t>(page_h), fail_alloc, bad_geometry, problems);

  if (fail_alloc == 0 && fail_read == 0 && check.stop_batch == 0) {
    RowCheck check2;
    check2.width = check.width;
    check2.keep_runs = true;
    const LoadResult second = load(Reversed(file), flags ^ FAX_LOAD_LSB_FIRST, check2, 0, 0);
    CheckLoad("Qo_LoadTiledFax, other fill order", second, check2, static_cast<int32_t>(page_h), 0, bad_geometry,
              problems);
    if (second.result != first.result) problems.Add(Describe("fill order changes the result", second.result, first.result));
    if (check2.runs != check.runs) problems.Add("fill order changes the rows");
    RowCheck check3;
    check3.width = check.width;
    check3.keep_runs = true;
    const LoadResult third = load(file, flags | FAX_LOAD_BYTE_COUNTS, check3, 0, 0);
    CheckLoad("Qo_LoadTiledFax, byte counts to the end of the file", third, check3, static_cast<int32_t>(page_h), 0,
              bad_geometry, problems);
    if (third.result != first.result)
      problems.Add(Describe("byte counts to the end of the file change the result", third.result, first.result));
    if (check3.runs != check.runs) problems.Add("byte counts to the end of the file change the rows");
    // The run store and one decoder for every tile change the kernel calls
    // and the memory, nothing a row callback sees.
    RowCheck check4;
    check4.width = check.width;
    check4.keep_runs = true;
    const LoadResult fourth = load(file, flags | FAX_LOAD_TILE_RUN_STORE, check4, 0, 0);
    CheckLoad("Qo_LoadTiledFax, run store", fourth, check4, static_cast<int32_t>(page_h), 0, bad_geometry, problems);
    if (fourth.result != first.result)
      problems.Add(Describe("the run store changes the result", fourth.result, first.result));
    if (fourth.have_status && first.have_status && fourth.status.fault != first.status.fault)
      problems.Add(Describe("the run store changes the fault", fourth.status.fault, first.status.fault));
    if (check4.batches != check.batches)
      problems.Add(Describe("the run store changes the batches", check4.batches, check.batches));
    if (check4.runs != check.runs) problems.Add("the run store changes the rows");
  }
  return Finish(first, check, problems);
}

// ---------------------------------------------------------------------------
// Round trip

namespace {

// Our own row access for the saver: rows come from `pixels`, the row buffer
// is exactly (width + 7) / 8 bytes, and every call is recorded. The source is
// passed through value A.
struct SaveSource {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t row_bytes = 0;
  const std::vector<uint8_t>* pixels = nullptr;
  bool as_stored = true;
  FaxRowInfo info{};
  FaxRowAccess access{};
  std::unique_ptr<uint8_t[]> buffer;
  int begins = 0;
  int ends = 0;
  std::vector<int32_t> order;
  std::string problem;
};

int32_t SourceBegin(KernelBitmap*, FaxRowInfo** row_info, int32_t, uintptr_t* value_a, uint8_t** row_buffer, int32_t,
                    uintptr_t, uintptr_t, FaxRowAccess** access) {
  auto* s = reinterpret_cast<SaveSource*>(*value_a);
  ++s->begins;
  s->info = FaxRowInfo{};
  s->info.width = s->width;
  s->access = FaxRowAccess{};
  s->access.as_stored = s->as_stored ? 1 : 0;
  s->buffer.reset(new uint8_t[s->row_bytes ? s->row_bytes : 1]);
  *row_info = &s->info;
  *row_buffer = s->buffer.get();
  *access = &s->access;
  return 1;
}

int32_t SourceGetRow(KernelBitmap*, FaxRowInfo* row_info, uint8_t* row_buffer, int32_t row, int32_t,
                     uintptr_t value_a, uintptr_t, uintptr_t, FaxRowAccess*) {
  auto* s = reinterpret_cast<SaveSource*>(value_a);
  if (row_info != &s->info || row_buffer != s->buffer.get()) {
    if (s->problem.empty()) s->problem = "get row called with records Begin did not hand out";
    return -99;
  }
  if (row < 0 || row >= s->height) {
    if (s->problem.empty()) s->problem = Describe("get row for a row outside the bitmap", row, s->height);
    return -99;
  }
  std::copy_n(s->pixels->data() + static_cast<std::size_t>(row) * s->row_bytes, s->row_bytes, row_buffer);
  s->order.push_back(row);
  return 1;
}

int32_t SourceEnd(KernelBitmap*, FaxRowInfo**, uintptr_t* value_a, uint8_t**, FaxRowAccess**) {
  auto* s = reinterpret_cast<SaveSource*>(*value_a);
  ++s->ends;
  return 1;
}

// The user row callback: sees every row after inversion and before coding,
// and stops the save at row `stop_at` (1-based) when that is not 0.
struct UserRows {
  int32_t seen = 0;
  int32_t stop_at = 0;
  std::vector<uint8_t> rows;  // what it was shown
  uint32_t row_bytes = 0;
};

int32_t UserRowCallback(FaxRowInfo*, uint8_t* row, void* user_data) {
  auto& u = *static_cast<UserRows*>(user_data);
  ++u.seen;
  if (u.stop_at > 0 && u.seen == u.stop_at) return 0;
  u.rows.insert(u.rows.end(), row, row + u.row_bytes);
  return 1;
}

// A saved stream loaded back with Qo_LoadRawFax through the checking row
// callback (every row's runs kept), as the round trip checks it.
struct LoadedBack {
  LoadResult load;
  RowCheck check;
};

LoadedBack LoadBack(int32_t format, uint32_t width, uint32_t height, bool lsb_first, const std::vector<uint8_t>& bytes) {
  StripLoad s = LoadStripRows(format, width, static_cast<int32_t>(height),
                              lsb_first ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u, bytes);
  LoadedBack r;
  r.load.result = s.result;
  r.load.have_status = s.have_status;
  r.load.status = s.status;
  r.load.leaks = std::move(s.leaks);
  r.check = std::move(s.check);
  return r;
}

struct SaveRun {
  int32_t result = 0;
  uint32_t total = 0;
  std::vector<uint8_t> bytes;
  int64_t allocations = 0;
  std::string leaks;
};

}  // namespace

Outcome RunRoundTrip(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint32_t width = in.U16();
  uint32_t height = in.U16();
  const uint8_t mode = in.U8();
  const uint8_t stop = in.U8();
  const uint8_t write_limit = in.U8();
  const uint8_t faults = in.U8();
  const std::vector<uint8_t> src = in.Rest();

  const bool bottom_up = mode & 0x04;
  const bool standard_access = (mode & 0x08) && width > 0;
  const bool invert = mode & 0x10;
  const bool user_callback = mode & 0x20;
  const int32_t fail_alloc = faults & 0x0F;
  // Keep each input quick.
  if (static_cast<uint64_t>(width) * height > kMaxPixels) height = kMaxPixels / std::max<uint32_t>(width, 1);
  const uint32_t row_bytes = (width + 7) / 8;
  const std::vector<uint8_t> pixels = MakePicture(mode & 3, width, height, row_bytes, src);
  const bool bad_width = width == 0 || width > FAX_MAX_SAVE_WIDTH;

  Problems problems;
  Outcome out;

  // What the coder must be given, row by row in coding order: the rows in
  // page order (bottom-up storage is read last row first), inverted when the
  // row access asks for it.
  std::vector<uint8_t> coded_rows;
  coded_rows.reserve(pixels.size());
  for (uint32_t k = 0; k < height; ++k) {
    const uint32_t row = bottom_up ? height - 1 - k : k;
    for (uint32_t i = 0; i < row_bytes; ++i) {
      const uint8_t b = pixels[static_cast<std::size_t>(row) * row_bytes + i];
      coded_rows.push_back(invert ? static_cast<uint8_t>(~b) : b);
    }
  }

  // One save. The kernel bitmap, when used, holds the picture in memory-row
  // order, and an inverted palette asks the kernel's row access to invert.
  auto save = [&](int32_t format, uint32_t save_flags, int32_t alloc, int64_t limit, bool use_flt, UserRows* user,
                  SaveSource& source) {
    SaveRun r;
    const LedgerMark mark;
    MemFile mf;
    KernelBitmap bitmap;
    KernelInitBitmap(&bitmap, static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
    bitmap.view_perspective = bottom_up ? KERNEL_VIEW_BOTTOM_UP : KERNEL_VIEW_TOP_DOWN;
    FltSaveParams params{};
    if (standard_access) {
      if (KernelAllocBitmap(&bitmap, KERNEL_ALLOC_BITMAP_FLAGS) != 1) {
        problems.Add("kernel bitmap allocation failed");
        return r;
      }
      for (uint32_t y = 0; y < height; ++y)
        std::copy_n(pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes, KernelBitmapRow(&bitmap, y));
      const uint8_t normal[8] = {255, 255, 255, 0, 0, 0, 0, 0};
      const uint8_t inverted[8] = {0, 0, 0, 0, 255, 255, 255, 0};
      bitmap.palette = KernelCreatePalette(invert ? inverted : normal, &bitmap.palette_colours);
      KernelUseStandardRowAccess(&params);
    } else {
      params.begin = SourceBegin;
      params.get_row = SourceGetRow;
      params.end = SourceEnd;
      params.value_a = reinterpret_cast<uintptr_t>(&source);
    }
    const std::string path = mf.path();
    params.file_name = path.c_str();
    params.bitmap = &bitmap;
    params.bits_per_pixel = 1;
    params.format = format;
    const LedgerMark call_mark;
    KernelFailAllocation(alloc);
    KernelLimitWrites(limit);
    if (use_flt) {
      r.result = fltSave(&params);
      r.total = 0;
    } else {
      r.result = Qo_SaveRawFax(&params, mf.fd(), &bitmap, 1, format, params.value_a, params.value_b, params.value_c,
                               &r.total, save_flags, user ? UserRowCallback : nullptr, user);
    }
    r.allocations = call_mark.AllocationsSince();
    ClearKernelFaults();
    r.bytes = mf.Contents();
    if (standard_access) KernelFreeBitmap(&bitmap);
    r.leaks = mark.Leaks();
    return r;
  };

  auto fresh_source = [&](SaveSource& s) {
    s.width = static_cast<int32_t>(width);
    s.height = static_cast<int32_t>(height);
    s.row_bytes = row_bytes;
    s.pixels = &pixels;
    s.as_stored = !invert;
  };

  auto check_source = [&](const char* where, const SaveSource& s, int32_t rows_fetched_most) {
    if (standard_access) return;
    if (!s.problem.empty()) problems.Add(Tag(where, s.problem));
    if (s.begins != 1 || s.ends != 1)
      problems.Add(Tag(where, "Begin called " + std::to_string(s.begins) + " times, End " + std::to_string(s.ends)));
    for (std::size_t k = 0; k < s.order.size(); ++k) {
      const int32_t want = bottom_up ? static_cast<int32_t>(height) - 1 - static_cast<int32_t>(k) : static_cast<int32_t>(k);
      if (s.order[k] != want) {
        problems.Add(Tag(where, Describe("row fetched", s.order[k], want)));
        break;
      }
    }
    if (static_cast<int32_t>(s.order.size()) > rows_fetched_most)
      problems.Add(Tag(where, Describe("rows fetched", static_cast<int64_t>(s.order.size()), rows_fetched_most)));
  };

  static constexpr int32_t kFormats[3] = {FAX_G3_1D, FAX_G3_2D, FAX_G4};
  for (const int32_t format : kFormats) {
    for (uint32_t fill = 0; fill < 2; ++fill) {
      const std::string where = "format " + std::to_string(format) + (fill ? " LSB" : " MSB");
      const char* w = where.c_str();

      UserRows user;
      user.stop_at = user_callback ? stop : 0;
      user.row_bytes = row_bytes;
      SaveSource source;
      fresh_source(source);
      const SaveRun saved = save(format, fill ? FAX_SAVE_LSB_FIRST : 0, 0, -1, false, user_callback ? &user : nullptr, source);
      if (!saved.leaks.empty()) problems.Add(Tag(w, "save left live: " + saved.leaks));
      check_source(w, source, static_cast<int32_t>(height));
      if (bad_width) {
        if (saved.result == FAX_OK) problems.Add(Tag(w, "saved a bitmap of width " + std::to_string(width)));
        continue;
      }
      const bool stopped = user.stop_at > 0 && static_cast<uint32_t>(user.stop_at) <= height;
      const int32_t want_result = stopped ? 0 : FAX_OK;
      if (saved.result != want_result) {
        problems.Add(Tag(w, Describe("save result", saved.result, want_result)));
        continue;
      }
      if (saved.total != saved.bytes.size())
        problems.Add(Tag(w, Describe("bytes reported written", saved.total, static_cast<int64_t>(saved.bytes.size()))));
      const uint32_t coded = stopped ? static_cast<uint32_t>(user.stop_at) - 1 : height;
      if (user_callback &&
          !std::equal(user.rows.begin(), user.rows.end(), coded_rows.begin(), coded_rows.begin() + user.rows.size()))
        problems.Add(Tag(w, "the user row callback was shown rows other than the ones to code"));

      // fltSave writes the same bytes as Qo_SaveRawFax in its fill order.
      if (fill == 0 && !user_callback) {
        SaveSource s2;
        fresh_source(s2);
        const SaveRun viaflt = save(format, 0, 0, -1, true, nullptr, s2);
        check_source("fltSave", s2, static_cast<int32_t>(height));
        if (viaflt.result != FAX_OK) problems.Add(Tag(w, Describe("fltSave result", viaflt.result, FAX_OK)));
        if (viaflt.bytes != saved.bytes) problems.Add(Tag(w, "fltSave wrote other bytes than Qo_SaveRawFax"));
        if (!viaflt.leaks.empty()) problems.Add(Tag(w, "fltSave left live: " + viaflt.leaks));
      }

      // Load it back: the rows must be the ones coded, and the page must end
      // cleanly after them.
      const LoadedBack back = LoadBack(format, width, height, fill != 0, saved.bytes);
      const LoadResult& loaded = back.load;
      const RowCheck& check = back.check;
      if (width > FAX_MAX_LOAD_WIDTH) {
        if (loaded.result != FAX_ERR_WIDTH) problems.Add(Tag(w, Describe("load of an over-wide page", loaded.result, FAX_ERR_WIDTH)));
        continue;
      }
      CheckLoad(w, loaded, check, static_cast<int32_t>(height), 0, false, problems);
      out.result = loaded.result;
      out.fault = loaded.status.fault;
      out.rows = check.rows;
      // Every row coded loads back but the densest of the widest width,
      // which ends the page as a full list does (result 1).
      const int32_t dense = FirstOverDenseRow(coded_rows.data(), width, coded);
      const uint32_t loadable = dense >= 0 ? static_cast<uint32_t>(dense) : coded;
      if (check.rows != static_cast<int32_t>(loadable))
        problems.Add(Tag(w, Describe("rows loaded back", check.rows, loadable)));
      if (dense >= 0 && loaded.status.fault != FAX_FAULT_LIST_FULL)
        problems.Add(Tag(w, Describe("fault at a row too dense to load", loaded.status.fault, FAX_FAULT_LIST_FULL)));
      const std::vector<uint16_t> want = PictureRuns(coded_rows.data(), width, loadable);
      if (const int32_t row = FirstDifferentRow(check.runs, want); row >= 0)
        problems.Add(Tag(w, "row " + std::to_string(row) + " loaded back differs from the row saved"));
      if (coded < height && loaded.status.fault == FAX_FAULT_NONE)
        problems.Add(Tag(w, "a page cut short by the user callback loads back without a fault"));

      // The cut and the short write below are tried in one fill order per
      // input (the low bit of the limit picks it): they cost a save and a
      // load each, and the fill order only reverses bytes.
      const bool cut_here = write_limit > 0 && !stopped && fill == (write_limit & 1u);

      // The stream cut short: every row whose codes lie wholly before the
      // cut is delivered, as it was saved, and no other row (promise 4).
      if (cut_here && width <= FAX_MAX_LOAD_WIDTH && dense < 0) {
        const std::size_t cut = saved.bytes.size() * write_limit / 256;
        const std::vector<uint64_t> ends =
            RowEndBits(format, static_cast<uint16_t>(width), fill != 0, saved.bytes, height);
        if (ends.size() != height) problems.Add(Tag(w, Describe("rows decoded one at a time", static_cast<int64_t>(ends.size()), height)));
        const auto whole = static_cast<int32_t>(
            std::count_if(ends.begin(), ends.end(), [&](uint64_t e) { return e <= static_cast<uint64_t>(cut) * 8; }));
        const LoadedBack cut_back =
            LoadBack(format, width, height, fill != 0,
                     std::vector<uint8_t>(saved.bytes.begin(), saved.bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        const LoadResult& cut_load = cut_back.load;
        const RowCheck& part = cut_back.check;
        const std::string where_cut = where + " cut at byte " + std::to_string(cut);
        CheckLoad(where_cut.c_str(), cut_load, part, static_cast<int32_t>(height), 0, false, problems);
        if (part.rows != whole)
          problems.Add(Tag(where_cut.c_str(), Describe("rows delivered", part.rows, whole)));
        const std::vector<uint16_t> want_part = PictureRuns(coded_rows.data(), width, static_cast<uint32_t>(part.rows));
        if (const int32_t row = FirstDifferentRow(part.runs, want_part); row >= 0)
          problems.Add(Tag(where_cut.c_str(), "row " + std::to_string(row) + " differs from the row saved"));
      }

      // A file that takes only part of the stream: the save must not report
      // success (promise 5).
      if (cut_here && !saved.bytes.empty()) {
        const int64_t limit = static_cast<int64_t>(saved.bytes.size()) * write_limit / 256;
        SaveSource s3;
        fresh_source(s3);
        const SaveRun cut = save(format, fill ? FAX_SAVE_LSB_FIRST : 0, 0, limit, false, nullptr, s3);
        check_source("short write", s3, static_cast<int32_t>(height));
        if (cut.result != FAX_ERR_WRITE)
          problems.Add(Tag(w, Describe("save into a file that took " + std::to_string(limit) + " of " +
                                           std::to_string(saved.bytes.size()) + " bytes", cut.result, FAX_ERR_WRITE)));
        if (!cut.leaks.empty()) problems.Add(Tag(w, "short write left live: " + cut.leaks));
      }
      // A failed allocation: -1, and nothing left live.
      if (fail_alloc > 0) {
        SaveSource s4;
        fresh_source(s4);
        const SaveRun failed = save(format, fill ? FAX_SAVE_LSB_FIRST : 0, fail_alloc, -1, false, nullptr, s4);
        check_source("failed allocation", s4, static_cast<int32_t>(height));
        const bool reached = failed.allocations >= fail_alloc;
        if (failed.result != (reached ? FAX_ERR_NO_MEMORY : FAX_OK))
          problems.Add(Tag(w, Describe("save with allocation " + std::to_string(fail_alloc) + " failing", failed.result,
                                       reached ? FAX_ERR_NO_MEMORY : FAX_OK)));
        if (!failed.leaks.empty()) problems.Add(Tag(w, "failed allocation left live: " + failed.leaks));
      }
    }
  }
  out.problem = problems.first();
  return out;
}

}  // namespace faxfuzz
