// Image files by kind: telling them apart by their first bytes, reading any
// of them for encoding, and choosing a row writer for decoded pages.
#ifndef FAXCODEC_TOOLS_IMAGE_IO_H
#define FAXCODEC_TOOLS_IMAGE_IO_H

#include <cstdio>
#include <memory>
#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "row_writer.h"

namespace fax::cli {

enum class FileKind { kUnreadable, kEmpty, kPbm, kPng, kTiff, kOther };

// What the first bytes of a file say it is. kUnreadable sets errno.
FileKind SniffFile(const std::string& path);

// Reads a PBM, PNG or 1-bit TIFF. The message names the problem only.
Outcome ReadImage(const std::string& path, const ImageLimits& limits, BilevelImage& image);

// Output formats of decoded pages.
enum class PageFormat { kNone, kPbm, kPng, kTiff };

// The format named by an extension ("pbm", "png", "tif", "tiff"); kNone otherwise.
PageFormat PageFormatFromName(const std::string& name);
const char* PageFormatExtension(PageFormat format);

// A writer of PBM or PNG rows to `out`.
std::unique_ptr<RowWriter> MakeRowWriter(PageFormat format, std::FILE* out);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_IMAGE_IO_H
