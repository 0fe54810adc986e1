// Decoding through the plain API's row-by-row decoder (faxcodec_decoder):
// raw streams, and the strips or tiles of a CCITT TIFF page, each read
// within its byte count and decoded on its own. Results and faults are told
// in the module's terms (FAX_ERR_*, FAX_FAULT_*), the tool's vocabulary.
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
};

struct LoadResult {
  int32_t result = 0;      // what the load returned
  FaxLoadStatus status{};  // fault and rows delivered
};

// The raw stream in stream_in.path (from its data offset) decoded by the
// plain API's row-by-row decoder (faxcodec_decoder), rows into `sink`: at
// most stream_in.rows rows, fewer when the stream ends (EOFB, RTC, the end
// of the data) or is damaged. The result says it as the module's load does:
// 1 with the fault that ended the page (FAX_FAULT_NONE or FAX_FAULT_DATA_END
// at a clean end), FAX_ERR_NO_MEMORY, FAX_ERR_WIDTH or FAX_ERR_OPEN_LOAD.
LoadResult LoadThroughApi(const RawStreamInput& stream_in, PageSink& sink);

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
  // The coded bytes of each strip or tile as read: never more than its byte
  // count, fewer when the file ends first. These are all the decoder saw.
  std::vector<std::vector<uint8_t>> segments;
  std::string error;  // why the coded data could not be read, when result is not 1
};

// Decodes one page of a CCITT TIFF (its Problem() must be empty). Each strip
// or tile is handed to the codec on its own, so a strip cut short ends as a
// truncated strip and is never completed from the bytes that follow it.
PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink);

// The coded bytes of each strip or tile of `page`, each read only within its
// byte count (fewer when the file ends first).
bool ReadTiffSegments(const std::string& path, const TiffDirectory& page, std::vector<std::vector<uint8_t>>& segments,
                      std::string& error);

// Decodes a page whose strips or tiles are already in memory, laid out as
// `page` says (its offsets and byte counts are not used).
PageLoadResult LoadPageSegments(const TiffDirectory& page, const std::vector<std::vector<uint8_t>>& segments,
                                PageSink& sink);

// The rows lost on a page, for the TIFF fax tags: how many, and the longest
// run of consecutive ones.
struct BadRows {
  int32_t total = 0;
  int32_t longest_run = 0;
};
BadRows CountBadRows(const std::vector<SegmentDamage>& damage);

// What a fault means, for messages.
std::string FaultText(int32_t fault);

// The module's fault for the faxcodec_status that ended a decode through the
// plain API (FAX_FAULT_NONE for FAXCODEC_OK and FAXCODEC_END).
int32_t FaultOfStatus(int32_t status);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_FAX_LOAD_H
