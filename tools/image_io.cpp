// SPDX-License-Identifier: MIT
#include "image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "output_file.h"
#include "jpeg_io.h"
#include "pbm.h"
#include "pnm.h"
#include "png_io.h"
#include "tiff_io.h"
#include "tiff_picture.h"

namespace fax::cli {

// Tells files apart by their leading bytes and sends each to the code that can read it, so a wrong
// extension does no harm on input. SniffFile reads up to eight bytes and leaves the verdict to
// SniffBytes; ReadImage picks a reader from that verdict. On the output side the choice runs from
// a format name to a PageFormat and then to a row writer. Nothing is kept between calls except
// errno, which the caller must read straight after kUnreadable.
FileKind SniffFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileKind::kUnreadable;
  uint8_t head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  // The error flag has to be read before fclose ends the stream. On Linux a directory opens for
  // reading and fails only here, while a short file merely gives a small n.
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return FileKind::kUnreadable;
  return SniffBytes(std::span<const uint8_t>(head, n));
}

FileKind SniffBytes(std::span<const uint8_t> bytes) {
  // The zeroed copy lets the tests index head freely even when fewer bytes came in; the checks on
  // n keep the padding from counting as content.
  uint8_t head[8] = {};
  const std::size_t n = std::min(bytes.size(), sizeof head);
  std::copy_n(bytes.begin(), n, head);
  if (n == 0) return FileKind::kEmpty;
  // Netpbm magic numbers are followed by whitespace (or, in practice, a comment).
  const bool pnm = n >= 3 && head[0] == 'P' && (std::isspace(head[2]) || head[2] == '#');
  // Each Netpbm kind has a plain and a binary digit: 1 and 4 for PBM, 2 and 5 for PGM, 3 and 6 for
  // PPM.
  if (pnm && (head[1] == '1' || head[1] == '4')) return FileKind::kPbm;
  if (pnm && (head[1] == '2' || head[1] == '5')) return FileKind::kPgm;
  if (pnm && (head[1] == '3' || head[1] == '6')) return FileKind::kPpm;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 8 && std::memcmp(head, kPngSignature, 8) == 0) return FileKind::kPng;
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return FileKind::kJpeg;
  if (n >= 5 && std::memcmp(head, "%PDF-", 5) == 0) return FileKind::kPdf;
  if (n >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0)) return FileKind::kGif;
  // The number after the byte-order mark is 42 for classic TIFF and 43 for BigTIFF, stored in that
  // order: 42 is 2A 00 after II and 00 2A after MM.
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return FileKind::kTiff;
  // Raw fax streams land here, as they have no signature. So does a PDF whose header is not at
  // byte 0, which is why info asks IsPdfFile about this kind.
  return FileKind::kOther;
}

bool IsPicture(FileKind kind) {
  switch (kind) {
    case FileKind::kPbm:
    case FileKind::kPgm:
    case FileKind::kPpm:
    case FileKind::kPng:
    case FileKind::kJpeg:
    case FileKind::kGif:
      return true;
    default:
      return false;
  }
}

const char* FileKindName(FileKind kind) {
  // With no default label, a compiler that checks enum switches can point out a kind added later.
  switch (kind) {
    case FileKind::kPbm:
      return "PBM image";
    case FileKind::kPgm:
      return "PGM image";
    case FileKind::kPpm:
      return "PPM image";
    case FileKind::kPng:
      return "PNG image";
    case FileKind::kJpeg:
      return "JPEG image";
    case FileKind::kGif:
      return "GIF image";
    case FileKind::kPdf:
      return "PDF document";
    case FileKind::kTiff:
      return "TIFF";
    case FileKind::kEmpty:
      return "empty file";
    case FileKind::kUnreadable:
    case FileKind::kOther:
      break;
  }
  return "file";
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // A failing stat gives false too, so false does not mean that something else exists at the path.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Outcome ReadImage(const std::string& path, const PictureOptions& options, BilevelImage& image) {
  switch (SniffFile(path)) {
    case FileKind::kUnreadable:
      // ErrnoText has to come right after the sniff, before another call can change errno.
      return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
    case FileKind::kPbm:
    case FileKind::kPgm:
    case FileKind::kPpm:
      return ReadPnm(path, options, image);
    case FileKind::kPng:
      return ReadPng(path, options, image);
    case FileKind::kJpeg:
      return ReadJpeg(path, options, image);
    case FileKind::kTiff:
      return ReadTiffPicture(path, options, image);
    case FileKind::kEmpty:
      return Outcome::Fail(kExitIo, "empty file");
    case FileKind::kPdf:
    case FileKind::kGif:
      return Outcome::Fail(kExitIo, std::string("is a ") + FileKindName(SniffFile(path)) + ", which encode does not read");
    case FileKind::kOther:
      break;
  }
  return Outcome::Fail(kExitIo, "not a PBM, PGM, PPM, PNG, JPEG or TIFF image");
}

Outcome ReadImage(const std::string& path, const ImageLimits& limits, BilevelImage& image) {
  // Everything but the limits keeps the defaults of PictureOptions.
  PictureOptions options;
  options.limits = limits;
  return ReadImage(path, options, image);
}

PageFormat PageFormatFromName(const std::string& name) {
  // The match is exact and case-sensitive: "PNG" gives kNone, and so does "pdf".
  if (name == "pbm") return PageFormat::kPbm;
  if (name == "png") return PageFormat::kPng;
  if (name == "tif" || name == "tiff") return PageFormat::kTiff;
  return PageFormat::kNone;
}

const char* PageFormatExtension(PageFormat format) {
  switch (format) {
    case PageFormat::kPbm:
      return "pbm";
    case PageFormat::kPng:
      return "png";
    case PageFormat::kTiff:
      return "tif";
    case PageFormat::kNone:
      break;
  }
  return "";
}

std::unique_ptr<RowWriter> MakeRowWriter(PageFormat format, std::FILE* out) {
  if (format == PageFormat::kPbm) return std::make_unique<PbmWriter>(out);
  if (format == PageFormat::kPng) return std::make_unique<PngWriter>(out);
  // kTiff and kNone have no row writer, so the caller must be ready for null.
  return nullptr;
}

}  // namespace fax::cli
