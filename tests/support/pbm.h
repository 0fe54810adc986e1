// SPDX-License-Identifier: MIT
// The one PBM reader and writer of the tests, the fuzz tools and the
// benchmark (the CLI has its own, which these check).
#ifndef FAXCODEC_TESTS_SUPPORT_PBM_H
#define FAXCODEC_TESTS_SUPPORT_PBM_H

#include <optional>
#include <string>

#include "support/page.h"

namespace faxtest {

// A binary PBM (P4), read strictly: whitespace and '#' comments in the
// header as netpbm allows, one whitespace byte after the height, then
// exactly the rows and nothing after them. The padding bits are kept as the
// file has them. Null when the file is missing or is not such a PBM.
std::optional<Page> ReadPbm(const std::string& path);

// Writes P4 (with a comment line in the header, which readers must skip)
// or, with `plain`, P1. False when the file could not be written.
bool WritePbm(const std::string& path, const Page& page, bool plain = false);

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_SUPPORT_PBM_H
