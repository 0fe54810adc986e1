// SPDX-License-Identifier: MIT
#include "support/tiff_peer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace faxtest {

// libtiff's client I/O over a MemoryTiff.
struct MemoryTiffIo {
  // Open passes the MemoryTiff itself as both the client handle and the handlers' user data, so
  // this cast serves every callback.
  static MemoryTiff& Of(thandle_t h) { return *static_cast<MemoryTiff*>(h); }

  static tmsize_t Read(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff& m = Of(h);
    // The end test comes before the subtraction below, which is unsigned and would wrap if a seek
    // had gone past the end.
    if (n <= 0 || !m.keep_ || m.at_ >= m.size_) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), m.size_ - m.at_);
    std::memcpy(buf, m.bytes_.data() + m.at_, take);
    m.at_ += take;
    return static_cast<tmsize_t>(take);
  }

  static tmsize_t Write(thandle_t h, void* buf, tmsize_t n) {
    MemoryTiff& m = Of(h);
    if (n <= 0) return 0;
    const uint64_t end = m.at_ + static_cast<uint64_t>(n);
    if (m.keep_) {
      // Grows only when the write passes the end: libtiff also goes back to patch earlier bytes. A
      // gap left by a seek is filled with zeros. While bytes are kept, bytes_.size() and size_
      // stay equal.
      if (m.bytes_.size() < end) m.bytes_.resize(end);
      std::memcpy(m.bytes_.data() + m.at_, buf, static_cast<std::size_t>(n));
    }
    m.at_ = end;
    m.size_ = std::max(m.size_, end);
    return n;
  }

  static toff_t Seek(thandle_t h, toff_t off, int whence) {
    MemoryTiff& m = Of(h);
    const uint64_t base = whence == SEEK_CUR ? m.at_ : whence == SEEK_END ? m.size_ : 0;
    // Offsets are unsigned, so a step back arrives as a huge number and wraps to the right place:
    // 100 + (2^64 - 10) gives 90. Seeking past the end grows nothing until a write.
    m.at_ = base + off;
    return m.at_;
  }

  // The bytes belong to the MemoryTiff and outlive the TIFF, which lets a file be closed after
  // writing and opened again for reading.
  static int Close(thandle_t) { return 0; }
  static toff_t Size(thandle_t h) { return Of(h).size_; }

  static int Map(thandle_t h, void** base, toff_t* size) {
    MemoryTiff& m = Of(h);
    // Returning 0 makes libtiff fall back to Read. A map is a bare pointer into bytes_, valid only
    // until the vector is resized or cleared.
    if (!m.map_ || !m.keep_) return 0;
    *base = m.bytes_.data();
    *size = m.size_;
    return 1;
  }
  static void Unmap(thandle_t, void*, toff_t) {}

  static int Complain(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    MemoryTiff& m = Of(user);
    // Errors and warnings both land here, and later ones are dropped. Open does not clear the
    // text, so a complaint survives reopening.
    if (m.complaint_.empty()) {
      char buf[512];
      std::vsnprintf(buf, sizeof buf, fmt, ap);
      m.complaint_ = std::string(module ? module : "") + ": " + buf;
    }
    return 1;  // handled: nothing goes to stderr
  }
};

TIFF* MemoryTiff::Open(const char* mode, bool map) {
  if (std::strchr(mode, 'w')) {
    bytes_.clear();
    size_ = 0;
  }
  at_ = 0;
  map_ = map;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, MemoryTiffIo::Complain, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, MemoryTiffIo::Complain, this);
  TIFF* t = TIFFClientOpenExt("memory", mode, this, MemoryTiffIo::Read, MemoryTiffIo::Write, MemoryTiffIo::Seek,
                              MemoryTiffIo::Close, MemoryTiffIo::Size, MemoryTiffIo::Map, MemoryTiffIo::Unmap, opts);
  // libtiff has copied the handlers into the TIFF by now, so the options can go even though the
  // TIFF stays open.
  TIFFOpenOptionsFree(opts);
  return t;
}

