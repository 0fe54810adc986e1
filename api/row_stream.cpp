// SPDX-License-Identifier: MIT
#include "api/api_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/change_list.h"

namespace fax::api {
namespace {

void* MallocBlock(void*, std::size_t size) { return std::malloc(size); }
void FreeBlock(void*, void* block) { std::free(block); }

// Rows asked of the row decoders per call when the page has no height: they
// fill the RowBuffer (a request of 0 means as many as fit).
constexpr uint32_t kBatchRows = 0;

faxcodec_status StatusForFault(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::kNone:
    case DecodeFault::kDataEnd:
      return FAXCODEC_END;
    case DecodeFault::kInvalidCode:
    case DecodeFault::kReferenceOverrun:
      return FAXCODEC_E_INVALID_CODE;
    case DecodeFault::kDataTruncated:
      return FAXCODEC_E_TRUNCATED;
    case DecodeFault::kListFull:
    case DecodeFault::kRowBufferFull:
      return FAXCODEC_E_ROW_TOO_COMPLEX;
    case DecodeFault::kExtension:
      return FAXCODEC_E_EXTENSION;
    case DecodeFault::kBadWidth:
      return FAXCODEC_E_WIDTH;
    // Damage that ends the page under stop, or past the consecutive-row
    // limit under resync: codes that stand where they cannot, and a block
    // that ends inside a row. The report names which.
    case DecodeFault::kPrematureEol:
    case DecodeFault::kRowTooLong:
    case DecodeFault::kUnexpectedEol:
      return FAXCODEC_E_INVALID_CODE;
    case DecodeFault::kRowTooShort:
      return FAXCODEC_E_TRUNCATED;
  }
  return FAXCODEC_E_INVALID_CODE;
}

}  // namespace

faxcodec_allocator ResolveAllocator(const faxcodec_allocator* allocator) {
  if (allocator && allocator->alloc && allocator->free) return *allocator;
  return faxcodec_allocator{MallocBlock, FreeBlock, nullptr};
}

void* RawAlloc(const faxcodec_allocator& a, std::size_t size) { return a.alloc(a.user, size); }

void RawFree(const faxcodec_allocator& a, void* block) {
  if (block) a.free(a.user, block);
}

void* RawGrow(const faxcodec_allocator& a, void* block, std::size_t used, std::size_t size) {
  // malloc's own blocks grow by realloc, which moves a large block by
  // remapping its pages: nothing is copied and no fresh page is touched.
  if (a.alloc == MallocBlock && a.free == FreeBlock) return std::realloc(block, size);
  void* bigger = a.alloc(a.user, size);
  if (!bigger) return nullptr;
  if (used) std::memcpy(bigger, block, used);
  RawFree(a, block);
  return bigger;
}

faxcodec_status ToStreamOptions(const faxcodec_params& params, StreamOptions& out) {
  StreamOptions o;
  switch (params.coding) {
    case FAXCODEC_G3_1D: o.coding = Coding::kG3_1D; break;
    case FAXCODEC_G3_2D: o.coding = Coding::kG3_2D; break;
    case FAXCODEC_G4: o.coding = Coding::kG4; break;
    case FAXCODEC_MH_RLE: o.coding = Coding::kMhRle; break;
    case FAXCODEC_MH_RLEW: o.coding = Coding::kMhRleW; break;
    default: return FAXCODEC_E_ARGUMENT;
  }
  if (params.fill_order != FAXCODEC_MSB_FIRST && params.fill_order != FAXCODEC_LSB_FIRST) return FAXCODEC_E_ARGUMENT;
  if (params.damage != FAXCODEC_DAMAGE_STOP && params.damage != FAXCODEC_DAMAGE_RESYNC) return FAXCODEC_E_ARGUMENT;
  if (params.bad_rows != FAXCODEC_BAD_ROWS_PREVIOUS && params.bad_rows != FAXCODEC_BAD_ROWS_WHITE)
    return FAXCODEC_E_ARGUMENT;
  if (params.rows < 0 || params.damaged_rows_before_error < 0) return FAXCODEC_E_ARGUMENT;
  if (params.columns < 1 || params.columns > FAXCODEC_MAX_WIDTH) return FAXCODEC_E_WIDTH;
  o.lsb_first = params.fill_order == FAXCODEC_LSB_FIRST;
  o.byte_aligned = params.encoded_byte_align != 0;
  o.eol = params.end_of_line != 0;
  o.end_of_block = params.end_of_block != 0;
  // Without EndOfBlock the rows go on through concatenated Group 4 blocks,
  // each of which may be padded to a 16-bit word after its EOFB.
  o.all_blocks = !o.end_of_block;
  o.damage = params.damage == FAXCODEC_DAMAGE_RESYNC ? DamagePolicy::kResync : DamagePolicy::kStop;
  o.max_bad_rows = static_cast<uint32_t>(params.damaged_rows_before_error);

  o.bad_rows = params.bad_rows == FAXCODEC_BAD_ROWS_WHITE ? BadRowFill::kWhite : BadRowFill::kPrevious;
  // Under stop every damaged row ends the page, not only a code that cannot
  // be decoded: a row whose runs do not add up to the width, or an EOL inside
  // a T.6 row, is as much damage as a bad code. Resync replaces those rows and
  // goes on (Group 4, with no EOL to resync on, stops at the first).
  o.strict = o.damage == DamagePolicy::kStop;
  out = o;
  return FAXCODEC_OK;
}

