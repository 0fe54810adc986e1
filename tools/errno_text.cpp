// SPDX-License-Identifier: MIT
// The text of errno, for messages. Built into the tool and into the PDF
// library it opens, which reports its own write errors.
#include <cerrno>
#include <cstring>
#include <string>

#include "output_file.h"

namespace fax::cli {

std::string ErrnoText() {
  char buf[256];
  // The GNU strerror_r returns the text (which may or may not be in buf).
  return strerror_r(errno, buf, sizeof buf);
}

}  // namespace fax::cli
