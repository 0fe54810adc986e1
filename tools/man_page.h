// SPDX-License-Identifier: MIT
// The manual page faxcodec.1, made at build time from the help texts, so
// that the page and `faxcodec COMMAND --help` never disagree. Each command's
// option table is checked against its help: an option the table accepts and
// the help does not name is reported.
#ifndef FAXCODEC_TOOLS_MAN_PAGE_H
#define FAXCODEC_TOOLS_MAN_PAGE_H

#include <string>
#include <vector>

namespace fax::cli {

// The page in man(7) markup.
std::string ManPage(const char* version);

// "decode --name" for every option of a command's table that its help
// text does not mention.
std::vector<std::string> UndocumentedOptions();

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_MAN_PAGE_H
