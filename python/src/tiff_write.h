// SPDX-License-Identifier: MIT
// Pages to a multi-page CCITT TIFF.
#ifndef FAXCODEC_PYTHON_TIFF_WRITE_H
#define FAXCODEC_PYTHON_TIFF_WRITE_H

#include <string>

#include "module_support.h"

namespace faxpy {

// Writes `pages`, each (pixels, x dpi, y dpi), as one CCITT TIFF coded in
// `coding` (g3-1d, g3-2d or g4, any name the parser takes); what was at
// `path` stays as it was when any page fails.
void WriteTiff(const std::string& path, const py::list& pages, const std::string& coding);

}  // namespace faxpy

#endif  // FAXCODEC_PYTHON_TIFF_WRITE_H
