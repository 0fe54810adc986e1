// SPDX-License-Identifier: MIT
// JPEG pictures in, through libjpeg (libjpeg-turbo): decoded a row at a time
// straight to grey (the luma of YCbCr pictures; CMYK ones converted), with
// the resolution of a JFIF header.
#ifndef FAXCODEC_TOOLS_JPEG_IO_H
#define FAXCODEC_TOOLS_JPEG_IO_H

#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "picture.h"

namespace fax::cli {

Outcome ReadJpeg(const std::string& path, const PictureOptions& options, BilevelImage& image);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_JPEG_IO_H
