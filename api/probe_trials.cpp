// SPDX-License-Identifier: MIT
#include "api/probe_trials.h"

namespace fax::api {
namespace {

// Bytes at the end of a re-coded stream that may differ from the stream:
// the byte the last row shares with the end marker (or with the next row's
// codes, where the data is cut), EOFB's three, and the fill that takes the
// output to a whole 16-bit word.
constexpr size_t kCodedTail = 6;
// Trials of this many rows at most read a stream to be bit-reversed from a
// first block of kShortTrialBytes.
constexpr uint32_t kShortTrialRows = 64;
constexpr uint32_t kShortTrialBytes = 4096;
// Rows decoded to pixels at a time for the re-coding.
constexpr uint32_t kRecodeBatchRows = 16;
// Rows coded again at a standard width, or one the EOLs or the caller give:
// enough to tell the codes are the stream's own; the whole stream decodes
// at that width (it is the narrowest that does) and is not coded again.
constexpr uint32_t kPrefixRecodeRows = 256;

// Notes where a trial row ends and changes colour (TrialRows).
void NoteRow(TrialRows& t, const uint16_t* row, int32_t width) {
  const uint32_t n = RunCount(row);
  const uint16_t* runs = Runs(row);
  // A row that ended early at its EOL ends with a run to the right edge;
  // with fewer than two runs the row filled the whole width.
  const int32_t implied = n >= 2 ? width - runs[n - 1] : width;
  if (t.implied_width < 0)
    t.implied_width = implied;
  else if (implied != t.implied_width)
    t.implied_agree = false;
  // A change of a narrower page coded against its right edge lands within
  // 3 pixels of the trial's edge instead, and the rows after such a row are
  // out of step: only the changes of the rows up to the first one that
  // comes that close count, and of that row only those left of it.
  if (t.reached_edge) return;
  int32_t x = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {  // the last run ends at the edge itself
    x += runs[i];
    if (x >= width - kVerticalReach) {
      t.reached_edge = true;
      return;
    }
    if (x > t.rightmost_change) {
      t.rightmost_change = x;
      if (t.step_count < kMaxSteps) t.steps[t.step_count++] = x;
    }
  }
}

// The encoder's output against the stream, as it is written.
struct Comparison {
  std::span<const uint8_t> stream;
  size_t written = 0;
  size_t same = 0;  // bytes equal to the stream's before the first that is not
  bool differs = false;
};

int CompareWritten(void* user, const uint8_t* bytes, size_t size) {
  auto& c = *static_cast<Comparison*>(user);
  for (size_t i = 0; i < size && !c.differs; ++i) {
    if (c.written + i < c.stream.size() && c.stream[c.written + i] == bytes[i])
      ++c.same;
    else
      c.differs = true;
  }
  c.written += size;
  return 0;
}

}  // namespace

faxcodec_params LayoutParams(const StreamLayout& layout, int32_t width, uint32_t rows) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = layout.coding;
  p.columns = width;
  p.rows = static_cast<int32_t>(rows);
  p.fill_order = layout.lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  p.end_of_line = layout.eol ? 1 : 0;
  p.encoded_byte_align = layout.aligned ? 1 : 0;
  return p;
}

TrialRows ProbeDecodes::Trial(const StreamLayout& layout, int32_t width, uint32_t rows, bool stats, bool strict) {
  TrialRows t;
  const faxcodec_params p = LayoutParams(layout, width, rows);
  AllocatorScope scope(&kernel_allocator_);
  Input input;
  input.memory = data_;
  // A few rows of a stream to bit-reverse need a few KiB of it, not a block.
  if (rows != 0 && rows <= kShortTrialRows) input.first_block = kShortTrialBytes;
  if ((t.status = Note(trials_.Open(p, input, /*tolerant=*/!strict))) != FAXCODEC_OK) return t;
  for (;;) {
    const uint16_t* row = nullptr;
    const faxcodec_status s = trials_.Next(row);
    if (s != FAXCODEC_OK) {
      t.status = s == FAXCODEC_END ? FAXCODEC_OK : s;
      break;
    }
    ++t.rows;
    if (stats) NoteRow(t, row, width);
  }
  t.rtc = trials_.report().end_marker == FAXCODEC_END_RTC;
  return t;
}

