// SPDX-License-Identifier: MIT
// Decoding through the plain API's row-by-row decoder (faxcodec_decoder):
// raw streams, and the strips or tiles of a CCITT TIFF page, each read
// within its byte count and decoded on its own. Results and faults are told
// in the module's terms (FAX_ERR_*, FAX_FAULT_*), the tool's vocabulary.
#ifndef FAXCODEC_TOOLS_FAX_LOAD_H
#define FAXCODEC_TOOLS_FAX_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "bilevel_image.h"
#include "page_sink.h"
#include "tiff_io.h"

namespace fax::cli {

// How the rows of a stream are laid out, beyond its coding.
struct StreamForm {
  int32_t rle = 0;            // FAXCODEC_MH_RLE or FAXCODEC_MH_RLEW (the format is then FAX_G3_1D); 0: neither
  bool byte_aligned = false;  // rows (G3 with EOLs: the EOLs) start on byte boundaries
  bool no_eol = false;        // Group 3 rows without EOLs between them
};

// What decoding does at a damaged row, and where a page of no given height ends.
struct DamageHandling {
  int policy = -1;              // -1: resync for Group 3, stop for Group 4; 0: stop; 1: resync
  bool bad_rows_white = false;  // resync: a damaged row is replaced by white, not the row before it
  int32_t max_bad_rows = 0;     // resync gives up after this many consecutive damaged rows; 0: never
  bool all_blocks = false;      // Group 4: go on through concatenated blocks after an EOFB
};

struct RawStreamInput {
  std::string path;
  int format = FAX_G4;
  int32_t width = 0;
  int32_t rows = 0;  // rows to ask for
  int32_t data_offset = 0;
  bool lsb_first = false;
  bool black_is_zero = false;
  Resolution resolution;
  StreamForm form;
  DamageHandling damage;
  // The input is read once from the front as the decoder asks ("-" is
  // standard input): a pipe or a device, never held whole; data_offset
  // bytes are read and dropped first.
  bool read_once = false;
  // With read_once: the input already opened by the caller (who keeps it),
  // and the bytes the caller read from its front to tell what it is; they
  // come first. -1: the input is opened by its path.
  int once_fd = -1;
  std::vector<uint8_t> head;
};

struct LoadResult {
  int32_t result = 0;      // what the load returned
  FaxLoadStatus status{};  // fault and rows delivered
  faxcodec_report report{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // what the decoder met
  std::string read_error;  // why reading stopped, when the tool refused more input
};

// The most bytes of an input read once taken without a row coming of them:
// far more than any row of the widest page codes to, so that an endless
// input of fill or noise (/dev/zero) ends with an error instead of running
// for ever.
inline constexpr uint64_t kMaxBytesWithoutRow = uint64_t{1} << 20;

// The raw stream in stream_in.path (from its data offset) decoded by the
// plain API's row-by-row decoder (faxcodec_decoder), rows into `sink`: at
// most stream_in.rows rows, fewer when the stream ends (EOFB, RTC, the end
// of the data) or is damaged. The result says it as the module's load does:
// 1 with the fault that ended the page (FAX_FAULT_NONE or FAX_FAULT_DATA_END
// at a clean end), FAX_ERR_NO_MEMORY, FAX_ERR_WIDTH or FAX_ERR_OPEN_LOAD.
LoadResult LoadThroughApi(const RawStreamInput& stream_in, PageSink& sink);

// Reads the stream LoadThroughApi decoded from stream_in.path into `bytes`:
// from the data offset to the stream's end, not to the end of the file (a
// PDF's newline, a TIFF's directory or another file may follow it). The
// stream ends with its end marker (RTC, EOFB), or, when the rows asked for
// came before the marker, with the marker straight behind them (a second
// decode that runs to the marker finds it), or with the last row decoded;
// zero fill after it that pads the stream to a 16-bit word belongs to it.
// A page that damage stopped keeps the rest of the file: where its stream
// ends is not known. False when the file cannot be read.
bool ReadDecodedStream(const RawStreamInput& stream_in, const LoadResult& load, std::vector<uint8_t>& bytes);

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
  // The segments' reports merged, in page rows (bytes within the segment
  // that held the first damage).
  faxcodec_report report{0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Of the damaged rows the reports count, those delivered (each segment's
  // DeliveredDamagedRows): never more than the rows decoded.
  int64_t damaged_delivered = 0;
};

// Decodes one page of a CCITT TIFF (its Problem() must be empty). Each strip
// or tile is handed to the codec on its own, so a strip cut short ends as a
// truncated strip and is never completed from the bytes that follow it.
PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink,
                            const DamageHandling& damage = {});

// The coded bytes of each strip or tile of `page`, each read only within its
// byte count (fewer when the file ends first).
bool ReadTiffSegments(const std::string& path, const TiffDirectory& page, std::vector<std::vector<uint8_t>>& segments,
                      std::string& error);

// Decodes a page whose strips or tiles are already in memory, laid out as
// `page` says (its offsets and byte counts are not used).
// `form` overrides the form the page's tags name (a PDF image's DecodeParms
// name forms TIFF has no tag for).
PageLoadResult LoadPageSegments(const TiffDirectory& page, const std::vector<std::vector<uint8_t>>& segments,
                                PageSink& sink, const DamageHandling& damage = {}, const StreamForm* form = nullptr);

// The stream form a TIFF page's tags name (Compression 2/32771, T4Options).
StreamForm FormOfTiffPage(const TiffDirectory& page);

// The rows lost on a page, for the TIFF fax tags: how many, and the longest
// run of consecutive ones.
struct BadRows {
  int32_t total = 0;
  int32_t longest_run = 0;
};
BadRows CountBadRows(const std::vector<SegmentDamage>& damage);

// Of the damaged rows one decode's report counts, those it delivered: the
// report also counts the row that ended the page (damage stopped it, or the
// data ended inside it), which is not delivered and is among the rows lost.
// Never more than the rows delivered.
int64_t DeliveredDamagedRows(const faxcodec_report& report);

// The fax tags of a decoded page: the rows lost (segments that ended early)
// and the damaged rows the decoder delivered (`damaged_delivered`, see
// DeliveredDamagedRows), with CleanFaxData 0 (clean), 1 (damaged rows
// replaced) or 2 (rows lost or damaged rows left). The two sets of rows are
// apart, so the counts never exceed the page's rows.
struct FaxTags {
  int clean_fax_data = 0;
  int32_t bad_fax_lines = 0;
  int32_t consecutive_bad_fax_lines = 0;
};
FaxTags FaxTagsOf(const BadRows& lost, int64_t damaged_delivered, const faxcodec_report& report);

// "N damaged rows (first: row R, KIND, at byte B bit b)", or "" when the
// report has none. The same words on every route (raw, TIFF, info).
std::string ReportDamageText(const faxcodec_report& report);

// The report in one line: rows, damage, the end marker and bytes after it.
std::string ReportText(const faxcodec_report& report);

// The report as a JSON object (rows counted from 1, as in the messages).
std::string ReportJson(const faxcodec_report& report);

// `text` as a JSON string literal.
std::string JsonString(const std::string& text);

// What a fault means, for messages.
std::string FaultText(int32_t fault);

// The module's fault for the faxcodec_status that ended a decode through the
// plain API (FAX_FAULT_NONE for FAXCODEC_OK and FAXCODEC_END).
int32_t FaultOfStatus(int32_t status);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_FAX_LOAD_H