int FormatFor(Coding coding) {
  switch (coding) {
    case Coding::kG3_1D:
    case Coding::kMhRle:
    case Coding::kMhRleW: return FAX_G3_1D;  // MH rows; the alignment comes from the stream options
    case Coding::kG3_2D: return FAX_G3_2D;
    default: return FAX_G4;
  }
}

faxcodec_report RowStream::report() const {
  faxcodec_report out;
  if (ended_) {
    ToPublicReport(report_, status_, out);
  } else {
    // Mid-page the decoder has read ahead of the rows handed out, so what it
    // met belongs to rows not yet delivered: only the count is given.
    ResetReport(out);
    out.rows = report_.rows;
  }
  return out;
}

void ToPublicReport(const DecodeReport& core, faxcodec_status status, faxcodec_report& out) {
  out = faxcodec_report{};
  out.rows = core.rows;
  out.damaged_rows = core.damaged_rows;
  out.longest_damaged_run = core.longest_damaged_run;
  out.first_damaged_row = core.first_damaged_row;
  out.first_damage_byte = core.first_damage_byte;
  out.first_damage_bit = core.first_damage_bit;
  out.first_damage_kind = static_cast<int32_t>(core.first_damage_kind);  // the same values
  switch (core.end_marker) {
    case EndMarker::kNone: out.end_marker = FAXCODEC_END_NONE; break;
    case EndMarker::kRtc: out.end_marker = FAXCODEC_END_RTC; break;
    case EndMarker::kEofb: out.end_marker = FAXCODEC_END_EOFB; break;
    case EndMarker::kDataEnd: out.end_marker = FAXCODEC_END_DATA_END; break;
  }
  out.bytes_used = core.bytes_used;
  out.bytes_after_end = core.bytes_after_end;
  out.stopped_by_damage = core.stopped_by_damage ? 1 : 0;
  out.rows_without_eols = core.rows_without_eols ? 1 : 0;
  out.status = status;
}

void ResetReport(faxcodec_report& report) {
  report = faxcodec_report{};
  report.first_damaged_row = -1;
  report.end_marker = FAXCODEC_END_NONE;
  report.status = FAXCODEC_OK;
}

int32_t RowStream::ReadCallback(void* context, uint8_t* buffer, uint32_t count) {
  auto& self = *static_cast<RowStream*>(context);
  if (self.read_failed_) return 0;
  const ptrdiff_t n = self.input_.read(self.input_.read_user, buffer, count);
  if (n < 0) {
    // The page ends here; Refill reports the read error rather than a fault.
    self.read_failed_ = true;
    return 0;
  }
  return static_cast<int32_t>(static_cast<std::size_t>(n) < count ? n : count);
}

