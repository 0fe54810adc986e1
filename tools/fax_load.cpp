#include "fax_load.h"

#include <algorithm>

#include "faxcodec/kernel_holders.h"
#include "faxkernel/kernel.h"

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

PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink) {
  PageLoadResult out;
  fax::KernelFileHandle file(path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  if (file.get() < 0) {
    out.result = FAX_ERR_OPEN_LOAD;
    return out;
  }
  RawStreamInput stream_in;
  stream_in.path = path;
  stream_in.format = page.Format();
  stream_in.lsb_first = page.fill_order == 2;
  stream_in.black_is_zero = page.photometric == 1;
  stream_in.resolution = page.resolution;

  if (page.tiled) {
    // Offsets relative to a data offset of 0: the file offsets themselves.
    std::vector<uint32_t> offsets(page.offsets.begin(), page.offsets.end());
    const FaxTileLayout layout{page.tile_width, page.tile_height, offsets.data()};
    stream_in.width = page.tile_width;
    stream_in.rows = page.height;
    const FaxLoadInfo info = MakeLoadInfo(stream_in);
    LoadBitmap bitmap(page.width, page.height);
    FaxLoadProgress progress{};
    progress.total_rows = page.height;
    const int32_t result = Qo_LoadTiledFax(nullptr, file.get(), &info, &layout, &progress, bitmap.get(),
                                           PageSinkRowCallback, 1, &sink);
    sink.NotePalette(bitmap.get());
    const LoadResult r = TakeStatus(result);
    out.result = r.result;
    if (r.result == 1 && r.status.rows < page.height)
      out.damage.push_back({-1, 0, page.height, r.status.rows, r.status.fault});
    return out;
  }

  stream_in.width = page.width;
  const int32_t per_strip = static_cast<int32_t>(page.rows_per_strip);
  for (std::size_t s = 0; s < page.offsets.size(); ++s) {
    const int64_t first = static_cast<int64_t>(s) * per_strip;
    if (first >= page.height) break;
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(per_strip, page.height - first));
    sink.SetBaseRow(static_cast<int32_t>(first));
    if (page.byte_counts[s] == 0) {  // a strip with no data: its rows stay white
      out.damage.push_back({static_cast<int>(s), static_cast<int32_t>(first), rows, 0, FAX_FAULT_DATA_END});
      continue;
    }
    stream_in.rows = rows;
    stream_in.data_offset = static_cast<int32_t>(page.offsets[s]);
    const LoadResult r = LoadOpenStream(file.get(), stream_in, PageSinkRowCallback, &sink);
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
