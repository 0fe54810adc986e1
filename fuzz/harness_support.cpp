// SPDX-License-Identifier: MIT
#include "fuzz/harness_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "core/kernel_buffer.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/rows.h"
#include "fuzz/harness.h"

namespace faxfuzz {

// A setup failure ends the process at once instead of being returned, so it can't be mistaken for
// a result of the codec.
MemFile::MemFile(const std::vector<uint8_t>& bytes) {
  fd_ = memfd_create("faxfuzz", MFD_CLOEXEC);
  if (fd_ < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too; retrying it would leave done unchanged and the
    // loop could spin forever.
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing left the file offset at the end. Without this a reader of the descriptor would meet
  // end of file on its first read.
  Rewind();
}

MemFile::~MemFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Opening this path gives a descriptor with its own offset, separate from fd_. The name is good
// only while this object keeps fd_ open.
std::string MemFile::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

void MemFile::Rewind() const { ::lseek(fd_, 0, SEEK_SET); }

// Reads from the start whatever offset the codec left, and puts the offset back to 0, so the
// earlier position is lost.
std::vector<uint8_t> MemFile::Contents() const {
  std::vector<uint8_t> out;
  Rewind();
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  Rewind();
  return out;
}

std::string Describe(const std::string& what, int64_t got, int64_t want) {
  return what + ": got " + std::to_string(got) + ", want " + std::to_string(want);
}

// The RowCheck in user_data carries state from batch to batch: c.rows is the first row the next
// batch must name, so a gap, a repeat or a batch out of order shows up as a mismatch. Returns 1 to
// go on, or stop_value at the chosen batch.
int32_t CheckingRowCallback(FaxLoadProgress* progress, KernelBitmap* /*bitmap*/, const uint16_t* rows,
                            uint32_t row_flags, int32_t first_row, int32_t count, void* user_data) {
  auto& c = *static_cast<RowCheck*>(user_data);
  ++c.batches;
  if (c.stopped) c.Fail("row callback called again after it asked to stop");
  if (first_row != c.rows) c.Fail(Describe("batch first row", first_row, c.rows));
  if (count < 0) c.Fail(Describe("batch row count", count, 0));
  // The expected flags are worked out afresh from the row numbers. A load of 40 rows delivered as
  // one batch must carry both the first and the last flag; without a progress record the last flag
  // is never expected.
  uint32_t want_flags = FAX_ROWS_ALWAYS;
  if (first_row == 0) want_flags |= FAX_ROWS_FIRST;
  // Added in 64 bits, since first_row + count could overflow int32_t on a bad batch.
  if (progress && static_cast<int64_t>(first_row) + count == progress->total_rows) want_flags |= FAX_ROWS_LAST;
  if (row_flags != want_flags) c.Fail(Describe("row flags", row_flags, want_flags));
  if (count > 0 && !rows) c.Fail("rows delivered without a RowBuffer");

  // Every RunRow must lie inside the RowBuffer and cover exactly the width:
  // anything else is a row reported that was never written.
  std::size_t used = 0;
  // used is a cursor in 16-bit words. Each row's place follows from the run counts before it, so
  // the walk ends at the first problem: later positions would mean nothing.
  for (int32_t k = 0; k < count && rows && c.problem.empty(); ++k) {
    // The header has to lie inside the buffer before RunCount may read it. This also keeps the
    // subtraction in the next bound from wrapping below zero.
    if (used + fax::kRunRowHeaderWords > fax::kRowBufferWords) {
      c.Fail("row " + std::to_string(first_row + k) + " starts past the end of the RowBuffer");
      break;
    }
    const uint16_t* row = rows + used;
    const uint32_t n = fax::RunCount(row);
    if (n > fax::kRowBufferWords - used - fax::kRunRowHeaderWords) {
      c.Fail("row " + std::to_string(first_row + k) + " has " + std::to_string(n) +
             " runs, past the end of the RowBuffer");
      break;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += fax::Runs(row)[i];
    // For width 1728 the runs 1000, 700, 28 pass, while 1000, 700 give 1700 and fail.
    if (sum != static_cast<uint64_t>(c.width)) {
      c.Fail("row " + std::to_string(first_row + k) + ": runs add up to " + std::to_string(sum) + ", width " +
             std::to_string(c.width));
      break;
    }
    // Stored as a count followed by that many runs, the layout PackedRowRuns writes, so
    // FirstDifferentRow can compare decoded rows with a picture.
    if (c.keep_runs) {
      c.runs.push_back(static_cast<uint16_t>(n));
      c.runs.insert(c.runs.end(), fax::Runs(row), fax::Runs(row) + n);
    }
    used += fax::kRunRowHeaderWords + n;
  }
  c.rows += count > 0 ? count : 0;
  // batches was already raised for this call, so stop_batch counts from 1 and 0 never matches. The
  // rows of the stopping batch are checked and counted like any others.
  if (c.stop_batch > 0 && c.batches == c.stop_batch) {
    c.stopped = true;
    return c.stop_value;
  }
  return 1;
}

// Builds a picture of `height` rows from the input bytes.
std::vector<uint8_t> MakePicture(int mode, uint32_t width, uint32_t height, uint32_t row_bytes,
                                 const std::vector<uint8_t>& src) {
  std::vector<uint8_t> px(static_cast<std::size_t>(row_bytes) * height, 0);
  // An empty source leaves the picture all white; it must return here because next() takes the
  // index modulo src.size().
  if (src.empty() || px.empty() || width == 0) return px;
  // The leftmost pixel is the top bit of a byte and a set bit is black: x = 10 is mask 0x20 in
  // byte 1 of the row.
  auto set = [&](uint32_t y, uint32_t x, bool black) {
    uint8_t& b = px[static_cast<std::size_t>(y) * row_bytes + x / 8];
    const uint8_t m = static_cast<uint8_t>(0x80u >> (x % 8));
    b = black ? (b | m) : (b & static_cast<uint8_t>(~m));
  };
  std::size_t j = 0;
  // The source is used cyclically, so a few bytes can fill a picture of any size.
  auto next = [&]() { return src[j++ % src.size()]; };
  switch (mode) {
    case 0:  // raw bytes: noise, including the unused bits of each last byte
      for (auto& b : px) b = next();
      break;
    case 1: {  // runs of 1 to 256 pixels, alternating colour, across rows
      bool black = false;
      const uint64_t total = static_cast<uint64_t>(width) * height;
      for (uint64_t p = 0; p < total;) {
        // Byte 0 gives a run of 1 and 255 a run of 256, so p advances each time; the last run is
        // cut at the end of the picture.
        const uint64_t len = std::min<uint64_t>(next() + 1u, total - p);
        for (uint64_t k = 0; k < len; ++k, ++p) set(static_cast<uint32_t>(p / width), static_cast<uint32_t>(p % width), black);
        black = !black;
      }
      break;
    }
    case 2: {  // a row of runs, then each row the one above shifted by -4..4 pixels with a few flips
      bool black = false;
      for (uint32_t x = 0; x < width;) {
        const uint32_t len = std::min<uint32_t>(next() % 64u + 1u, width - x);
        for (uint32_t k = 0; k < len; ++k) set(0, x + k, black);
        x += len;
        black = !black;
      }
      for (uint32_t y = 1; y < height; ++y) {
        const int shift = static_cast<int>(next() % 9u) - 4;
        for (uint32_t x = 0; x < width; ++x) {
          // Signed, because the source column can fall left of the row. With shift 3, pixel 5
          // copies pixel 2 of the row above, and pixels 0 to 2 have no source and become white.
          const int64_t from = static_cast<int64_t>(x) - shift;
          const bool b = from >= 0 && from < width &&
                         (px[static_cast<std::size_t>(y - 1) * row_bytes + from / 8] & (0x80u >> (from % 8)));
          set(y, x, b);
        }
        const uint8_t flips = next() % 4u;
        for (uint8_t f = 0; f < flips; ++f) {
          const uint32_t x = (static_cast<uint32_t>(next()) << 8 | next()) % width;
          // Reads the row being built, not the one above, so two flips that hit the same pixel
          // cancel out.
          const bool b = px[static_cast<std::size_t>(y) * row_bytes + x / 8] & (0x80u >> (x % 8));
          set(y, x, !b);
        }
      }
      break;
    }
    default: {  // sparse dots
      const uint64_t total = static_cast<uint64_t>(width) * height;
      // A dot takes three bytes, and the extra one makes sure there is at least one: 10 bytes give
      // 4 dots, the last wrapping round to the start of the source.
      const std::size_t dots = src.size() / 3 + 1;
      for (std::size_t d = 0; d < dots; ++d) {
        const uint64_t p = ((static_cast<uint64_t>(next()) << 16) | (static_cast<uint64_t>(next()) << 8) | next()) % total;
        set(static_cast<uint32_t>(p / width), static_cast<uint32_t>(p % width), true);
      }
      break;
    }
  }
  return px;
}

// Appends one row to out as its run count, then the runs. Changes at 2 and 6 in a row of width 8
// append 3, 2, 4, 2; a row with no change appends 1, 8.
void PackedRowRuns(const uint8_t* row, uint32_t width, std::vector<uint16_t>& out) {
  // The runs are the distances between the row's changes (ForEachChange, the
  // scan the encoder and the kernel use), the last one reaching the width.
  const std::size_t count_at = out.size();
  // Holds the place of the count, which is known only after the scan. It is filled in by index
  // because push_back may move the vector's storage.
  out.push_back(0);
  uint32_t x = 0;
  uint16_t n = 0;
  fax::ForEachChange(row, width, [&](uint32_t c) {
    out.push_back(static_cast<uint16_t>(c - x));
    ++n;
    x = c;
    return true;
  });
  out.push_back(static_cast<uint16_t>(width - x));
  out[count_at] = static_cast<uint16_t>(n + 1);
}

std::vector<uint16_t> PictureRuns(const uint8_t* pixels, uint32_t width, uint32_t rows) {
  std::vector<uint16_t> out;
  // Rows are packed with no padding beyond the last byte: width 1729 takes 217 bytes.
  const std::size_t row_bytes = (width + 7) / 8;
  for (uint32_t y = 0; y < rows; ++y) PackedRowRuns(pixels + y * row_bytes, width, out);
  return out;
}

// Finds the first row with more runs than pixels, which needs at least as many changes as the row
// is wide. Gives -1 when there is none, and for widths other than the maximum without looking at
// the pixels.
int32_t FirstOverDenseRow(const uint8_t* pixels, uint32_t width, uint32_t rows) {
  if (width != FAX_MAX_LOAD_WIDTH) return -1;
  const std::size_t row_bytes = (width + 7) / 8;
  std::vector<uint16_t> runs;
  for (uint32_t y = 0; y < rows; ++y) {
    runs.clear();
    PackedRowRuns(pixels + y * row_bytes, width, runs);
    if (runs[0] > width) return static_cast<int32_t>(y);
  }
  return -1;
}

namespace {

// The runs of one row as the pixels they paint give them: runs of one colour
// that a run of 0 separates are merged, and only a leading white run may be 0.
void CanonicalRuns(const uint16_t* runs, std::size_t n, std::vector<uint32_t>& out) {
  // An even index in out is white and an odd one black. Runs 5, 0, 3, 4 become 8, 4: the empty
  // black run is skipped, the two white runs join, and the black 4 starts a new entry.
  out.assign(1, 0);  // the white run every row starts with
  for (std::size_t i = 0; i < n; ++i) {
    if (runs[i] == 0) continue;
    const bool black = i % 2 == 1;
    const bool last_black = out.size() % 2 == 0;
    if (black == last_black) out.back() += runs[i];
    else out.push_back(runs[i]);
  }
}

}  // namespace

// Rows are compared by the pixels they paint, so differing splits into empty runs don't count.
// Returns -1 when both lists match to the end; if one ends early, the result is the index of the
// first row it lacks.
int32_t FirstDifferentRow(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  std::size_t i = 0, j = 0;
  std::vector<uint32_t> ca, cb;
  for (int32_t row = 0;; ++row) {
    const bool a_end = i >= a.size(), b_end = j >= b.size();
    if (a_end || b_end) return a_end && b_end ? -1 : row;
    const std::size_t na = a[i], nb = b[j];
    // Both rows must be complete before their runs are read. A row cut short at the end of a list
    // counts as a difference.
    if (i + 1 + na > a.size() || j + 1 + nb > b.size()) return row;
    CanonicalRuns(a.data() + i + 1, na, ca);
    CanonicalRuns(b.data() + j + 1, nb, cb);
    if (ca != cb) return row;
    i += 1 + na;
    j += 1 + nb;
  }
}

// Steps from count to count to find the cut: for 1, 8, 3, 2, 4, 2 and one row it keeps 1, 8.
// Asking for more rows than there are returns the whole list.
std::vector<uint16_t> FirstRows(const std::vector<uint16_t>& runs, int32_t rows) {
  std::size_t i = 0;
  for (int32_t row = 0; row < rows && i < runs.size(); ++row) i += 1 + std::size_t{runs[i]};
  return std::vector<uint16_t>(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(std::min(i, runs.size())));
}

// Compares with the ledger taken at the mark and returns an empty string when nothing changed. A
// figure that fell is reported as well, so releasing something that was live before the mark shows
// too.
std::string LedgerMark::Leaks() const {
  KernelLedger now;
  KernelGetLedger(&now);
  std::string s;
  if (now.live_blocks != at.live_blocks) s += Describe("live kernel blocks", now.live_blocks, at.live_blocks) + "; ";
  if (now.live_bytes != at.live_bytes) s += Describe("live kernel bytes", now.live_bytes, at.live_bytes) + "; ";
  if (now.live_palettes != at.live_palettes) s += Describe("live palettes", now.live_palettes, at.live_palettes) + "; ";
  if (now.open_files != at.open_files) s += Describe("open files", now.open_files, at.open_files) + "; ";
  return s;
}

int64_t LedgerMark::AllocationsSince() const {
  KernelLedger now;
  KernelGetLedger(&now);
  return now.allocations - at.allocations;
}

// libFuzzer treats the abort as a crash and keeps the input that caused it.
void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "promise broken: %s\n", problem.c_str());
  std::abort();
}

StripLoad LoadStripRows(int32_t format, uint32_t width, int32_t rows, uint32_t flags, const std::vector<uint8_t>& bytes) {
  StripLoad r;
  r.check.width = static_cast<int32_t>(width);
  r.check.keep_runs = true;
  // Taken before the bitmap is set up and the load runs, so whatever they leave behind shows in
  // the comparison at the end.
  const LedgerMark mark;
  MemFile mf(bytes);
  const FaxLoadInfo info{format, static_cast<int32_t>(width), rows, 0, 200, 200, 0, flags};
  FaxLoadProgress progress{};
  progress.total_rows = rows;
  KernelBitmap bitmap;
  KernelInitBitmap(&bitmap, static_cast<int32_t>(width), 1, 1);
  r.result = Qo_LoadRawFax(nullptr, mf.fd(), &info, &progress, &bitmap, CheckingRowCallback, 1, &r.check);
  // Neither call takes anything that identifies a load, so both stay directly behind the one they
  // describe.
  r.have_status = Qo_GetLoadStatus(&r.status);
  Qo_GetLoadReport(&r.report);
  // A palette left in the bitmap is the caller's to delete, and it has to go before the ledger is
  // compared or it would count as a leak.
  if (bitmap.palette) DeleteObject(bitmap.palette);
  r.leaks = mark.Leaks();
  return r;
}

// pixels must hold height rows of (width + 7) / 8 bytes each. If the save fails, problem is set
// and the bytes written so far are still returned.
std::vector<uint8_t> EncodePicture(int32_t format, bool lsb_first, uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& pixels, std::string& problem) {
  const LedgerMark mark;
  KernelBitmap bitmap;
  KernelInitBitmap(&bitmap, static_cast<int32_t>(width), static_cast<int32_t>(height), 1);
  // Keeps picture row 0 as the first row saved; the other perspective would save the rows
  // bottom-up.
  bitmap.view_perspective = KERNEL_VIEW_TOP_DOWN;
  if (KernelAllocBitmap(&bitmap, KERNEL_ALLOC_BITMAP_FLAGS) != 1) {
    problem = "kernel bitmap allocation failed";
    return {};
  }
  const std::size_t row_bytes = (width + 7) / 8;
  // Copied row by row through KernelBitmapRow, so the bitmap's rows need not be packed as tightly
  // as those of pixels.
  for (uint32_t y = 0; y < height; ++y)
    std::copy_n(pixels.data() + y * row_bytes, row_bytes, KernelBitmapRow(&bitmap, static_cast<int32_t>(y)));
  FltSaveParams params{};
  KernelUseStandardRowAccess(&params);
  std::vector<uint8_t> bytes;
  {
    MemFile mf;
    uint32_t total = 0;
    const int32_t result = Qo_SaveRawFax(&params, mf.fd(), &bitmap, 1, format, 0, 0, 0, &total,
                                         lsb_first ? FAX_SAVE_LSB_FIRST : 0, nullptr, nullptr);
    bytes = mf.Contents();
    if (result != FAX_OK) problem = Describe("save result", result, FAX_OK);
    else if (total != bytes.size()) problem = Describe("bytes reported written", total, static_cast<int64_t>(bytes.size()));
  }
  KernelFreeBitmap(&bitmap);
  if (const std::string leaks = mark.Leaks(); !leaks.empty()) problem = "save left live: " + leaks;
  return bytes;
}

// Entry i is the stream's bit position just after row i. The list is shorter than rows when a row
// fails to decode, and empty when the decoder or its row buffer can't be set up.
std::vector<uint64_t> RowEndBits(int32_t format, uint16_t width, bool lsb_first, const std::vector<uint8_t>& bytes,
                                 uint32_t rows) {
  std::vector<uint64_t> ends;
  MemFile mf(bytes);
  fax::FaxDecoder d;
  fax::KernelBuffer<uint16_t> row_buffer;
  if (fax::FaxDecoderInit(d, format, width, lsb_first, mf.fd()) != 0 || !row_buffer.Allocate(fax::kRowBufferBytes))
    return ends;
  const fax::RowDecoder decode = fax::ChooseRowDecoder(format);
  while (ends.size() < rows && decode(d, row_buffer.span(), 1) == 1) ends.push_back(fax::StreamBit(d, d.reader));
  return ends;
}

void ClearKernelFaults() {
  KernelFailAllocation(0);
  KernelFailRead(0);
  KernelLimitWrites(-1);
}

void AppendU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  AppendU16(out, v & 0xFFFF);
  AppendU16(out, v >> 16);
}

}  // namespace faxfuzz