faxcodec_status RowStream::Open(const faxcodec_params& params, const Input& input, bool tolerant,
                                StreamOutput output) {
  report_ = DecodeReport{};
  status_ = FAXCODEC_OK;
  ended_ = false;
  end_status_ = FAXCODEC_END;
  read_failed_ = false;
  batch_left_ = 0;
  StreamOptions options;
  if (const faxcodec_status s = ToStreamOptions(params, options); s != FAXCODEC_OK) return s;
  if (tolerant) options.strict = false;
  input_ = input;
  rows_wanted_ = static_cast<uint32_t>(params.rows);
  // A stream opened again for RunRows keeps its RowBuffer and its decoder's
  // lists and input block (the probe's trials decode one stream many times);
  // opened again for pixels it keeps a pixel block large enough, and the
  // RowBuffer for the next RunRows.
  const bool keep_rows = output == StreamOutput::kRunRows && rows_.size() * sizeof(uint16_t) == kRowBufferBytes;
  RestartDecoder(decoder_);
  // The output's block first (the RowBuffer, or the painter with its spare
  // row), then the decoder's lists and input.
  output_ = keep_rows ? StreamOutput::kRunRows : StreamOutput::kLater;
  batch_rows_ = 0;
  if (output == StreamOutput::kRunRows && UseRunRows() != FAXCODEC_OK) return FAXCODEC_E_NO_MEMORY;
  if (output == StreamOutput::kPixels && !TakePixelBlock(static_cast<uint32_t>(params.columns), 1))
    return FAXCODEC_E_NO_MEMORY;
  if (output == StreamOutput::kPixelBytes) {
    // Eight packed rows hold one row of bytes.
    if (!TakePixelBlock(static_cast<uint32_t>(params.columns), 8)) return FAXCODEC_E_NO_MEMORY;
    output_ = StreamOutput::kPixelBytes;
    black_byte_ = params.black_is_1 ? 1 : 0;
  }
  // Memory is read in place (most significant bit first) or in blocks as it
  // is bit-reversed; a read callback fills the decoder's input blocks.
  ByteSource source = input_.read ? ByteSource::Reader(ReadCallback, this) : ByteSource::Memory(input_.memory);
  if (input_.first_block != 0) source.first_block = input_.first_block;
  const int format = FormatFor(options.coding);
  if (FaxDecoderInit(decoder_, format, static_cast<uint16_t>(params.columns), options.lsb_first, source) != 0)
    return FAXCODEC_E_NO_MEMORY;
  if (read_failed_) return FAXCODEC_E_READ;
  ApplyStreamOptions(decoder_, options);
  SetPageRows(decoder_, rows_wanted_);
  decode_ = ChooseRowDecoder(format);
  return FAXCODEC_OK;
}

faxcodec_status RowStream::UseRunRows() {
  if (output_ == StreamOutput::kRunRows) return FAXCODEC_OK;
  if (output_ != StreamOutput::kLater || !rows_.Allocate(kRowBufferBytes)) return FAXCODEC_E_NO_MEMORY;
  output_ = StreamOutput::kRunRows;
  return FAXCODEC_OK;
}

bool RowStream::TakePixelBlock(uint32_t width, uint32_t batch_rows) {
  // The painter's toggle words, then the rows, in one block of words.
  constexpr std::size_t kPainterWords = (sizeof(RunPainter) + 7) / 8;
  const std::size_t row_words = (RowBytes(width) * batch_rows + 7) / 8;
  // A stream opened again keeps a block that is large enough.
  const std::size_t bytes = (kPainterWords + row_words) * 8;
  if (pixel_block_.size() * sizeof(uint64_t) < bytes && !pixel_block_.Allocate(bytes)) return false;
  static_assert(alignof(RunPainter) <= alignof(uint64_t));
  painter_ = new (pixel_block_.data()) RunPainter(width);
  batch_ = reinterpret_cast<uint8_t*>(pixel_block_.data() + kPainterWords);
  batch_rows_ = batch_rows;
  output_ = StreamOutput::kPixels;
  return true;
}

faxcodec_status RowStream::UsePixels(uint32_t batch_rows) {
  if (output_ == StreamOutput::kPixels) return FAXCODEC_OK;
  if (output_ != StreamOutput::kLater || !TakePixelBlock(decoder_.width, batch_rows < 1 ? 1 : batch_rows))
    return FAXCODEC_E_NO_MEMORY;
  return FAXCODEC_OK;
}

faxcodec_status RowStream::Decode(uint8_t* pixels, std::size_t stride, uint32_t rows, uint32_t& got) {
  got = 0;
  if (ended_) return end_status_;
  if (rows_wanted_ && report_.rows >= rows_wanted_) return Finish(FAXCODEC_END);
  uint32_t ask = rows;
  if (rows_wanted_ && rows_wanted_ - report_.rows < ask) ask = static_cast<uint32_t>(rows_wanted_ - report_.rows);
  const bool bytes = output_ == StreamOutput::kPixelBytes;
  PixelRows out{pixels, stride, *painter_, bytes, static_cast<uint8_t>(black_byte_ ^ 1), black_byte_};
  got = DecodePixelRows(decoder_, out, ask);
  // The painter keeps the bits past the width; the rows handed out hold 0
  // there.
  const uint32_t width = decoder_.width;
  if (width % 8 && !bytes)
    for (uint32_t i = 0; i < got; ++i) ClearPadBits(pixels + i * stride, width);
  if (got > 0) return FAXCODEC_OK;
  // The rows decoded before a read failed came from the data read before
  // it (the failed read looks like the end of the data to the decoder), and
  // are kept; the page ends with the read error after them.
  if (read_failed_) return Finish(FAXCODEC_E_READ);
  return Finish(decoder_.ended ? StatusForFault(decoder_.fault) : FAXCODEC_END);
}

faxcodec_status RowStream::DecodePixels(uint8_t* pixels, std::size_t stride, uint32_t rows, uint32_t& got) {
  const faxcodec_status s = Decode(pixels, stride, rows, got);
  report_.rows += got;
  return s;
}

