// The tool's commands, and what they share.
#ifndef FAXCODEC_TOOLS_COMMANDS_H
#define FAXCODEC_TOOLS_COMMANDS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/args.h"
#include "tools/bilevel_image.h"
#include "tools/outcome.h"

namespace fax::cli {

int DecodeCommand(std::span<const std::string> args);
int EncodeCommand(std::span<const std::string> args);
int InfoCommand(std::span<const std::string> args);
int ConvertCommand(std::span<const std::string> args);

// Prints "faxcodec COMMAND: MESSAGE" and a pointer to the help; returns 1.
int UsageError(const char* command, const std::string& message);

// FAX_G3_1D, FAX_G3_2D or FAX_G4 for a --coding value; 0 when unknown.
int ParseCoding(const std::string& name);

// Reads --xres/--yres (1 to 100000) into `res`; false with `error` set.
bool ParseResolution(const ParsedArgs& args, Resolution& res, std::string& error);

// Reads --max-pixels into `limits`; false with `error` set.
bool ParseLimits(const ParsedArgs& args, ImageLimits& limits, std::string& error);

// Reads --jobs (default: the number of cores); false with `error` set.
bool ParseJobs(const ParsedArgs& args, int& jobs, std::string& error);

// The inputs: the positionals, then the names listed in --from-list.
bool CollectInputs(const ParsedArgs& args, std::vector<std::string>& inputs, std::string& error);

// True when `output` names a folder: it ends in '/' or is an existing folder.
bool IsFolderTarget(const std::string& output);

// Makes the folder if it is missing (its parent must exist).
Outcome EnsureFolder(const std::string& folder);

// The input's file name without its extension.
std::string Stem(const std::string& path);

// Page pattern: "%d", "%0Nd" replaced by the page number, "%%" by '%'.
bool HasPagePattern(const std::string& pattern);
std::string ExpandPagePattern(const std::string& pattern, int page);

// Size of a file in bytes, or -1.
int64_t FileSize(const std::string& path);

// `count` bytes at `offset` of a file (to its end when count is negative).
bool ReadFileBytes(const std::string& path, int64_t offset, int64_t count, std::vector<uint8_t>& bytes);

// True when the stream has at least one EOL and every EOL (eleven or more
// zero bits and a one) ends on a byte boundary: the T.4 fill-bits layout.
bool EolsEndOnByteBoundary(const std::vector<uint8_t>& bytes, bool lsb_first);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_COMMANDS_H
