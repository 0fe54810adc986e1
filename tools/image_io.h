// SPDX-License-Identifier: MIT
// Image files by kind: telling them apart by their first bytes, reading any
// of them for encoding, and choosing a row writer for decoded pages.
#ifndef FAXCODEC_TOOLS_IMAGE_IO_H
#define FAXCODEC_TOOLS_IMAGE_IO_H

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "picture.h"
#include "row_writer.h"

namespace fax::cli {

enum class FileKind { kUnreadable, kEmpty, kPbm, kPgm, kPpm, kPng, kJpeg, kTiff, kPdf, kGif, kOther };

// What the first bytes of a file say it is. kUnreadable sets errno.
FileKind SniffFile(const std::string& path);
// The same for a file's first bytes already read (at least 8, when the file
// has them); kEmpty for none.
FileKind SniffBytes(std::span<const uint8_t> head);

// A picture format (not a fax container): PBM, PGM, PPM, PNG, JPEG, GIF.
bool IsPicture(FileKind kind);
// "a PNG image", "a PDF document", ... for messages.
const char* FileKindName(FileKind kind);
// True when `path` names a regular file (following links).
bool IsRegularFile(const std::string& path);

// Reads a PBM, PGM, PPM, PNG, JPEG or TIFF picture as a page. The message
// names the problem only.
Outcome ReadImage(const std::string& path, const PictureOptions& options, BilevelImage& image);
// The same with the default picture options under `limits`.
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
