#include "fax_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "faxcodec/kernel_holders.h"
#include "faxcodec/rows.h"
#include "faxcodec/run_row.h"
#include "faxkernel/kernel.h"
#include "memory_file.h"

namespace fax::cli {

namespace {

// The kernel's probe callback receives only the file and the record to fill,
// so what it should say comes through a per-thread slot set around fltLoad
// (batch mode loads on several threads at once).
thread_local const FaxLoadInfo* probe_answer = nullptr;

int32_t ProbeFromInput(int32_t /*file*/, FaxLoadInfo* info) {
  if (!probe_answer) return 0;
  *info = *probe_answer;  // every field the loader reads
  return 1;
}

LoadResult TakeStatus(int32_t result) {
  LoadResult r;
  r.result = result;
  if (!Qo_GetLoadStatus(&r.status)) r.status = FaxLoadStatus{FAX_FAULT_NONE, 0, result, 0};
  return r;
}

// The loader's bitmap is a record only (page size, 1 bit per pixel; its
// memory is never allocated, the rows go to the callback): a
// fax::KernelOwnedBitmap, which releases the palette the loader attaches.
// Input files are fax::KernelFileHandle.
using LoadBitmap = fax::KernelOwnedBitmap;

}  // namespace

FaxLoadInfo MakeLoadInfo(const RawStreamInput& stream_in) {
  FaxLoadInfo info{};
  info.format = stream_in.format;
  info.width = stream_in.width;
  info.rows = stream_in.rows;
  info.x_resolution = stream_in.resolution.x;
  info.y_resolution = stream_in.resolution.y;
  info.data_offset = stream_in.data_offset;
  info.flags = FAX_LOAD_VIEW_0;  // rows top-down
  if (stream_in.lsb_first) info.flags |= FAX_LOAD_LSB_FIRST;
  if (stream_in.black_is_zero) info.flags |= FAX_LOAD_BLACK_IS_ZERO;
  return info;
}

LoadResult LoadThroughFilter(const RawStreamInput& stream_in, PageSink& sink) {
  const FaxLoadInfo info = MakeLoadInfo(stream_in);
  LoadBitmap bitmap(stream_in.width, stream_in.rows);
  FaxLoadProgress progress{};
  progress.total_rows = stream_in.rows;
  FltLoadParams params{};
  params.file_name = stream_in.path.c_str();
  params.bitmap = bitmap.get();
  params.row_callback = PageSinkRowCallback;
  params.user_data = &sink;
  params.probe = ProbeFromInput;
  params.progress = &progress;
  probe_answer = &info;
  const int32_t result = fltLoad(&params);
  probe_answer = nullptr;
  sink.NotePalette(bitmap.get());
  return TakeStatus(result);
}

LoadResult LoadOpenStream(int32_t file, const RawStreamInput& stream_in, FaxRowCallback callback, void* user_data) {
  const FaxLoadInfo info = MakeLoadInfo(stream_in);
  LoadBitmap bitmap(stream_in.width, stream_in.rows);
  FaxLoadProgress progress{};
  progress.total_rows = stream_in.rows;
  const int32_t result = Qo_LoadRawFax(nullptr, file, &info, &progress, bitmap.get(), callback, 1, user_data);
  return TakeStatus(result);
}

namespace {

// Reads up to `count` bytes at `offset`; a file that ends first gives fewer.
bool ReadSegment(int fd, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  constexpr uint64_t kChunk = 1 << 20;
  while (bytes.size() < count) {
    const std::size_t have = bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunk, count - have));
    bytes.resize(have + want);
    const ssize_t n = ::pread(fd, bytes.data() + have, want, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (n < 0) {
      error = std::string("cannot read the coded data: ") + std::strerror(errno);
      return false;
    }
    bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;  // the file ends inside the segment
  }
  return true;
}

// Rows of one tile, painted at the tile width and copied into the band of
// page rows at the tile's first column.
struct TileRows {
  PageSink* sink;
  std::vector<uint8_t>* band;  // rows of the page width, (width + 7) / 8 bytes each
  std::size_t page_row_bytes;
  int32_t page_width;
  int32_t first_column;
  int32_t columns;  // of this tile inside the page
  int32_t tile_width;
  int32_t rows_here;
  int32_t rows_seen = 0;
  std::vector<uint8_t> tile_row;
};

int32_t TileRowCallback(FaxLoadProgress*, KernelBitmap* bitmap, const uint16_t* rows, uint32_t, int32_t first_row,
                        int32_t count, void* user_data) {
  auto* t = static_cast<TileRows*>(user_data);
  t->sink->NotePalette(bitmap);
  const uint16_t* run_row = rows;
  for (int32_t k = 0; k < count; ++k, run_row = NextRunRow(run_row)) {
    const int32_t y = first_row + k;
    if (y < 0 || y >= t->rows_here) continue;
    FaxPaintRunRow(run_row, static_cast<uint32_t>(t->tile_width), t->tile_row.data());
    uint8_t* dst = t->band->data() + static_cast<std::size_t>(y) * t->page_row_bytes;
    for (int32_t x = 0; x < t->columns; ++x) {
      const int32_t px = t->first_column + x;
      const bool black = (t->tile_row[static_cast<std::size_t>(x) / 8] >> (7 - x % 8)) & 1;
      if (black) dst[static_cast<std::size_t>(px) / 8] |= static_cast<uint8_t>(0x80u >> (px % 8));
    }
    t->rows_seen = std::max(t->rows_seen, y + 1);
  }
  return 1;
}

}  // namespace

