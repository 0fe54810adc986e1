// Decoding through the module: raw streams through the filter entry fltLoad
// (with a probe that fills the FaxLoadInfo from what the user said), and the
// strips or tiles of a CCITT TIFF page through Qo_LoadRawFax and
// Qo_LoadTiledFax at the offsets its directory names.
#ifndef FAXCODEC_TOOLS_FAX_LOAD_H
#define FAXCODEC_TOOLS_FAX_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "bilevel_image.h"
#include "page_sink.h"
#include "tiff_io.h"

namespace fax::cli {

struct RawStreamInput {
  std::string path;
  int format = FAX_G4;
  int32_t width = 0;
  int32_t rows = 0;  // rows to ask for
  int32_t data_offset = 0;
  bool lsb_first = false;
  bool black_is_zero = false;
  Resolution resolution;
  uint32_t extra_flags = 0;  // FAX_LOAD_* stream form and damage handling bits
};

struct LoadResult {
  int32_t result = 0;      // what the load returned
  FaxLoadStatus status{};  // fault and rows delivered, from Qo_GetLoadStatus
  FaxLoadReport report{};  // what the load met, from Qo_GetLoadReport
};

// The FaxLoadInfo for a raw stream input.
FaxLoadInfo MakeLoadInfo(const RawStreamInput& stream_in);

// fltLoad on stream_in.path, rows into `sink`.
LoadResult LoadThroughFilter(const RawStreamInput& stream_in, PageSink& sink);

// Qo_LoadRawFax on a file already open through the kernel, rows to `callback`.
LoadResult LoadOpenStream(int32_t file, const RawStreamInput& stream_in, FaxRowCallback callback, void* user_data);

// A strip or tile row that did not decode whole.
struct SegmentDamage {
  int index = 0;           // strip number (tiles: -1, the page as a whole)
  int32_t first_row = 0;   // page row where the segment begins
  int32_t rows_expected = 0;
  int32_t rows_decoded = 0;
  int32_t fault = 0;       // FaxFault
};

struct PageLoadResult {
  int32_t result = 1;  // the first result other than 1, else 1
  std::vector<SegmentDamage> damage;
  FaxLoadReport report{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0};  // the segments' reports, in page rows
};

// Decodes one page of a CCITT TIFF (its Problem() must be empty), with the
// load bits `extra_flags` (damage handling) beside those its tags name.
PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink,
                            uint32_t extra_flags = 0);

// What a fault means, for messages.
std::string FaultText(int32_t fault);

// The load report in one line: damaged rows, the first with its place and
// kind, the end marker and bytes after it. The same words on every route.
std::string ReportText(const FaxLoadReport& report);

// The load report as a JSON object.
std::string ReportJson(const FaxLoadReport& report);

// `text` as a JSON string literal.
std::string JsonString(const std::string& text);

// "N damaged rows (first: row R, KIND at byte B)", or "" when none.
std::string DamageText(const FaxLoadReport& report);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_FAX_LOAD_H
