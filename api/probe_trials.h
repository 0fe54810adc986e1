// SPDX-License-Identifier: MIT
// The probe's two kinds of decode over one stream: trials of a few rows at
// a candidate width, and the whole-stream confirmation of a finalist.
//
// Trials are many (a Group 4 width search may make thousands), so they run
// on one RowStream opened again for each: its RowBuffer and its decoder's
// lists are taken once, on the first trial, and no trial allocates; the
// re-coding decodes on the same stream, to pixels. A
// confirmation decodes the whole stream as a decode with the same settings
// would, so that the rows it counts are the rows a decode writes; where the
// coding leaves an encoder no choice of codes (T.6, and Modified Huffman
// rows without EOLs) it also codes the rows again, row by row, and compares
// the bytes with the stream's own as they come.
#ifndef FAXCODEC_API_PROBE_TRIALS_H
#define FAXCODEC_API_PROBE_TRIALS_H

#include <cstdint>
#include <span>

#include "api/api_support.h"
#include "faxcodec/fax.h"

namespace fax::api {

// How the rows of a reading are laid out.
struct StreamLayout {
  faxcodec_coding coding = FAXCODEC_G4;  // G3_1D, G3_2D or G4 (MH-RLE: G3_1D, no EOLs, aligned)
  bool lsb = false;                      // least significant bit first
  bool eol = true;                       // Group 3: EOLs between the rows
  bool aligned = false;                  // rows start on byte boundaries
};

// The decode parameters of a layout at `width`, `rows` rows (0: all).
faxcodec_params LayoutParams(const StreamLayout& layout, int32_t width, uint32_t rows);

// The furthest a vertical mode code places a1 from b1.
inline constexpr int32_t kVerticalReach = 3;
// New rightmost changes kept from a trial at the widest width.
inline constexpr uint32_t kMaxSteps = 256;

// What a trial decode saw.
struct TrialRows {
  uint32_t rows = 0;
  faxcodec_status status = FAXCODEC_OK;  // FAXCODEC_OK: clean end, or the rows asked for
  // Group 3 with EOLs at the widest width: the width each row was coded at,
  // while the rows agree.
  int32_t implied_width = -1;
  bool implied_agree = true;
  // Group 4 at the widest width: the furthest right any row changes colour,
  // up to the first change that comes close to the right edge.
  int32_t rightmost_change = 0;
  bool reached_edge = false;
  // Each new rightmost change, in the order the rows reached it: the rows up
  // to the first one that runs past the page's own right edge decode as
  // coded, so the page's width is one of the first of these; the rows after
  // it are out of step and only add garbage further right.
  int32_t steps[kMaxSteps];
  uint32_t step_count = 0;
  bool rtc = false;  // the page ended at RTC
};

// A reading confirmed (or not) over the whole stream.
struct Candidate {
  StreamLayout layout;
  int32_t width = 0;
  uint32_t rows = 0;  // the rows a decode with these settings writes
  faxcodec_status status = FAXCODEC_OK;
  bool clean = false;       // the whole stream decoded without a fault
  bool cut = false;         // the rows decode up to the end of the data, which ends inside a row
  bool recoded = false;     // the rows code back to the stream's own bits
  bool rtc = false;         // the page ended at RTC
  faxcodec_width_source how = FAXCODEC_WIDTH_GIVEN;
};

class ProbeDecodes {
 public:
  ProbeDecodes(std::span<const uint8_t> data, const faxcodec_allocator& allocator)
      : data_(data), allocator_(allocator), kernel_allocator_(ToKernel(allocator)) {}

  // Decodes up to `rows` rows (0: the whole stream) tolerantly (rows cut or
  // filled are kept and only counted), or with `strict` as a decode does;
  // `stats` gathers what the width search needs.
  TrialRows Trial(const StreamLayout& layout, int32_t width, uint32_t rows, bool stats, bool strict = false);

  // The whole stream at `width`, as a decode would read it. Where rows code
  // back, all of them are coded again with `whole_recode`, else the first
  // kPrefixRecodeRows (the whole stream is then decoded as RunRows, which
  // costs no painting).
  Candidate Confirm(const StreamLayout& layout, int32_t width, faxcodec_width_source how, bool whole_recode);

  // An allocation failed on the way: the probe's answer is
  // FAXCODEC_E_NO_MEMORY, whatever the decodes said.
  bool out_of_memory() const { return out_of_memory_; }

  std::span<const uint8_t> data() const { return data_; }

 private:
  // The rows decoded again, through the encoder, against the stream: up to
  // `rows` rows (0: all); `c` gets the rows decoded and how the decode ended.
  bool CodesBack(const StreamLayout& layout, int32_t width, uint32_t rows, Candidate& c);
  faxcodec_status Note(faxcodec_status s) {
    if (s == FAXCODEC_E_NO_MEMORY) out_of_memory_ = true;
    return s;
  }

  std::span<const uint8_t> data_;
  faxcodec_allocator allocator_;
  KernelAllocator kernel_allocator_;
  // Reopened for every trial and every re-coding: its blocks (the RowBuffer,
  // the decoder's lists, the pixel rows) are kept.
  RowStream trials_;
  bool out_of_memory_ = false;
};

}  // namespace fax::api

#endif  // FAXCODEC_API_PROBE_TRIALS_H