bool ReadTiffSegments(const std::string& path, const TiffDirectory& page, std::vector<std::vector<uint8_t>>& segments,
                      std::string& error) {
  segments.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  for (std::size_t s = 0; s < page.offsets.size(); ++s) {
    segments.emplace_back();
    if (!ReadSegment(fd, page.offsets[s], page.byte_counts[s], segments.back(), error)) return false;
  }
  return true;
}

PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink) {
  PageLoadResult out;
  std::vector<std::vector<uint8_t>> segments;
  if (!ReadTiffSegments(path, page, segments, out.error)) {
    out.result = FAX_ERR_OPEN_LOAD;
    return out;
  }
  out = LoadPageSegments(page, segments, sink);
  out.segments = std::move(segments);
  return out;
}

PageLoadResult LoadPageSegments(const TiffDirectory& page, const std::vector<std::vector<uint8_t>>& segments,
                                PageSink& sink) {
  PageLoadResult out;

  RawStreamInput stream_in;
  stream_in.format = page.Format();
  stream_in.lsb_first = page.fill_order == 2;
  stream_in.black_is_zero = page.photometric == 1;
  stream_in.resolution = page.resolution;
  MemoryFile memory;
  bool last_empty = false;
  auto load_segment = [&](std::size_t s, int32_t width, int32_t rows, FaxRowCallback callback, void* user,
                          LoadResult& r) {
    if (s >= segments.size()) {
      out.error = "fewer coded segments than strips or tiles";
      return false;
    }
    last_empty = segments[s].empty();
    if (!memory.Load(segments[s])) {
      out.error = memory.error();
      return false;
    }
    stream_in.width = width;
    stream_in.rows = rows;
    stream_in.data_offset = 0;
    r = LoadOpenStream(memory.handle(), stream_in, callback, user);
    return true;
  };

  if (page.tiled) {
    const int32_t tw = static_cast<int32_t>(page.tile_width);
    const int32_t th = static_cast<int32_t>(page.tile_height);
    const int32_t across = (page.width + tw - 1) / tw;
    const std::size_t row_bytes = (static_cast<std::size_t>(page.width) + 7) / 8;
    std::vector<uint8_t> band;
    std::size_t tile = 0;
    for (int32_t top = 0; top < page.height; top += th) {
      const int32_t rows_here = std::min(th, page.height - top);
      band.assign(row_bytes * static_cast<std::size_t>(rows_here), 0);
      SegmentDamage band_damage{-1, top, rows_here, rows_here, FAX_FAULT_NONE};
      for (int32_t c = 0; c < across; ++c, ++tile) {
        TileRows t{&sink, &band, row_bytes, page.width, c * tw, std::min(tw, page.width - c * tw), tw, rows_here, 0,
                   std::vector<uint8_t>((static_cast<std::size_t>(tw) + 7) / 8)};
        LoadResult r;
        if (!load_segment(tile, tw, rows_here, TileRowCallback, &t, r)) {
          out.result = FAX_ERR_OPEN_LOAD;
          return out;
        }
        if (r.result != 1) {
          out.result = r.result;
          return out;
        }
        // The tile's rows below its fault stay white; the rows of the
        // other tiles across are kept.
        if (t.rows_seen < rows_here && t.rows_seen < band_damage.rows_decoded) {
          band_damage.rows_decoded = t.rows_seen;
          band_damage.fault = last_empty ? FAX_FAULT_DATA_END : r.status.fault;
        }
      }
      for (int32_t y = 0; y < rows_here; ++y)
        if (!sink.TakePacked(top + y, band.data() + static_cast<std::size_t>(y) * row_bytes)) {
          out.result = 0;
          return out;
        }
      if (band_damage.rows_decoded < rows_here) out.damage.push_back(band_damage);
    }
    return out;
  }

  const int32_t per_strip = static_cast<int32_t>(page.rows_per_strip);
  for (std::size_t s = 0; s < page.offsets.size(); ++s) {
    const int64_t first = static_cast<int64_t>(s) * per_strip;
    if (first >= page.height) break;
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(per_strip, page.height - first));
    sink.SetBaseRow(static_cast<int32_t>(first));
    LoadResult r;
    if (!load_segment(s, page.width, rows, PageSinkRowCallback, &sink, r)) {
      out.result = FAX_ERR_OPEN_LOAD;
      break;
    }
    if (last_empty) {  // a strip with no data: its rows stay white
      out.damage.push_back({static_cast<int>(s), static_cast<int32_t>(first), rows, 0, FAX_FAULT_DATA_END});
      continue;
    }
    if (r.result != 1) {
      out.result = r.result;
      break;
    }
    if (r.status.rows < rows)
      out.damage.push_back({static_cast<int>(s), static_cast<int32_t>(first), rows, r.status.rows, r.status.fault});
  }
  sink.SetBaseRow(0);
  return out;
}

