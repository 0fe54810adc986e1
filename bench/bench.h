// SPDX-License-Identifier: MIT
// The benchmark's pieces: pages, the codecs under test (ours, libtiff,
// MuPDF) behind one small interface, and the code-word counter used to turn
// instruction counts into instructions per code word.
#ifndef FAXCODEC_BENCH_BENCH_H
#define FAXCODEC_BENCH_BENCH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/page.h"

namespace faxtest {
class MemoryTiff;
}

namespace fax::bench {

// The pages are the shared test-support page (1 = black, bits past the
// width 0 once loaded), with their names.
using Page = faxtest::Page;
using faxtest::FirstDifferentRow;

// Reads a binary PBM (P4) with the shared reader, names the page after the
// file and clears its padding bits. Returns false with a message in `error`.
bool LoadPbm(const std::string& path, Page& page, std::string& error);

// A small page made here for the smoke run: text-like strokes, a dithered
// band, solid black, long white runs, 1728 pixels wide.
Page SmokePage();

// The three codings, with the parameters each codec knows them by.
enum class Coding { kG31D, kG32D, kG4 };
inline constexpr Coding kCodings[] = {Coding::kG31D, Coding::kG32D, Coding::kG4};
const char* CodingName(Coding c);
int OurFormat(Coding c);  // FAX_G3_1D, FAX_G3_2D, FAX_G4

// Code words in the page's stream for `coding`, counted from the page itself
// with the usual T.4/T.6 mode choices: every mode code, every make-up and
// terminating run code, and for Group 3 one EOL per row (tag bits and fill
// not counted). Independent of every encoder under test.
uint64_t CountCodeWords(const Page& page, Coding coding);

// ----------------------------------------------------------------------
// Ours: Qo_LoadRawFax into a kernel bitmap, Qo_SaveRawFax from one.

class OurCodec {
 public:
  // `scratch_dir` holds the temporary stream file the decoder reads.
  OurCodec(const Page& page, const std::string& scratch_dir);
  ~OurCodec();
  OurCodec(const OurCodec&) = delete;
  OurCodec& operator=(const OurCodec&) = delete;

  // Encodes the page into `stream` (through a temporary file). False on failure.
  bool EncodeToMemory(Coding coding, std::vector<uint8_t>& stream, std::string& error);
  // Makes `stream` the one DecodeOnce reads (written to the temporary file).
  bool SetStream(Coding coding, const std::vector<uint8_t>& stream, std::string& error);

  // One timed operation each. EncodeOnce writes to a null sink.
  bool DecodeOnce();
  // The core's decode straight to pixels (DecodePixelRows) from the same
  // file into the same bitmap's rows, as a host that wants a bitmap has it.
  bool DecodePixelsOnce();
  // DecodePixelsOnce over a scrambled bitmap, then a check of the rows.
  bool CheckedDecodePixels(std::string& error);
  bool EncodeOnce(Coding coding);
  // DecodeOnce over a scrambled bitmap, then a check that the load delivered
  // every row without a fault.
  bool CheckedDecode(std::string& error);

  // The decoded page (rows of DecodedRowBytes()).
  const uint8_t* Decoded() const;
  std::size_t DecodedRowBytes() const;

 private:
  struct State;
  State* s_;
};

// The kernel memory a decode of `stream` holds at its peak, beyond what was
// live before it: Qo_LoadRawFax from a file in `scratch_dir`, rows to a
// callback that only counts them (no output bitmap). `rows` receives the
// rows delivered. False when the load fails.
struct DecodeMemory {
  int64_t peak_bytes = 0;
  int64_t allocations = 0;
  int32_t rows = 0;
};
bool MeasureDecodeMemory(const std::vector<uint8_t>& stream, Coding coding, uint32_t width, int32_t rows,
                         const std::string& scratch_dir, DecodeMemory& out);

// ----------------------------------------------------------------------
// libtiff: TIFFReadEncodedStrip on an in-memory TIFF holding our stream as
// its single strip; TIFFWriteEncodedStrip into a TIFF whose bytes are
// counted and dropped.

class TiffCodec {
 public:
  explicit TiffCodec(const Page& page);
  ~TiffCodec();
  TiffCodec(const TiffCodec&) = delete;
  TiffCodec& operator=(const TiffCodec&) = delete;

