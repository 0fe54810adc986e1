/*
 * Runs libtiff over a byte vector through client callbacks, so a TIFF can be written, closed and
 * opened again without touching disk. Encoding feeds scanlines into a one-strip file, then reopens
 * it and returns strip 0 undecoded; decoding goes the other way, storing the given strip raw and
 * asking libtiff for its pixels. Both passes share one MemoryTiff, which holds the file, its
 * cursor and the first message, and must outlive each TIFF handle opened on it.
 */
#include "fuzz/tiff_peer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace faxfuzz {
namespace {

// A growable in-memory file for libtiff's client I/O.
struct MemoryTiff {
  std::vector<uint8_t> bytes;
  // One cursor for reads and writes. A seek may leave it past the end.
  uint64_t at = 0;
  std::string complaint;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryTiff*>(h);
  // Testing the cursor first keeps the subtraction below from wrapping. Near the end the read is
  // short: at 90 of 100 bytes, a request for 20 returns 10.
  if (n <= 0 || m->at >= m->bytes.size()) return 0;
  const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), m->bytes.size() - m->at);
  std::memcpy(buf, m->bytes.data() + m->at, take);
  m->at += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryTiff*>(h);
  if (n <= 0) return 0;
  // Grows only when the write passes the end, so libtiff can go back and patch earlier bytes in
  // place. With 8 bytes and the cursor at 6, writing 4 grows the file to 10. A gap left by a seek
  // is filled with zeros.
  if (m->bytes.size() < m->at + static_cast<uint64_t>(n)) m->bytes.resize(m->at + static_cast<uint64_t>(n));
  std::memcpy(m->bytes.data() + m->at, buf, static_cast<std::size_t>(n));
  m->at += static_cast<uint64_t>(n);
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryTiff*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  if (whence == SEEK_END) base = m->bytes.size();
  // toff_t is unsigned, so a backward offset arrives wrapped and the sum wraps back: from 100, an
  // offset of 2^64 - 4 gives 96.
  m->at = base + off;
  return m->at;
}

// The vector belongs to the caller, so the file outlives TIFFClose and can be reopened.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->bytes.size(); }
// Returning 0 reports that no mapping exists, and libtiff falls back to MemRead.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

int Complain(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<MemoryTiff*>(user);
  // Errors and warnings both land here, and later ones leave the first in place. Text over 511
  // characters is cut.
  if (m->complaint.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->complaint = std::string(module ? module : "") + ": " + buf;
  }
  return 1;  // handled: nothing goes to stderr
}

TIFF* Open(MemoryTiff& m, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, Complain, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, Complain, &m);
  TIFF* t = TIFFClientOpenExt("memory", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap,
                              opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

uint16_t Compression(const PeerCoding& c) {
  return (c.format == 66 || c.format == 67) ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4;
}

void SetCodingFields(TIFF* t, const PeerCoding& c, uint32_t width, uint32_t height) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, c.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  // The whole picture is one strip, which is why the callers only handle strip 0.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height ? height : 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Must precede the Group 3 options: libtiff knows that tag only once the fax codec is selected.
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression(c));
  if (Compression(c) == COMPRESSION_CCITTFAX3) {
    uint32_t options = 0;
    if (c.format == 67) options |= GROUP3OPT_2DENCODING;
    if (c.fill_bits) options |= GROUP3OPT_FILLBITS;
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
  }
}

}  // namespace

std::vector<uint8_t> PeerEncode(const PeerCoding& coding, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels) {
  MemoryTiff m;
  TIFF* t = Open(m, "w");
  if (!t) return {};
  SetCodingFields(t, coding, width, height);
  // Fine resolution, so libtiff's two-dimensional coder uses K = 4.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  const uint32_t row_bytes = (width + 7) / 8;
  std::vector<uint8_t> row(row_bytes);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    // TIFFWriteScanline takes a non-const buffer, so each row is copied out of the const input. At
    // width 1728 a row is 216 bytes and row 3 starts at byte 648.
    std::copy_n(pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes, row.data());
    ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  }
  // Closing flushes the strip and writes the directory, so complaints are complete only
  // afterwards.
  TIFFClose(t);
  if (!ok || !m.complaint.empty()) return {};

  // Read the strip back out of the file libtiff wrote.
  m.at = 0;
  TIFF* r = Open(m, "r");
  if (!r) return {};
  std::vector<uint8_t> strip;
  uint64_t* counts = nullptr;
  if (TIFFGetField(r, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
    // The counts array belongs to `r`, so it is used before the close.
    strip.resize(counts[0]);
    if (TIFFReadRawStrip(r, 0, strip.data(), static_cast<tmsize_t>(strip.size())) != static_cast<tmsize_t>(strip.size()))
      strip.clear();
  }
  TIFFClose(r);
  return strip;
}

PeerDecoded PeerDecode(const PeerCoding& coding, uint32_t width, uint32_t height, const std::vector<uint8_t>& strip) {
  PeerDecoded out;
  MemoryTiff m;
  {
    TIFF* t = Open(m, "w");
    if (!t) return out;
    SetCodingFields(t, coding, width, height);
    // The strip goes in as it is: written raw, so libtiff's decoder sees the
    // bytes exactly as our loader does.
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size())) ==
                    static_cast<tmsize_t>(strip.size());
    TIFFClose(t);
    if (!ok || !m.complaint.empty()) {
      out.complaint = "wrapping: " + m.complaint;
      return out;
    }
  }
  // Back to the header, as the writer left the cursor elsewhere.
  m.at = 0;
  TIFF* r = Open(m, "r");
  if (!r) {
    out.complaint = "reopening: " + m.complaint;
    return out;
  }
  const uint32_t row_bytes = (width + 7) / 8;
  // Zero is white here, so rows libtiff does not reach stay white.
  out.pixels.assign(static_cast<std::size_t>(row_bytes) * height, 0);
  const tmsize_t want = static_cast<tmsize_t>(out.pixels.size());
  const tmsize_t got = TIFFReadEncodedStrip(r, 0, out.pixels.data(), want);
  TIFFClose(r);
  out.complaint = m.complaint;
  // A warning alone is enough to make this false, even when all the bytes arrived.
  out.clean = got == want && m.complaint.empty();
  return out;
}

}  // namespace faxfuzz
