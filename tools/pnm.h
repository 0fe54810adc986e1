// SPDX-License-Identifier: MIT
// Netpbm pictures in: PBM (P1, P4), PGM (P2, P5) and PPM (P3, P6), 8 or 16
// bits a sample, parsed as netpbm parses them: '#' comments anywhere between
// the header's numbers, and a comment that begins right after the last
// number runs to the end of its line; otherwise one whitespace byte ends the
// header of a binary picture.
#ifndef FAXCODEC_TOOLS_PNM_H
#define FAXCODEC_TOOLS_PNM_H

#include <string>

#include "bilevel_image.h"
#include "outcome.h"
#include "picture.h"

namespace fax::cli {

// The message of a failure names the problem only.
Outcome ReadPnm(const std::string& path, const PictureOptions& options, BilevelImage& image);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PNM_H
