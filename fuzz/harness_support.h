// SPDX-License-Identifier: MIT
// Pieces the harnesses share: an in-memory file the kernel can read and
// write, an input reader, a row callback that checks every batch it is
// given, and a ledger snapshot.
#ifndef FAXCODEC_FUZZ_HARNESS_SUPPORT_H
#define FAXCODEC_FUZZ_HARNESS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"

namespace faxfuzz {

// A file that lives in memory (memfd). Its descriptor is a kernel file
// handle, and path() names it for the filter entries.
class MemFile {
 public:
  explicit MemFile(const std::vector<uint8_t>& bytes = {});
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  ~MemFile();
  int32_t fd() const { return fd_; }
  std::string path() const;
  // The whole file, and the descriptor rewound to its start.
  std::vector<uint8_t> Contents() const;
  void Rewind() const;

 private:
  int32_t fd_ = -1;
};

// Reads little-endian fields from the front of an input; past its end every
// field reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return at_ < size_ ? data_[at_++] : (at_++, 0); }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | (U8() << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  std::vector<uint8_t> Rest() const {
    return at_ < size_ ? std::vector<uint8_t>(data_ + at_, data_ + size_) : std::vector<uint8_t>{};
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// What the checking row callback saw. `problem` keeps the first broken rule.
struct RowCheck {
  int32_t width = 0;      // every RunRow's runs must add up to this
  int32_t rows = 0;       // rows delivered so far
  int32_t batches = 0;
  int32_t stop_batch = 0; // return stop_value at this batch (0: never)
  int32_t stop_value = 0;
  bool stopped = false;
  bool keep_runs = false; // append every row to `runs` (count, then the runs)
  std::vector<uint16_t> runs;
  std::string problem;

  void Fail(const std::string& what) {
    if (problem.empty()) problem = what;
  }
};

// A FaxRowCallback whose user data is a RowCheck: checks that batches follow
// one another, that the row flags are right, that every RunRow lies inside
// the RowBuffer and covers exactly the row width.
int32_t CheckingRowCallback(FaxLoadProgress* progress, KernelBitmap* bitmap, const uint16_t* rows,
                            uint32_t row_flags, int32_t first_row, int32_t count, void* user_data);

// The runs of a packed row (most significant bit first, 1 black), as a
// RunRow would hold them: white first, a leading 0 when it starts black.
void PackedRowRuns(const uint8_t* row, uint32_t width, std::vector<uint16_t>& out);

// A picture of `height` rows of `row_bytes` bytes built from `src`: mode 0
// the bytes themselves (noise, the unused bits of each last byte included),
// 1 runs of 1 to 256 pixels in alternating colours, 2 a row of runs and below
// it the row above shifted by up to 4 pixels with a few pixels flipped (what
// two-dimensional coding is for), 3 sparse black dots. All white when `src`
// is empty.
std::vector<uint8_t> MakePicture(int mode, uint32_t width, uint32_t height, uint32_t row_bytes,
                                 const std::vector<uint8_t>& src);

// Stops the fuzzer with the problem when there is one.
void AbortOnProblem(const std::string& problem);

// The runs of `rows` packed rows, one after the other as RowCheck keeps them.
std::vector<uint16_t> PictureRuns(const uint8_t* pixels, uint32_t width, uint32_t rows);

// The first of `rows` packed rows that no loader takes, -1 when there is
// none: a row's list holds FAX_MAX_LOAD_WIDTH changing elements with its
// end, so only a row of that width changing colour at every pixel from a
// black first one (one run more than the width) is too dense.
int32_t FirstOverDenseRow(const uint8_t* pixels, uint32_t width, uint32_t rows);

// Index of the first row in which two run lists (as RowCheck keeps them)
// paint different pixels, or -1 when every row paints the same. A run of 0
// between two runs is allowed in a RunRow (two equal changing elements), so
// rows are compared by the pixels they paint, not run by run.
int32_t FirstDifferentRow(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

// The first `rows` rows of a run list as RowCheck keeps it.
std::vector<uint16_t> FirstRows(const std::vector<uint16_t>& runs, int32_t rows);

// Ledger snapshot; Leaks() says what is still live compared with it.
struct LedgerMark {
  KernelLedger at;
  LedgerMark() { KernelGetLedger(&at); }
  std::string Leaks() const;
  int64_t AllocationsSince() const;
};

// Loads `bytes` with Qo_LoadRawFax through the checking row callback,
// keeping every row's runs.
struct StripLoad {
  int32_t result = 0;
  int32_t have_status = 0;
  FaxLoadStatus status{};
  RowCheck check;
  std::string leaks;
  FaxLoadReport report{};  // Qo_GetLoadReport after the load
};
StripLoad LoadStripRows(int32_t format, uint32_t width, int32_t rows, uint32_t flags, const std::vector<uint8_t>& bytes);

// Saves a packed picture with Qo_SaveRawFax through the kernel's standard
// row access on a kernel bitmap, and returns the stream. `problem` is set when
// the save does not succeed, reports another byte count than the file holds,
// or leaves anything live.
std::vector<uint8_t> EncodePicture(int32_t format, bool lsb_first, uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& pixels, std::string& problem);

// The stream bit at which each of the first `rows` rows of a stream ends:
// the row decoder is asked for one row at a time and the reader's position
// taken after each. Stops early when the decoder ends the page.
std::vector<uint64_t> RowEndBits(int32_t format, uint16_t width, bool lsb_first, const std::vector<uint8_t>& bytes,
                                 uint32_t rows);

// Turns every kernel fault switch off.
void ClearKernelFaults();

std::string Describe(const std::string& what, int64_t got, int64_t want);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_HARNESS_SUPPORT_H
