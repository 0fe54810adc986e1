#include "fax_load.h"

#include <algorithm>
#include <cstdio>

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
  if (!Qo_GetLoadReport(&r.report)) r.report.first_damaged_row = -1;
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
  info.flags |= stream_in.extra_flags;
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

// Adds a segment's report (its rows from page row `first_row` on).
void MergeReport(FaxLoadReport& page, const FaxLoadReport& segment, int32_t first_row) {
  if (page.first_damaged_row < 0 && segment.first_damaged_row >= 0) {
    page.first_damaged_row = first_row + segment.first_damaged_row;
    page.first_damage_byte = segment.first_damage_byte;
    page.first_damage_bit = segment.first_damage_bit;
    page.first_damage_kind = segment.first_damage_kind;
  }
  page.rows += segment.rows;
  page.damaged_rows += segment.damaged_rows;
  page.longest_damaged_run = std::max(page.longest_damaged_run, segment.longest_damaged_run);
  page.stopped_by_damage = page.stopped_by_damage || segment.stopped_by_damage;
  page.end_marker = segment.end_marker;
  page.bytes_used += segment.bytes_used;
}

}  // namespace

PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink, uint32_t extra_flags) {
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
  stream_in.extra_flags = extra_flags;
  if (page.compression == 2) stream_in.extra_flags |= FAX_LOAD_MH_RLE;
  if (page.compression == 32771) stream_in.extra_flags |= FAX_LOAD_MH_RLEW;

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
    MergeReport(out.report, r.report, 0);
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
    MergeReport(out.report, r.report, static_cast<int32_t>(first));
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
    case FAX_FAULT_PREMATURE_EOL:
      return "coding error (an EOL before the row's end)";
    case FAX_FAULT_ROW_TOO_LONG:
      return "coding error (runs past the row's end)";
    case FAX_FAULT_ROW_TOO_SHORT:
      return "coding error (the block ends inside a row)";
    case FAX_FAULT_UNEXPECTED_EOL:
      return "coding error (an EOL inside a Group 4 row)";
    default:
      return "fault " + std::to_string(fault);
  }
}

namespace {

const char* DamageKindText(int kind) {
  switch (kind) {
    case FAX_DAMAGE_INVALID_CODE: return "a bit pattern that is no code";
    case FAX_DAMAGE_TRUNCATED: return "the data ends inside the row";
    case FAX_DAMAGE_PREMATURE_EOL: return "an EOL before the row's end";
    case FAX_DAMAGE_ROW_TOO_LONG: return "runs past the row's end";
    case FAX_DAMAGE_ROW_TOO_SHORT: return "the block ends inside the row";
    case FAX_DAMAGE_UNEXPECTED_EOL: return "an EOL inside a Group 4 row";
    default: return "no damage";
  }
}

const char* EndMarkerText(int marker) {
  switch (marker) {
    case FAX_END_RTC: return "RTC";
    case FAX_END_EOFB: return "EOFB";
    case FAX_END_DATA_END: return "the end of the data";
    default: return "none";
  }
}

}  // namespace

std::string DamageText(const FaxLoadReport& report) {
  if (report.damaged_rows <= 0 && report.first_damaged_row < 0) return "";
  const int32_t n = report.damaged_rows > 0 ? report.damaged_rows : 1;
  return std::to_string(n) + (n == 1 ? " damaged row" : " damaged rows") + " (first: row " +
         std::to_string(report.first_damaged_row + 1) + ", " + DamageKindText(report.first_damage_kind) + ", at byte " +
         std::to_string(report.first_damage_byte) + " bit " + std::to_string(report.first_damage_bit) + ")";
}

std::string ReportText(const FaxLoadReport& report) {
  std::string text = std::to_string(report.rows) + " rows; ";
  const std::string damage = DamageText(report);
  text += damage.empty() ? "no damaged rows" : damage;
  if (report.longest_damaged_run > 1) text += ", at most " + std::to_string(report.longest_damaged_run) + " in a row";
  if (report.stopped_by_damage) text += "; the page ended at the damage";
  text += std::string("; end marker: ") + EndMarkerText(report.end_marker);
  if (report.bytes_after_end > 0)
    text += ", " + std::to_string(report.bytes_after_end) + (report.bytes_after_end == 1 ? " byte" : " bytes") +
            " after it not decoded";
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string ReportJson(const FaxLoadReport& report) {
  static const char* const kKinds[] = {"none", "invalid code", "", "truncated", "", "", "", "", "", "premature EOL",
                                       "row too long", "row too short", "unexpected EOL"};
  static const char* const kMarkers[] = {"none", "RTC", "EOFB", "data end"};
  const char* kind = report.first_damage_kind < 13 ? kKinds[report.first_damage_kind] : "";
  const char* marker = report.end_marker < 4 ? kMarkers[report.end_marker] : "";
  return "{\"rows\": " + std::to_string(report.rows) + ", \"damaged_rows\": " + std::to_string(report.damaged_rows) +
         ", \"longest_damaged_run\": " + std::to_string(report.longest_damaged_run) +
         ", \"first_damaged_row\": " +
         (report.first_damaged_row < 0 ? std::string("null") : std::to_string(report.first_damaged_row + 1)) +
         ", \"first_damage_byte\": " + std::to_string(report.first_damage_byte) +
         ", \"first_damage_bit\": " + std::to_string(report.first_damage_bit) + ", \"first_damage_kind\": \"" +
         kind + "\", \"end_marker\": \"" + marker + "\", \"bytes_used\": " + std::to_string(report.bytes_used) +
         ", \"bytes_after_end\": " + std::to_string(report.bytes_after_end) +
         ", \"stopped_by_damage\": " + (report.stopped_by_damage ? "true" : "false") + "}";
}

}  // namespace fax::cli
