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

namespace fax::cli {

// One page (directory, 0 = the first) of a TIFF picture.
Outcome ReadTiffPicture(const std::string& path, const PictureOptions& options, BilevelImage& image,
                        int directory = 0);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_TIFF_PICTURE_H
