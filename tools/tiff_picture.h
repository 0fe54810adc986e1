// SPDX-License-Identifier: MIT
// TIFF pictures in for encoding: 1-bit pages as they are, and grey, RGB and
// palette pictures of 8 or 16 bits (any layout and compression libtiff
// reads), converted by libtiff to RGBA a band of rows at a time.
#ifndef FAXCODEC_TOOLS_TIFF_PICTURE_H
#define FAXCODEC_TOOLS_TIFF_PICTURE_H

#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "picture.h"

typedef struct tiff TIFF;

namespace fax::cli {

// One page (directory, 0 = the first) of a TIFF picture.
Outcome ReadTiffPicture(const std::string& path, const PictureOptions& options, BilevelImage& image,
                        int directory = 0);

// The pages of one TIFF read in turn from one open file: each page is
// reached from the one before, so reading every page reads each directory
// once.
class TiffPictureReader {
 public:
  explicit TiffPictureReader(const std::string& path);
  ~TiffPictureReader();
  TiffPictureReader(const TiffPictureReader&) = delete;
  TiffPictureReader& operator=(const TiffPictureReader&) = delete;

  Outcome Read(int directory, const PictureOptions& options, BilevelImage& image);
  // The directory the file is at (0 = the first).
  int directory() const;

 private:
  TIFF* tif_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_TIFF_PICTURE_H