Candidate ProbeDecodes::Confirm(const StreamLayout& layout, int32_t width, faxcodec_width_source how,
                                bool whole_recode) {
  Candidate c;
  c.layout = layout;
  c.width = width;
  c.how = how;
  // T.6 and Modified Huffman rows without EOLs leave an encoder no choice:
  // their rows are decoded to pixels and coded again on the way.
  const bool recode = layout.coding == FAXCODEC_G4 || (layout.coding == FAXCODEC_G3_1D && !layout.eol);
  if (recode && whole_recode) {
    c.recoded = CodesBack(layout, width, 0, c);
  } else {
    // Group 3 with EOLs: rows cut or filled at their EOL are kept and
    // counted, as a decode that resyncs keeps them; the others (with no EOL
    // to resync on) stop at the first damaged row, as a decode does.
    const bool group3_eols = layout.coding != FAXCODEC_G4 && layout.eol;
    const TrialRows t = Trial(layout, width, 0, false, /*strict=*/!group3_eols);
    if (out_of_memory_) return c;
    c.rows = t.rows;
    c.status = t.status;
    c.rtc = t.rtc;
    if (recode) {
      Candidate prefix = c;
      c.recoded = CodesBack(layout, width, c.rows < kPrefixRecodeRows ? c.rows : kPrefixRecodeRows, prefix);
      if (prefix.status == FAXCODEC_E_NO_MEMORY) c.status = prefix.status;
    }
  }
  c.clean = c.status == FAXCODEC_OK && c.rows > 0;
  c.cut = c.status == FAXCODEC_E_TRUNCATED && c.rows > 0;
  return c;
}

bool ProbeDecodes::CodesBack(const StreamLayout& layout, int32_t width, uint32_t rows_wanted, Candidate& c) {
  c.rows = 0;
  const faxcodec_params p = LayoutParams(layout, width, rows_wanted);
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = layout.coding;
  o.fill_order = p.fill_order;
  o.no_eol = layout.eol ? 0 : 1;
  o.byte_aligned = layout.aligned ? 1 : 0;
  o.rtc = 0;
  Comparison compare{data_};
  faxcodec_encoder* encoder = nullptr;
  c.status = Note(faxcodec_encoder_new(&o, static_cast<uint32_t>(width), CompareWritten, &compare, &allocator_, &encoder));
  if (c.status != FAXCODEC_OK) return false;
  {
    AllocatorScope scope(&kernel_allocator_);
    RowStream& rows = trials_;
    Input input;
    input.memory = data_;
    c.status = Note(rows.Open(p, input, false, StreamOutput::kLater));
    if (c.status == FAXCODEC_OK) c.status = Note(rows.UsePixels(kRecodeBatchRows));
    while (c.status == FAXCODEC_OK) {
      const uint8_t* row = nullptr;
      const faxcodec_status s = rows.NextRow(row);
      if (s != FAXCODEC_OK) {
        c.status = s == FAXCODEC_END ? FAXCODEC_OK : s;
        break;
      }
      ++c.rows;
      // Once the codes differ there is nothing more to compare; the rows
      // are still counted.
      if (!compare.differs && faxcodec_encoder_put_row(encoder, row) != FAXCODEC_OK) compare.differs = true;
    }
    c.rtc = rows.report().end_marker == FAXCODEC_END_RTC;
  }
  // Bytes written before the page's end come from a full output block with
  // more behind it: a difference there is no difference of the tail.
  const bool differs_inside = compare.differs;
  if (!differs_inside && faxcodec_encoder_finish(encoder) != FAXCODEC_OK) compare.differs = true;
  faxcodec_encoder_free(encoder);
  // All but the last few bytes written are the stream's (a cut stream's
  // bytes after its last whole row are the next row's, not the end marker).
  return !differs_inside && c.rows > 0 && compare.written > kCodedTail && compare.same + kCodedTail >= compare.written;
}

}  // namespace fax::api