BadRows CountBadRows(const std::vector<SegmentDamage>& damage) {
  // Each damaged segment loses the rows from its fault to its end.
  std::vector<std::pair<int64_t, int64_t>> lost;
  for (const SegmentDamage& d : damage)
    if (d.rows_decoded < d.rows_expected)
      lost.emplace_back(int64_t{d.first_row} + d.rows_decoded, int64_t{d.first_row} + d.rows_expected);
  std::sort(lost.begin(), lost.end());
  BadRows bad;
  int64_t run_start = -1, run_end = -1, total = 0, longest = 0;
  for (const auto& [a, b] : lost) {
    if (a > run_end) {
      run_start = a;
      run_end = b;
      total += b - a;
    } else if (b > run_end) {
      total += b - run_end;
      run_end = b;
    }
    longest = std::max(longest, run_end - run_start);
  }
  bad.total = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  bad.longest_run = static_cast<int32_t>(std::min<int64_t>(longest, INT32_MAX));
  return bad;
}

std::string FaultText(int32_t fault) {
  switch (fault) {
    case FAX_FAULT_NONE:
      return "no fault";
    case FAX_FAULT_INVALID_CODE:
      return "coding error (a bit pattern that is no code)";
    case FAX_FAULT_DATA_END:
      return "the data ends";
    case FAX_FAULT_TRUNCATED:
      return "the data ends inside a row";
    case FAX_FAULT_LIST_FULL:
      return "coding error (a row with more changes than a row can hold)";
    case FAX_FAULT_ROW_BUFFER_FULL:
      return "coding error (a row too long for the row buffer)";
    case FAX_FAULT_REFERENCE_OVERRUN:
      return "coding error (a code past the end of the reference row)";
    case FAX_FAULT_EXTENSION:
      return "unsupported extension code";
    case FAX_FAULT_WIDTH:
      return "width not supported";
    default:
      return "fault " + std::to_string(fault);
  }
}

}  // namespace fax::cli
