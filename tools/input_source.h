// SPDX-License-Identifier: MIT
// Inputs that can be read only once, from the front: standard input ("-"),
// pipes, FIFOs and character devices. Such an input is read whole into an
// anonymous in-memory file (at most kMaxHeldInputBytes), and everything that reads the input -- the
// format sniff, the probe's trial decodes, libtiff, libpng and the module's
// loads through the kernel -- opens that file by its /proc name, so each
// sees every byte, exactly as it would from a regular file.
#ifndef FAXCODEC_TOOLS_INPUT_SOURCE_H
#define FAXCODEC_TOOLS_INPUT_SOURCE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outcome.h"

namespace fax::cli {

// The most bytes of one input read once that are held in memory; past it
// the input is refused with a message that says so.
inline constexpr uint64_t kMaxHeldInputBytes = uint64_t{256} << 20;

// True for an input that can be read only once, from the front: "-",
// pipes, FIFOs, character devices and sockets.
bool IsReadOnceInput(const std::string& input);

// Runs `work` on a name that can be opened and read as often as needed: the
// input itself for a regular file (or a missing one: `work` reports it),
// else its in-memory copy. Messages from `work` name the input, not the copy.
Outcome WithReadableInput(const std::string& input, const std::function<Outcome(const std::string& path)>& work);

// The same for several inputs read together (the pages of one document):
// `work` gets one readable name an input, in order, all open at once.
Outcome WithReadableInputs(const std::vector<std::string>& inputs,
                           const std::function<Outcome(const std::vector<std::string>& paths)>& work);

// The input's name for a path `work` was given (the path itself otherwise).
std::string DisplayName(const std::string& path);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_INPUT_SOURCE_H
