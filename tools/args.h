// SPDX-License-Identifier: MIT
// Command-line parsing: long options (--name VALUE or --name=VALUE), short
// options (-o VALUE, -oVALUE), flags, "--" to end the options, positionals.
#ifndef FAXCODEC_TOOLS_ARGS_H
#define FAXCODEC_TOOLS_ARGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fax::cli {

struct OptionDef {
  std::string_view name;  // long name without the dashes
  char short_name;        // 0 when there is none
  bool takes_value;
};

struct ParsedArgs {
  std::map<std::string, std::string, std::less<>> values;  // last one given wins
  std::vector<std::string> positional;

  bool Has(std::string_view name) const { return values.find(name) != values.end(); }
  const std::string* Get(std::string_view name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

// Parses `args` (without the program and command names). On a bad command
// line returns false and sets `error` to a one-line message.
bool ParseArgs(std::span<const std::string> args, std::span<const OptionDef> defs, ParsedArgs& out,
               std::string& error);

// A whole decimal number in [min, max]; nullopt otherwise.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_ARGS_H
