// SPDX-License-Identifier: MIT
// Our codec as a host uses it: Qo_SaveRawFax over the kernel's standard row
// access, and Qo_LoadRawFax from a file into a kernel bitmap through the
// kernel's standard row callback.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bench/bench.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"

namespace fax::bench {

// Drives the codec through files and kernel bitmaps for one page. The constructor copies the page
// into source, which both encode methods read. SetStream writes a stream to disk, opens it and
// fills info, and has to succeed before a decode; DecodeOnce goes through the loader and its row
// callback, DecodePixelsOnce straight through the decoder, and both overwrite decoded.
// MeasureDecodeMemory stands apart from this state and reads the kernel's ledger around one load.
struct OurCodec::State {
  const Page* page = nullptr;
  KernelBitmap source{};   // the page, for encoding
  KernelBitmap decoded{};  // where decoding paints
  std::string stream_path; // the stream DecodeOnce reads
  std::string encode_path; // where EncodeToMemory writes
  int32_t stream_file = -1;
  int32_t null_file = -1;  // the sink EncodeOnce writes to
  FaxLoadInfo info{};
  FaxLoadProgress progress{};
  FltSaveParams save{};
};

OurCodec::OurCodec(const Page& page, const std::string& scratch_dir) : s_(new State) {
  s_->page = &page;
  // The process id keeps two running benchmarks apart in one scratch directory, and the page name
  // keeps the codecs of different pages apart.
  const std::string stem = scratch_dir + "/faxbench-" + std::to_string(getpid()) + "-" + page.name;
  s_->stream_path = stem + ".stream";
  s_->encode_path = stem + ".encoded";
  for (KernelBitmap* bm : {&s_->source, &s_->decoded}) {
    KernelInitBitmap(bm, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), 1);
    if (KernelAllocBitmap(bm, KERNEL_ALLOC_BITMAP_FLAGS) == 1) KernelPrepareBitmap(bm);
  }
  for (int32_t y = 0; y < page.height; ++y)
    if (uint8_t* row = KernelBitmapRow(&s_->source, y))
      std::memcpy(row, page.Row(y), page.RowBytes());
  KernelUseStandardRowAccess(&s_->save);
  // Opened once and kept, so EncodeOnce pays neither for opening a file nor for storing the
  // output.
  s_->null_file = KernelFileOpen("/dev/null", KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
}

OurCodec::~OurCodec() {
  if (s_->stream_file >= 0) KernelFileClose(s_->stream_file);
  if (s_->null_file >= 0) KernelFileClose(s_->null_file);
  std::remove(s_->stream_path.c_str());
  std::remove(s_->encode_path.c_str());
  for (KernelBitmap* bm : {&s_->source, &s_->decoded}) {
    // A bitmap whose allocation failed is skipped; for the others the constructor's steps are
    // undone in reverse, unprepare before free.
    if (bm->flags & KERNEL_BITMAP_ALLOCATED) {
      KernelUnprepareBitmap(bm);
      KernelFreeBitmap(bm);
    }
  }
  delete s_;
}

bool OurCodec::EncodeToMemory(Coding coding, std::vector<uint8_t>& stream, std::string& error) {
  const int32_t f = KernelFileOpen(s_->encode_path.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  if (f < 0) {
    error = "cannot create " + s_->encode_path;
    return false;
  }
  uint32_t total = 0;
  const int32_t r = Qo_SaveRawFax(&s_->save, f, &s_->source, 1, OurFormat(coding), 0, 0, 0, &total, 0, nullptr,
                                  nullptr);
  // Closed before the result is looked at, so the handle is released on failure too, and the file
  // is complete when it is reopened by name below.
  KernelFileClose(f);
  if (r != 1) {
    error = "Qo_SaveRawFax returned " + std::to_string(r);
    return false;
  }
  std::FILE* in = std::fopen(s_->encode_path.c_str(), "rb");
  stream.assign(total, 0);
  // The read checks both directions: fread comes up short if the file holds fewer than total
  // bytes, and fgetc finds a byte instead of EOF if it holds more.
  const bool ok = in && std::fread(stream.data(), 1, total, in) == total && std::fgetc(in) == EOF;
  if (in) std::fclose(in);
  if (!ok) error = "the encoded file does not hold the reported " + std::to_string(total) + " bytes";
  return ok;
}

bool OurCodec::SetStream(Coding coding, const std::vector<uint8_t>& stream, std::string& error) {
  if (s_->stream_file >= 0) KernelFileClose(s_->stream_file);
  // Reset at once, because a failure below returns early and the destructor would otherwise close
  // the old handle a second time.
  s_->stream_file = -1;
  std::FILE* out = std::fopen(s_->stream_path.c_str(), "wb");
  bool ok = out && std::fwrite(stream.data(), 1, stream.size(), out) == stream.size();
  // Buffered bytes may reach the disk only in fclose, so a write error can first show here.
  if (out && std::fclose(out) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + s_->stream_path;
    return false;
  }
  s_->stream_file = KernelFileOpen(s_->stream_path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  if (s_->stream_file < 0) {
    error = "cannot open " + s_->stream_path;
    return false;
  }
  // Starts from an empty struct so that nothing from the previous stream's load carries over.
  s_->info = FaxLoadInfo{};
  s_->info.format = OurFormat(coding);
  s_->info.width = static_cast<int32_t>(s_->page->width);
  s_->info.rows = static_cast<int32_t>(s_->page->height);
  s_->info.x_resolution = 204;
  s_->info.y_resolution = 196;
  s_->info.data_offset = 0;
  s_->info.flags = FAX_LOAD_VIEW_0;
  s_->progress.total_rows = s_->info.rows;
  return true;
}

bool OurCodec::DecodeOnce() {
  const int32_t r = Qo_LoadRawFax(nullptr, s_->stream_file, &s_->info, &s_->progress, &s_->decoded,
                                  KernelRowsToBitmap, 1, nullptr);
  // The loader attaches a fresh palette on every load; a host releases the
  // one it replaced, and so do we.
  if (s_->decoded.palette) {
    DeleteObject(s_->decoded.palette);
    // Cleared so that the next call cannot delete the same palette again if its load attaches
    // none.
    s_->decoded.palette = nullptr;
  }
  return r == 1;
}

bool OurCodec::CheckedDecode(std::string& error) {
  // Rows a load fails to deliver must not show the previous load's pixels.
  std::memset(s_->decoded.bits, 0xA5,
              static_cast<std::size_t>(s_->decoded.bytes_per_line) * static_cast<std::size_t>(s_->decoded.height));
  const bool ok = DecodeOnce();
  FaxLoadStatus status{};
  Qo_GetLoadStatus(&status);
  // A successful return is not enough: if 63 of 64 rows arrived, the row count fails the check
  // even when DecodeOnce gave true, and a full count still needs a clean end.
  if (!ok || status.rows != s_->info.rows || !FaxIsCleanEnd(status.fault)) {
    error = "Qo_LoadRawFax returned " + std::to_string(status.result) + " after " + std::to_string(status.rows) +
            " of " + std::to_string(s_->info.rows) + " rows, fault " + std::to_string(status.fault);
    return false;
  }
  return true;
}

bool OurCodec::DecodePixelsOnce() {
  // The file stays open between calls and its position moves as it is read, so each decode has to
  // go back to the first byte.
  if (KernelFileSeek(s_->stream_file, 0, 0) < 0) return false;
  FaxDecoder d;
  const auto width = static_cast<uint16_t>(s_->page->width);
  if (FaxDecoderInit(d, s_->info.format, width, false, s_->stream_file) != 0) return false;
  fax::RunPainter painter(width);
  // Rows are painted directly into the bitmap's memory, stepping by bytes_per_line, with no row
  // callback in between.
  PixelRows out{s_->decoded.bits, static_cast<std::size_t>(s_->decoded.bytes_per_line), painter};
  const uint32_t rows = DecodePixelRows(d, out, static_cast<uint32_t>(s_->info.rows));
  // Both conditions matter, since the decoder can be in a failed state even though the row count
  // is right.
  return rows == static_cast<uint32_t>(s_->info.rows) && !Failed(d);
}

bool OurCodec::CheckedDecodePixels(std::string& error) {
  // As in CheckedDecode, the fill removes the pixels of an earlier decode before this one runs.
  std::memset(s_->decoded.bits, 0xA5,
              static_cast<std::size_t>(s_->decoded.bytes_per_line) * static_cast<std::size_t>(s_->decoded.height));
  if (!DecodePixelsOnce()) {
    error = "the decode to pixels did not deliver every row";
    return false;
  }
  return true;
}

// Codes the page into the null sink; the byte total is required by the call but dropped, and only
// success is reported.
bool OurCodec::EncodeOnce(Coding coding) {
  uint32_t total = 0;
  return Qo_SaveRawFax(&s_->save, s_->null_file, &s_->source, 1, OurFormat(coding), 0, 0, 0, &total, 0, nullptr,
                       nullptr) == 1;
}

namespace {

// Takes the place of KernelRowsToBitmap when memory is measured: it paints nothing and adds each
// batch's count to the int32_t that user must point to.
int32_t CountRows(FaxLoadProgress*, KernelBitmap*, const uint16_t*, uint32_t, int32_t, int32_t count, void* user) {
  *static_cast<int32_t*>(user) += count;
  return 1;
}

}  // namespace

bool MeasureDecodeMemory(const std::vector<uint8_t>& stream, Coding coding, uint32_t width, int32_t rows,
                         const std::string& scratch_dir, DecodeMemory& out) {
  const std::string path = scratch_dir + "/faxbench-" + std::to_string(getpid()) + "-memory.stream";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(stream.data(), 1, stream.size(), f) == stream.size();
  if (f && std::fclose(f) != 0) ok = false;
  const int32_t file = ok ? KernelFileOpen(path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE) : -1;
  if (file >= 0) {
    KernelBitmap bitmap{};
    // Initialised but not allocated here, as CountRows needs no pixels; a page-sized buffer from
    // this function would otherwise blur the measurement.
    KernelInitBitmap(&bitmap, static_cast<int32_t>(width), rows, 1);
    FaxLoadInfo info{};
    info.format = OurFormat(coding);
    info.width = static_cast<int32_t>(width);
    info.rows = rows;
    info.flags = FAX_LOAD_VIEW_0;
    FaxLoadProgress progress{};
    progress.total_rows = rows;
    // CountRows only adds, so the count has to start from zero.
    out.rows = 0;
    KernelLedger before{};
    KernelGetLedger(&before);
    // Restarts the peak just before the load, so an earlier, higher one cannot be counted. With
    // 1000 bytes live before and a peak of 5000 during the load, peak_bytes becomes 4000.
    KernelResetLedgerPeak();
    ok = Qo_LoadRawFax(nullptr, file, &info, &progress, &bitmap, CountRows, 1, &out.rows) == 1;
    KernelLedger after{};
    KernelGetLedger(&after);
    out.peak_bytes = after.peak_live_bytes - before.live_bytes;
    out.allocations = after.allocations - before.allocations;
    // Released only after the second ledger reading, so the cleanup is not part of the figures.
    if (bitmap.palette) DeleteObject(bitmap.palette);
    bitmap.palette = nullptr;
    KernelFileClose(file);
  } else {
    ok = false;
  }
  // Reached on failure as well, so a partly written file is not left behind.
  std::remove(path.c_str());
  return ok;
}

const uint8_t* OurCodec::Decoded() const { return s_->decoded.bits; }

// The bitmap's line stride, which a caller must use to step from row to row in Decoded().
std::size_t OurCodec::DecodedRowBytes() const { return static_cast<std::size_t>(s_->decoded.bytes_per_line); }

}  // namespace fax::bench