faxcodec_status RowStream::NextRow(const uint8_t*& row) {
  if (ended_) return end_status_;
  const std::size_t bytes = RowBytes(decoder_.width);
  if (batch_left_ == 0) {
    uint32_t got = 0;
    if (const faxcodec_status s = Decode(batch_, bytes, batch_rows_, got); s != FAXCODEC_OK) return s;
    cursor_row_ = batch_;
    batch_left_ = got;
  }
  row = cursor_row_;
  cursor_row_ += bytes;
  --batch_left_;
  ++report_.rows;
  return FAXCODEC_OK;
}

faxcodec_status RowStream::Finish(faxcodec_status status) {
  ended_ = true;
  if (status == FAXCODEC_END && report_.rows == 0) status = FAXCODEC_E_NO_DATA;
  end_status_ = status;
  status_ = status == FAXCODEC_END ? FAXCODEC_OK : status;
  // What the decoder met: damage, where it was first met, the end marker and
  // the bytes used and left; the rows are those handed out.
  report_ = FinishReport(decoder_, report_.rows);
  // A failed read ends the page through the reader, not the stream.
  if (status == FAXCODEC_E_READ) report_.stopped_by_damage = false;
  return status;
}

faxcodec_status RowStream::Refill() {
  if (rows_wanted_ && report_.rows >= rows_wanted_) return Finish(FAXCODEC_END);
  uint32_t ask = kBatchRows;
  if (rows_wanted_) {
    const uint32_t left = rows_wanted_ - report_.rows;
    // A request is 16 bits; 0 would mean "fill the buffer".
    ask = left > 0xFFFFu ? 0 : left;
  }
  const uint16_t n = decode_(decoder_, rows_.span(), static_cast<uint16_t>(ask));
  if (read_failed_) return Finish(FAXCODEC_E_READ);
  if (n == 0) return Finish(decoder_.ended ? StatusForFault(decoder_.fault) : FAXCODEC_END);
  cursor_ = rows_.data();
  batch_left_ = n;
  return FAXCODEC_OK;
}

faxcodec_status RowStream::Next(const uint16_t*& run_row) {
  if (ended_) return end_status_;
  if (batch_left_ == 0) {
    if (const faxcodec_status s = Refill(); s != FAXCODEC_OK) return s;
  }
  run_row = cursor_;
  cursor_ = NextRunRow(cursor_);
  --batch_left_;
  ++report_.rows;
  return FAXCODEC_OK;
}

std::size_t RunRowChanges(const uint16_t* run_row, uint32_t width, uint32_t* out) {
  const uint32_t n = RunCount(run_row);
  const uint16_t* runs = Runs(run_row);
  // A row as the decoders make nearly every one, its runs adding up to the
  // width at most and none of 0 after the first, has a change at the end
  // of each run short of the right edge: the running sums, one pass with no
  // branch per run. (`out` has room for them: a row has at most width + 1
  // runs.) Any other row is taken run by run below.
  if (n >= 1 && n <= width + 1) {
    uint32_t x = runs[0];
    out[0] = x;
    uint32_t least = 1;  // the shortest run after the first
    for (uint32_t i = 1; i < n; ++i) {
      least = std::min<uint32_t>(least, runs[i]);
      x += runs[i];
      out[i] = x;
    }
    if (least != 0 && x <= width) return x == width ? n - 1 : n;
  }
  std::size_t count = 0;
  uint32_t x = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x += runs[i];
    if (x >= width) break;
    // A run of 0 between two others makes two changes at one column, which
    // cancel: neither is a change of colour.
    if (count > 0 && out[count - 1] == x && runs[i] == 0)
      --count;
    else
      out[count++] = x;
  }
  return count;
}

void InvertRow(uint8_t* row, uint32_t width) {
  const std::size_t bytes = RowBytes(width);
  for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  ClearPadBits(row, width);
}

}  // namespace fax::api

namespace fax::api {
// The public damage kinds are the core's values.
static_assert(static_cast<int>(DamageKind::kInvalidCode) == FAXCODEC_DAMAGE_INVALID_CODE);
static_assert(static_cast<int>(DamageKind::kTruncated) == FAXCODEC_DAMAGE_TRUNCATED);
static_assert(static_cast<int>(DamageKind::kPrematureEol) == FAXCODEC_DAMAGE_PREMATURE_EOL);
static_assert(static_cast<int>(DamageKind::kRowTooLong) == FAXCODEC_DAMAGE_ROW_TOO_LONG);
static_assert(static_cast<int>(DamageKind::kRowTooShort) == FAXCODEC_DAMAGE_ROW_TOO_SHORT);
static_assert(static_cast<int>(DamageKind::kUnexpectedEol) == FAXCODEC_DAMAGE_UNEXPECTED_EOL);
}  // namespace fax::api
