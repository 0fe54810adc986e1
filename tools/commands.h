// SPDX-License-Identifier: MIT
// The tool's commands, and what they share.
#ifndef FAXCODEC_TOOLS_COMMANDS_H
#define FAXCODEC_TOOLS_COMMANDS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.h"
#include "bilevel_image.h"
#include "fax_load.h"
#include "fax_save.h"
#include "outcome.h"
#include "picture.h"

namespace fax::cli {

int DecodeCommand(std::span<const std::string> args);
int EncodeCommand(std::span<const std::string> args);
int InfoCommand(std::span<const std::string> args);
int ConvertCommand(std::span<const std::string> args);

// Each command's option table, for the manual page and its check.
std::span<const OptionDef> DecodeOptionTable();
std::span<const OptionDef> EncodeOptionTable();
std::span<const OptionDef> InfoOptionTable();
std::span<const OptionDef> ConvertOptionTable();

// Prints "faxcodec COMMAND: MESSAGE" and a pointer to the help; returns 1.
int UsageError(const char* command, const std::string& message);

// FAX_G3_1D, FAX_G3_2D or FAX_G4 for a --coding value, in any case: g3-1d
// (also g3, mh), g3-2d (mr), g4 (mmr); 0 when unknown. Given `rle`, mh-rle
// and mh-rlew are taken too: FAX_G3_1D, with FAXCODEC_MH_RLE(W) in *rle.
int ParseCoding(const std::string& name, int32_t* rle = nullptr);
// The names ParseCoding takes, for messages.
extern const char* const kCodingNames;

std::string LowerCase(std::string text);

// Reads --damage, --bad-rows, --max-bad-rows and --all-blocks; false with
// `error` set.
bool ParseDamageHandling(const ParsedArgs& args, DamageHandling& damage, std::string& error);

// The names of a coded input's options: decode and info call them --coding,
// --byte-aligned and --no-eol; convert, whose --coding is the output's,
// --input-coding, --input-byte-aligned and --input-no-eol.
struct InputFormOptions {
  const char* coding = "coding";
  const char* byte_aligned = "byte-aligned";
  const char* no_eol = "no-eol";
};
inline constexpr InputFormOptions kConvertInputForm{"input-coding", "input-byte-aligned", "input-no-eol"};

// Reads a raw input's coding (0 when not given: probed) and stream form,
// refusing forms that contradict the coding: rows without EOLs outside
// Group 3, byte-aligned MH-RLE rows. False with `error` set.
bool ParseInputForm(const ParsedArgs& args, const InputFormOptions& names, int& format, StreamForm& form,
                    std::string& error);

// What an output is coded as: --coding (FAX_G4 when not given), and the
// form --byte-aligned, --no-eol, --k, --rtc and --no-rtc ask for.
struct OutputForm {
  int format = FAX_G4;
  EncodeForm form;
  // Some of the form was asked for (--byte-aligned, --no-eol, --k, --rtc,
  // --no-rtc): a coded page is carried over only in that form.
  bool form_given = false;
  // --k, --rtc or --no-rtc was given: what a coded page has there is not
  // known from its tags, so every page is coded again.
  bool recode = false;
};

// The output-form options encode and convert take. They are checked against
// the coding and each other: --rtc, --no-rtc and --no-eol need a Group 3
// coding with EOLs, --k needs g3-2d, MH-RLE rows are aligned already.
// False with `error` set.
bool ParseOutputForm(const ParsedArgs& args, OutputForm& out, std::string& error);

// The names of the output-form options, for "applies to" messages.
inline constexpr const char* kOutputFormOptions[] = {"byte-aligned", "no-eol", "k", "rtc", "no-rtc"};

// Reads --xres/--yres (1 to 100000) into `res`; false with `error` set.
// One given alone keeps the other axis at fax fine resolution (204 x 196).
bool ParseResolution(const ParsedArgs& args, Resolution& res, std::string& error);

// Reads --max-pixels into `limits`; false with `error` set.
bool ParseLimits(const ParsedArgs& args, ImageLimits& limits, std::string& error);

// Reads --threshold, --dither and --fit-width; false with `error` set.
bool ParsePictureOptions(const ParsedArgs& args, PictureOptions& options, std::string& error);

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
// A page pattern made from a one-page name, for messages that suggest one:
// "out/fax.png" gives "out/fax-%d.png" ('%' in the name doubled); "-"
// (standard output) gives "page-%d.EXT" with `extension`.
std::string PagePatternFor(const std::string& name, const std::string& extension);

// Size of a file in bytes, or -1.
int64_t FileSize(const std::string& path);

// `count` bytes at `offset` of a file (to its end when count is negative).
bool ReadFileBytes(const std::string& path, int64_t offset, int64_t count, std::vector<uint8_t>& bytes);

// True when the stream has at least one EOL and every EOL (eleven or more
// zero bits and a one) ends on a byte boundary: the T.4 fill-bits layout.
bool EolsEndOnByteBoundary(const std::vector<uint8_t>& bytes, bool lsb_first);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_COMMANDS_H
