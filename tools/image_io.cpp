#include "image_io.h"

#include <cstring>

#include "output_file.h"
#include "pbm.h"
#include "png_io.h"
#include "tiff_io.h"

namespace fax::cli {

FileKind SniffFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileKind::kUnreadable;
  uint8_t head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return FileKind::kUnreadable;
  if (n == 0) return FileKind::kEmpty;
  if (n >= 2 && head[0] == 'P' && (head[1] == '1' || head[1] == '4')) return FileKind::kPbm;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n == 8 && std::memcmp(head, kPngSignature, 8) == 0) return FileKind::kPng;
  if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                 (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return FileKind::kTiff;
  return FileKind::kOther;
}

Outcome ReadImage(const std::string& path, const ImageLimits& limits, BilevelImage& image) {
  switch (SniffFile(path)) {
    case FileKind::kUnreadable:
      return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
    case FileKind::kPbm:
      return ReadPbm(path, limits, image);
    case FileKind::kPng:
      return ReadPng(path, limits, image);
    case FileKind::kTiff:
      return ReadBilevelTiff(path, limits, image);
    case FileKind::kEmpty:
      return Outcome::Fail(kExitIo, "empty file");
    case FileKind::kOther:
      break;
  }
  return Outcome::Fail(kExitIo, "not a PBM, PNG or TIFF image");
}

PageFormat PageFormatFromName(const std::string& name) {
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
  return nullptr;
}

}  // namespace fax::cli
