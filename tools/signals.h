// SPDX-License-Identifier: MIT
// Temporary files removed when the tool is stopped by SIGINT, SIGTERM or
// SIGHUP. Each temporary is registered in a fixed table of slots the signal
// handler can walk without locks or allocation; the handler unlinks every
// registered name and ends the process with status 128 + the signal.
#ifndef FAXCODEC_TOOLS_SIGNALS_H
#define FAXCODEC_TOOLS_SIGNALS_H

#include <string>

namespace fax::cli {

// Installs the handlers (once, before any worker thread starts).
void InstallCleanupHandlers();

// Creates a unique file from `templ` (ending in XXXXXX, as for mkstemp) and
// registers it for removal on a signal, with the signals blocked in this
// thread between the two so no handler can run while the name is unknown.
// Returns the descriptor (and the name in `templ`), or -1 with errno set.
// `slot` receives the registration, -1 when the table was full (the file is
// then made but not removed on a signal).
int CreateRegisteredTemp(std::string& templ, int& slot);

// Forgets a registration once its file is renamed or removed.
void ReleaseTemp(int slot);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_SIGNALS_H
