// SPDX-License-Identifier: MIT
// Pages to a multi-page CCITT TIFF, each with its own resolution, written
// to a temporary beside the path and renamed over it only once complete.
#include "tiff_write.h"

#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "page_encode.h"

namespace faxpy {

namespace {

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// A file created beside the one it is to replace, renamed over it only once
// complete (Commit); removed if it never is. Its mode is what a file
// created in its place would have had (the old file's, else 0666 less the
// umask).
class TempBeside {
 public:
  explicit TempBeside(const std::string& path) : path_(path), temp_(path + ".XXXXXX") {
    fd_ = mkstemp(temp_.data());
    if (fd_ < 0) throw py::value_error(path + ": cannot create (" + std::strerror(errno) + ")");
    struct stat st {};
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
  }
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  ~TempBeside() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_.c_str());
  }
  const std::string& name() const { return temp_; }
  // A descriptor for libtiff, which closes it; ours stays open for the
  // final sync.
  int TakeDescriptor() const { return dup(fd_); }
  // Syncs the whole file (a write the kernel deferred fails here) and
  // renames it over the path.
  void Commit() {
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || std::rename(temp_.c_str(), path_.c_str()) != 0)
      throw py::value_error(path_ + ": cannot write (" + std::strerror(errno) + ")");
    committed_ = true;
  }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// One page's tags and its single strip; false when libtiff cannot write them.
bool WriteTiffPage(TIFF* t, const py::array& page, const std::string& coding, faxcodec_coding c, double xres,
                   double yres, uint16_t index, uint16_t count) {
  PackedSource source(page);
  const std::string bytes = EncodeToString(MakeEncodeOptions(coding, 4, false, false, true), source);
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, source.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, source.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, source.height);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(xres));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(yres));
  TIFFSetField(t, TIFFTAG_PAGENUMBER, index, count);
  if (c == FAXCODEC_G4) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  } else {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    // Our Group 3 rows end in byte-aligned EOLs: fill bits before each.
    TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS | (c == FAXCODEC_G3_2D ? GROUP3OPT_2DENCODING : 0));
  }
  return TIFFWriteRawStrip(t, 0, const_cast<char*>(bytes.data()), static_cast<tmsize_t>(bytes.size())) >= 0 &&
         TIFFWriteDirectory(t);
}

// PageNumber holds the page's index and the count in 16 bits each.
constexpr size_t kMaxTiffPages = 0xFFFF;

}  // namespace

void WriteTiff(const std::string& path, const py::list& pages, const std::string& coding) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  const faxcodec_coding c = CodingFromName(coding);
  if (c != FAXCODEC_G4 && c != FAXCODEC_G3_1D && c != FAXCODEC_G3_2D)
    throw py::value_error("write_tiff codes g3-1d, g3-2d or g4");
  if (pages.size() > kMaxTiffPages)
    throw py::value_error(path + ": " + std::to_string(pages.size()) + " pages: a TIFF's PageNumber counts " +
                          std::to_string(kMaxTiffPages) + " at most");
  // Every page goes to a temporary first: an error on any of them leaves
  // what was at `path` as it was.
  TempBeside temp(path);
  const int fd = temp.TakeDescriptor();
  TiffFile tif(fd < 0 ? nullptr : TIFFFdOpen(fd, temp.name().c_str(), "w"));
  if (!tif) {
    if (fd >= 0) close(fd);
    throw py::value_error(path + ": cannot create");
  }
  const auto count = static_cast<uint16_t>(pages.size());
  uint16_t index = 0;
  for (const py::handle& h : pages) {
    // (pixels, x dpi, y dpi), as the package hands each page over.
    const auto page = py::cast<py::tuple>(h);
    if (page.size() != 3) throw py::value_error("write_tiff: a page is (pixels, xres, yres)");
    const double xres = py::cast<double>(page[1]), yres = py::cast<double>(page[2]);
    if (!(xres > 0 && yres > 0 && xres < 1e6 && yres < 1e6))
      throw py::value_error(path + ": page " + std::to_string(index + 1) + ": resolution must be above 0 and below 1e6 dpi");
    if (!WriteTiffPage(tif.get(), py::cast<py::array>(page[0]), coding, c, xres, yres, index, count))
      throw py::value_error(path + ": cannot write page " + std::to_string(index + 1));
    ++index;
  }
  const bool flushed = TIFFFlush(tif.get()) == 1;
  tif.reset();
  if (!flushed) throw py::value_error(path + ": cannot write");
  temp.Commit();
}

}  // namespace faxpy
