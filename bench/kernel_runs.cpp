// SPDX-License-Identifier: MIT
// KernelRuns: the page as the batches of RunRows a load hands to its row
// callback, painted into a kernel bitmap by the standard row callback; and
// the page's rows scanned back into RunRows.
#include <cstring>

#include "bench/bench.h"
#include "core/run_row.h"
#include "faxkernel/kernel.h"

namespace fax::bench {

// Holds one page as two bitmaps of equal size plus its rows as batches of runs. The constructor
// copies the page into source and scans it row by row into batches; Paint then replays those
// batches into painted, and Scan reads the same row ranges back out of source. CheckedPaint wraps
// Paint and compares the result with the page.
struct KernelRuns::State {
  const Page* page = nullptr;
  KernelBitmap source{};   // the page
  KernelBitmap painted{};  // where Paint paints
  struct Batch {
    int32_t first_row;
    int32_t count;
    std::vector<uint16_t> words;
  };
  std::vector<Batch> batches;
  std::vector<uint16_t> scanned;  // a RowBuffer for Scan
  FaxLoadProgress progress{};
};

KernelRuns::KernelRuns(const Page& page) : s_(new State) {
  s_->page = &page;
  for (KernelBitmap* bm : {&s_->source, &s_->painted}) {
    KernelInitBitmap(bm, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), 1);
    KernelAllocBitmap(bm, KERNEL_ALLOC_BITMAP_FLAGS);
  }
  // Stopping here leaves batches empty; the destructor still frees whichever bitmap was allocated.
  if (!(s_->source.flags & KERNEL_BITMAP_ALLOCATED) || !(s_->painted.flags & KERNEL_BITMAP_ALLOCATED)) return;
  for (int32_t y = 0; y < page.height; ++y)
    std::memcpy(KernelBitmapRow(&s_->source, y), page.Row(y), page.RowBytes());
  // Batches as full as a RowBuffer allows, as a decoder fills them.
  std::vector<uint16_t> one(kRowBufferWords);
  for (int32_t y = 0; y < page.height; ++y) {
    KernelGetRunRows(&s_->source, nullptr, one.data(), y, 1);
    const uint32_t n = RunCount(one.data());
    runs_ += n;
    // A row costs its n runs plus the header words. It opens a new batch when that sum would pass
    // kRowBufferFreeWords, while an exact fit stays in the current one. Rows arrive in order, so a
    // batch covers consecutive rows from first_row.
    if (s_->batches.empty() || s_->batches.back().words.size() + n + kRunRowHeaderWords > kRowBufferFreeWords)
      s_->batches.push_back(State::Batch{y, 0, {}});
    s_->batches.back().count++;
    s_->batches.back().words.insert(s_->batches.back().words.end(), one.begin(),
                                    one.begin() + static_cast<std::ptrdiff_t>(n + kRunRowHeaderWords));
  }
  s_->scanned.assign(kRowBufferWords, 0);
  s_->progress.total_rows = static_cast<int32_t>(page.height);
}

KernelRuns::~KernelRuns() {
  for (KernelBitmap* bm : {&s_->source, &s_->painted})
    if (bm->flags & KERNEL_BITMAP_ALLOCATED) KernelFreeBitmap(bm);
  delete s_;
}

bool KernelRuns::Paint() {
  if (!(s_->painted.flags & KERNEL_BITMAP_ALLOCATED)) return false;
  for (const State::Batch& b : s_->batches)
    KernelRowsToBitmap(&s_->progress, &s_->painted, b.words.data(), FAX_ROWS_ALWAYS, b.first_row, b.count, nullptr);
  return true;
}

bool KernelRuns::CheckedPaint(std::string& error) {
  const Page& page = *s_->page;
  if (!(s_->painted.flags & KERNEL_BITMAP_ALLOCATED)) {
    error = "no memory for the bitmaps of " + page.name;
    return false;
  }
  // The fill wipes the pixels of an earlier Paint, so a row that this one skips cannot pass on
  // old, correct contents.
  std::memset(s_->painted.bits, 0xA5, static_cast<std::size_t>(s_->painted.bytes_per_line) * static_cast<std::size_t>(page.height));
  Paint();
  const int64_t bad = FirstDifferentRow(page, s_->painted.bits, static_cast<std::size_t>(s_->painted.bytes_per_line));
  if (bad >= 0) {
    error = "KernelRowsToBitmap painted row " + std::to_string(bad) + " of " + page.name + " wrongly";
    return false;
  }
  return true;
}

bool KernelRuns::Scan() {
  if (!(s_->source.flags & KERNEL_BITMAP_ALLOCATED)) return false;
  // Every batch lands at the start of the same buffer, so afterwards scanned begins with the last
  // batch's rows.
  for (const State::Batch& b : s_->batches)
    KernelGetRunRows(&s_->source, nullptr, s_->scanned.data(), b.first_row, b.count);
  return true;
}

}  // namespace fax::bench
