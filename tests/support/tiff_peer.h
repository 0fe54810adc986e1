// SPDX-License-Identifier: MIT
// libtiff as a peer codec, entirely in memory: the one in-memory TIFF file
// of the tests, the fuzz harnesses and the benchmark, and the peer's coding
// and decoding of raw CCITT strips built on it.
#ifndef FAXCODEC_TESTS_SUPPORT_TIFF_PEER_H
#define FAXCODEC_TESTS_SUPPORT_TIFF_PEER_H

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"

namespace faxtest {

// A file in memory for libtiff's client I/O. It keeps what libtiff writes,
// or, as a null sink, only counts it. libtiff's errors and warnings on a
// TIFF opened here are kept (the first one) instead of printed. The object
// must outlive every TIFF opened on it.
class MemoryTiff {
 public:
  enum class Writes { kKeep, kDrop };
  explicit MemoryTiff(Writes writes = Writes::kKeep) : keep_(writes == Writes::kKeep) {}
  MemoryTiff(const MemoryTiff&) = delete;
  MemoryTiff& operator=(const MemoryTiff&) = delete;

  // Opens the file at its start in libtiff's `mode`; a mode that writes
  // ("w") starts an empty file. With `map`, libtiff reads through a memory
  // map of the bytes (its fastest path) instead of read calls. Null when
  // libtiff refuses.
  TIFF* Open(const char* mode, bool map = false);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t size() const { return size_; }  // bytes written, kept or not
  const std::string& complaint() const { return complaint_; }

 private:
  friend struct MemoryTiffIo;
  std::vector<uint8_t> bytes_;
  bool keep_ = true;
  bool map_ = false;
  uint64_t at_ = 0;
  uint64_t size_ = 0;
  std::string complaint_;
};

// How libtiff is told to code a strip. `format` is our format code (FAX_G3_1D,
// FAX_G3_2D, anything else Group 4); `fill_bits` asks libtiff's encoder to end every EOL
// on a byte boundary (T4Options bit 2); `lsb_first` is FillOrder 2;
// `fax_mode` is libtiff's FAXMODE pseudo-tag (FAXMODE_NOEOL | FAXMODE_NORTC:
// Group 3 rows without EOLs and no RTC).
struct PeerCoding {
  int32_t format = FAX_G4;
  bool fill_bits = false;
  bool lsb_first = false;
  int fax_mode = FAXMODE_CLASSIC;
};

// Sets the fields of a single-strip CCITT TIFF of `height` rows of `width`
// pixels, min-is-white (1 = black), coded as `coding` says.
void SetStripFields(TIFF* tiff, const PeerCoding& coding, uint32_t width, uint32_t height);
// 204 x 196 dpi: fine resolution, at which libtiff's two-dimensional coder
// uses K = 4, as ours does.
void SetFineResolution(TIFF* tiff);

// Codes `height` rows of `width` pixels (rows of (width + 7) / 8 bytes, most
// significant bit first, 1 black) and returns the strip's bytes, or an empty
// vector when libtiff refused.
std::vector<uint8_t> PeerEncode(const PeerCoding& coding, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels);

struct PeerDecoded {
  bool complete = false;        // libtiff decoded every row (it may have warned)
  bool clean = false;           // ... and said nothing
  std::string complaint;        // its first error or warning
  std::vector<uint8_t> pixels;  // height rows, 1 black
};

// Decodes a raw strip by storing it unchanged as the single strip of a TIFF.
PeerDecoded PeerDecode(const PeerCoding& coding, uint32_t width, uint32_t height, const std::vector<uint8_t>& strip);

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_SUPPORT_TIFF_PEER_H