namespace {

uint16_t Compression(const PeerCoding& c) {
  return (c.format == FAX_G3_1D || c.format == FAX_G3_2D) ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4;
}

}  // namespace

void SetStripFields(TIFF* t, const PeerCoding& c, uint32_t width, uint32_t height) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, c.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  // One strip holds the whole page, since the encoder and decoder below touch strip 0 alone. A
  // page of height 0 declares 1 row, not 0.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height ? height : 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, Compression(c));
  if (Compression(c) == COMPRESSION_CCITTFAX3) {
    uint32_t options = 0;
    if (c.format == 67) options |= GROUP3OPT_2DENCODING;
    if (c.fill_bits) options |= GROUP3OPT_FILLBITS;
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
  }
  // A codec pseudo-tag: set after the compression that defines it.
  if (c.fax_mode != FAXMODE_CLASSIC) TIFFSetField(t, TIFFTAG_FAXMODE, c.fax_mode);
}

void SetFineResolution(TIFF* t) {
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

std::vector<uint8_t> PeerEncode(const PeerCoding& coding, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels) {
  MemoryTiff m;
  TIFF* t = m.Open("w");
  if (!t) return {};
  SetStripFields(t, coding, width, height);
  // Must precede the first row: libtiff picks K from the resolution when it starts coding the
  // strip.
  SetFineResolution(t);
  const uint32_t row_bytes = (width + 7) / 8;
  std::vector<uint8_t> row(row_bytes);
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    // TIFFWriteScanline takes a non-const buffer, so it gets a copy and the caller's pixels stay
    // untouched. They must hold height * row_bytes bytes; this is not checked.
    std::copy_n(pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes, row.data());
    ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  }
  // Closing flushes the strip and writes the directory, which can itself fail, so complaints are
  // looked at only afterwards. A mere warning also gives an empty result.
  TIFFClose(t);
  if (!ok || !m.complaint().empty()) return {};

  // Read the strip back out of the file libtiff wrote.
  TIFF* r = m.Open("r");
  if (!r) return {};
  std::vector<uint8_t> strip;
  // The array belongs to the TIFF, so it is used before TIFFClose.
  uint64_t* counts = nullptr;
  if (TIFFGetField(r, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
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
    TIFF* t = m.Open("w");
    if (!t) return out;
    SetStripFields(t, coding, width, height);
    // The strip goes in as it is: written raw, so libtiff's decoder sees the
    // bytes exactly as our loader does.
    const bool ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(strip.data()), static_cast<tmsize_t>(strip.size())) ==
                    static_cast<tmsize_t>(strip.size());
    TIFFClose(t);
    // Returning on any complaint here means that one found after the decode below came from
    // reading, not from wrapping.
    if (!ok || !m.complaint().empty()) {
      out.complaint = "wrapping: " + m.complaint();
      return out;
    }
  }
  TIFF* r = m.Open("r");
  if (!r) {
    out.complaint = "reopening: " + m.complaint();
    return out;
  }
  const uint32_t row_bytes = (width + 7) / 8;
  // Starts all white, so rows libtiff never reaches read as white. A 10 x 3 page takes 2 * 3 = 6
  // bytes.
  out.pixels.assign(static_cast<std::size_t>(row_bytes) * height, 0);
  const auto want = static_cast<tmsize_t>(out.pixels.size());
  const tmsize_t got = TIFFReadEncodedStrip(r, 0, out.pixels.data(), want);
  TIFFClose(r);
  out.complaint = m.complaint();
  // An error returns -1 and a short strip gives fewer bytes, so both fail this test. libtiff can
  // also report a bad row and carry on, which leaves the page complete but not clean.
  out.complete = got == want;
  out.clean = out.complete && m.complaint().empty();
  return out;
}

}  // namespace faxtest
