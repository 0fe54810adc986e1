// SPDX-License-Identifier: MIT
// libtiff as a peer: the same raw stream as the single strip of an in-memory
// TIFF, decoded with TIFFReadEncodedStrip; the same page encoded with
// TIFFWriteEncodedStrip into a TIFF whose bytes are counted and dropped. The
// in-memory files and the TIFF fields are the shared peer's
// (tests/support/tiff_peer.h).
#include <tiffio.h>

#include "bench/bench.h"
#include "support/tiff_peer.h"

namespace fax::bench {

namespace {

void SetPageFields(TIFF* t, const Page& page, Coding coding) {
  // Our Group 3 rows end with byte-aligned EOLs; libtiff writes the same.
  faxtest::SetStripFields(t, faxtest::PeerCoding{OurFormat(coding), true, false}, static_cast<uint32_t>(page.width),
                          static_cast<uint32_t>(page.height));
  faxtest::SetFineResolution(t);
}

}  // namespace

TiffCodec::TiffCodec(const Page& page) : page_(page) {
  TIFFSetWarningHandler(nullptr);
  decoded_.assign(page.RowBytes() * static_cast<std::size_t>(page.height), 0);
}

TiffCodec::~TiffCodec() {
  CloseRead();
  CloseWrite();
}

void TiffCodec::CloseRead() {
  if (read_tiff_) TIFFClose(static_cast<TIFF*>(read_tiff_));
  read_tiff_ = nullptr;
  source_.reset();
}

void TiffCodec::CloseWrite() {
  if (write_tiff_) TIFFClose(static_cast<TIFF*>(write_tiff_));
  write_tiff_ = nullptr;
  sink_.reset();
}

bool TiffCodec::SetStream(Coding coding, const std::vector<uint8_t>& stream, std::string& error) {
  CloseRead();
  // Write the TIFF around the raw stream, then open it for reading.
  source_ = std::make_unique<faxtest::MemoryTiff>();
  TIFF* t = source_->Open("w");
  if (!t) {
    error = "TIFFClientOpen for writing failed: " + source_->complaint();
    return false;
  }
  SetPageFields(t, page_, coding);
  std::vector<uint8_t> raw = stream;
  const bool wrote = TIFFWriteRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())) ==
                     static_cast<tmsize_t>(raw.size());
  TIFFClose(t);
  if (!wrote) {
    error = "TIFFWriteRawStrip failed: " + source_->complaint();
    return false;
  }
  // Mapped: libtiff decodes straight from our memory, its fastest path.
  read_tiff_ = source_->Open("r", /*map=*/true);
  if (!read_tiff_) {
    error = "TIFFClientOpen for reading failed: " + source_->complaint();
    return false;
  }
  return true;
}

// Decodes the strip into decoded_.
bool TiffCodec::DecodeOnce() {
  const tmsize_t size = static_cast<tmsize_t>(decoded_.size());
  return TIFFReadEncodedStrip(static_cast<TIFF*>(read_tiff_), 0, decoded_.data(), size) == size;
}

bool TiffCodec::PrepareEncode(Coding coding, std::string& error) {
  CloseWrite();
  sink_ = std::make_unique<faxtest::MemoryTiff>(faxtest::MemoryTiff::Writes::kDrop);
  input_ = page_.bits;
  TIFF* t = sink_->Open("w");
  if (!t) {
    error = "TIFFClientOpen for the null sink failed: " + sink_->complaint();
    return false;
  }
  SetPageFields(t, page_, coding);
  write_tiff_ = t;
  return EncodeOnce();
}

// Codes the whole page as strip 0. Writing strip 0 again replaces it, so the
// TIFF stays open across repetitions and only the coding is timed.
bool TiffCodec::EncodeOnce() {
  TIFF* t = static_cast<TIFF*>(write_tiff_);
  const tmsize_t size = static_cast<tmsize_t>(input_.size());
  if (TIFFWriteEncodedStrip(t, 0, input_.data(), size) < 0) return false;
  uint64_t* counts = nullptr;
  if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) encoded_bytes_ = static_cast<std::size_t>(counts[0]);
  return true;
}

}  // namespace fax::bench
