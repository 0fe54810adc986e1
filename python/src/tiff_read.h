// SPDX-License-Identifier: MIT
// The CCITT pages of a TIFF held in memory.
#ifndef FAXCODEC_PYTHON_TIFF_READ_H
#define FAXCODEC_PYTHON_TIFF_READ_H

#include <optional>
#include <string>
#include <vector>

#include "module_support.h"

namespace faxpy {

// Every page of the TIFF in `data` (or only those numbered in `pages`, 1 =
// the first), each as (page number, pixels, report, dpi): dpi is (x, y) in
// dots per inch, None when the file gives none. `name` names the file in
// messages.
py::list ReadTiff(py::buffer data, const std::string& name, const DamageOptions& damage,
                  const std::optional<std::vector<int>>& pages);

}  // namespace faxpy

#endif  // FAXCODEC_PYTHON_TIFF_READ_H
