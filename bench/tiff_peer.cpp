// libtiff as a peer: the same raw stream as the single strip of an in-memory
// TIFF, decoded with TIFFReadEncodedStrip; the same page encoded with
// TIFFWriteEncodedStrip into a TIFF whose bytes are counted and dropped.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "bench/bench.h"

namespace fax::bench {

namespace {

// An in-memory file for TIFFClientOpen. With `keep` false the bytes written
// are dropped (only the size is tracked), which makes it a null sink.
struct MemFile {
  std::vector<uint8_t>* data = nullptr;
  bool keep = true;
  uint64_t pos = 0;
  uint64_t size = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->data || m->pos >= m->size) return 0;
  const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
  std::memcpy(buf, m->data->data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  const uint64_t end = m->pos + static_cast<uint64_t>(n);
  if (m->keep) {
    if (m->data->size() < end) m->data->resize(end);
    std::memcpy(m->data->data() + m->pos, buf, static_cast<std::size_t>(n));
  }
  m->pos = end;
  m->size = std::max(m->size, end);
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
  m->pos = base + off;
  return m->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->size; }

int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<MemFile*>(h);
  if (!m->keep || !m->data) return 0;
  *base = m->data->data();
  *size = m->size;
  return 1;
}

void MemUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMem(MemFile* m, const char* mode) {
  return TIFFClientOpen("faxbench", mode, m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

void SetPageFields(TIFF* t, const Page& page, Coding coding) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);  // 1 = black, as in our bitmaps
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, page.height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (coding == Coding::kG4) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  } else {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Our Group 3 rows end with byte-aligned EOLs; libtiff writes the same.
    uint32_t options = GROUP3OPT_FILLBITS;
    if (coding == Coding::kG32D) options |= GROUP3OPT_2DENCODING;
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, options);
  }
}

}  // namespace

struct TiffCodec::Source {
  MemFile file;
};
struct TiffCodec::Sink {
  MemFile file;
  std::vector<uint8_t> input;  // the page, handed to libtiff as a writable buffer
};

TiffCodec::TiffCodec(const Page& page) : page_(page) {
  TIFFSetWarningHandler(nullptr);
  decoded_.assign(page.RowBytes() * page.height, 0);
}

TiffCodec::~TiffCodec() {
  CloseRead();
  CloseWrite();
}

void TiffCodec::CloseRead() {
  if (read_tiff_) TIFFClose(static_cast<TIFF*>(read_tiff_));
  read_tiff_ = nullptr;
  delete source_;
  source_ = nullptr;
}

void TiffCodec::CloseWrite() {
  if (write_tiff_) TIFFClose(static_cast<TIFF*>(write_tiff_));
  write_tiff_ = nullptr;
  delete sink_;
  sink_ = nullptr;
}

bool TiffCodec::SetStream(Coding coding, const std::vector<uint8_t>& stream, std::string& error) {
  CloseRead();
  // Write the TIFF around the raw stream, then open it for reading.
  file_.clear();
  MemFile w{&file_, true, 0, 0};
  TIFF* t = OpenMem(&w, "w");
  if (!t) {
    error = "TIFFClientOpen for writing failed";
    return false;
  }
  SetPageFields(t, page_, coding);
  std::vector<uint8_t> raw = stream;
  const bool wrote = TIFFWriteRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())) ==
                     static_cast<tmsize_t>(raw.size());
  TIFFClose(t);
  if (!wrote) {
    error = "TIFFWriteRawStrip failed";
    return false;
  }
  source_ = new Source{MemFile{&file_, true, 0, file_.size()}};
  // Mapped: libtiff decodes straight from our memory, its fastest path.
  read_tiff_ = OpenMem(&source_->file, "r");
  if (!read_tiff_) {
    error = "TIFFClientOpen for reading failed";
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
  sink_ = new Sink;
  sink_->file = MemFile{nullptr, false, 0, 0};
  sink_->input = page_.bits;
  TIFF* t = OpenMem(&sink_->file, "w");
  if (!t) {
    error = "TIFFClientOpen for the null sink failed";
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
  const tmsize_t size = static_cast<tmsize_t>(sink_->input.size());
  if (TIFFWriteEncodedStrip(t, 0, sink_->input.data(), size) < 0) return false;
  uint64_t* counts = nullptr;
  if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) encoded_bytes_ = static_cast<std::size_t>(counts[0]);
  return true;
}

}  // namespace fax::bench