  bool SetStream(Coding coding, const std::vector<uint8_t>& stream, std::string& error);
  bool DecodeOnce();
  const uint8_t* Decoded() const { return decoded_.data(); }

  bool PrepareEncode(Coding coding, std::string& error);
  bool EncodeOnce();
  std::size_t EncodedBytes() const { return encoded_bytes_; }

 private:
  void CloseRead();
  void CloseWrite();
  const Page& page_;
  std::vector<uint8_t> decoded_;
  std::unique_ptr<faxtest::MemoryTiff> source_;  // the in-memory TIFF holding the stream
  std::unique_ptr<faxtest::MemoryTiff> sink_;    // counts and drops what encoding writes
  std::vector<uint8_t> input_;                   // the page, handed to libtiff as a writable buffer
  void* read_tiff_ = nullptr;
  void* write_tiff_ = nullptr;
  std::size_t encoded_bytes_ = 0;
};

// ----------------------------------------------------------------------
// MuPDF's CCITT fax filter over a memory stream (when it links).

bool MupdfAvailable();

class MupdfCodec {
 public:
  explicit MupdfCodec(const Page& page);
  ~MupdfCodec();
  MupdfCodec(const MupdfCodec&) = delete;
  MupdfCodec& operator=(const MupdfCodec&) = delete;

  void SetStream(Coding coding, const std::vector<uint8_t>& stream);
  bool DecodeOnce();
  const uint8_t* Decoded() const { return decoded_.data(); }

 private:
  const Page& page_;
  const std::vector<uint8_t>* stream_ = nullptr;
  int k_ = 0;
  std::vector<uint8_t> decoded_;
};

// ----------------------------------------------------------------------
// The kernel's run painting (RunRows into bitmap rows, as every load does
// through KernelRowsToBitmap) and run scan (KernelGetRunRows) on their own.

class KernelRuns {
 public:
  explicit KernelRuns(const Page& page);
  ~KernelRuns();
  KernelRuns(const KernelRuns&) = delete;
  KernelRuns& operator=(const KernelRuns&) = delete;

  // Paints the page's RunRows, batch by batch, into a scrambled bitmap and
  // compares it with the page.
  bool CheckedPaint(std::string& error);
  bool Paint();
  bool Scan();
  uint64_t Runs() const { return runs_; }

 private:
  struct State;
  State* s_;
  uint64_t runs_ = 0;
};

// ----------------------------------------------------------------------
// The page in the layouts of a CCITT TIFF, as tiffcp writes them (libtiff's
// encoder): one strip, 16-row strips, 256 x 256 tiles; decoded by our
// loaders from the TIFF file (strips with Qo_LoadRawFax at each strip's
// offset, tiles with Qo_LoadTiledFax) into a kernel bitmap. The tiles are
// loaded twice: with the run store (FAX_LOAD_TILE_RUN_STORE, what a host
// that wants the speed asks for) and with flags 0 (the band bitmap, a
// decoder per tile).

enum class Layout { kOneStrip, kStrips16, kTiles256, kTiles256Band };
inline constexpr Layout kLayouts[] = {Layout::kOneStrip, Layout::kStrips16, Layout::kTiles256, Layout::kTiles256Band};
const char* LayoutName(Layout layout);

class TiledPage {
 public:
  TiledPage(const Page& page, Coding coding, const std::string& scratch_dir);
  ~TiledPage();
  TiledPage(const TiledPage&) = delete;
  TiledPage& operator=(const TiledPage&) = delete;

  // Writes the three TIFF files (runs tiffcp). False with a message.
  bool Prepare(std::string& error);
  bool Decode(Layout layout);
  // Decode over a scrambled bitmap, then the page compared row by row.
  bool CheckedDecode(Layout layout, std::string& error);
  std::size_t CodedBytes(Layout layout) const;

 private:
  struct State;
  State* s_;
};

}  // namespace fax::bench

#endif  // FAXCODEC_BENCH_BENCH_H
