// SPDX-License-Identifier: MIT
// The tool's help texts.
#ifndef FAXCODEC_TOOLS_HELP_H
#define FAXCODEC_TOOLS_HELP_H

#include <string_view>

namespace fax::cli {

extern const std::string_view kMainHelp;
extern const std::string_view kDecodeHelp;
extern const std::string_view kEncodeHelp;
extern const std::string_view kInfoHelp;
extern const std::string_view kConvertHelp;  // beside the convert command

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_HELP_H
