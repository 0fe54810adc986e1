// SPDX-License-Identifier: MIT
#include "args.h"

#include <charconv>

namespace fax::cli {

namespace {

// Turns a command line into a map of option values plus a list of positionals, guided by a table
// of option definitions, and converts option text to bounded integers. The parser walks the
// arguments once from left to right and looks each option up by its long or short spelling. Values
// are stored under the long name either way, so callers query a single key. The first bad argument
// ends the parse with a message, and what was stored before it stays in the output.
const OptionDef* FindLong(std::span<const OptionDef> defs, std::string_view name) {
  for (const OptionDef& s : defs)
    if (s.name == name) return &s;
  return nullptr;
}

const OptionDef* FindShort(std::span<const OptionDef> defs, char c) {
  for (const OptionDef& s : defs)
    if (s.short_name != 0 && s.short_name == c) return &s;
  return nullptr;
}

}  // namespace

bool ParseArgs(std::span<const std::string> args, std::span<const OptionDef> defs, ParsedArgs& out,
               std::string& error) {
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);  // includes "-" on its own
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    const OptionDef* def = nullptr;
    std::optional<std::string> inline_value;
    std::string shown;
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      const std::size_t eq = body.find('=');
      if (eq != std::string_view::npos) {
        inline_value = std::string(body.substr(eq + 1));
        body = body.substr(0, eq);
      }
      def = FindLong(defs, body);
      shown = "--" + std::string(body);
    } else {
      def = FindShort(defs, a[1]);
      shown = a.substr(0, 2);
      if (a.size() > 2) {
        // Flags cannot be bundled: -ab is refused even when -a is a known flag. For an option that
        // takes a value, -k4 yields "4".
        if (!def || !def->takes_value) {
          error = "unknown option " + a;
          return false;
        }
        inline_value = a.substr(2);
      }
    }
    if (!def) {
      error = "unknown option " + shown;
      return false;
    }
    if (!def->takes_value) {
      if (inline_value) {
        error = shown + " takes no value";
        return false;
      }
      out.values[std::string(def->name)] = "";
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = shown + " needs a value";
        return false;
      }
      // The next argument is consumed whatever it looks like, so a value may begin with a dash,
      // and "--" here does not end the options.
      inline_value = args[++i];
    }
    out.values[std::string(def->name)] = *inline_value;
  }
  return true;
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  // from_chars accepts a minus sign but not a plus, so one leading plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "12x" is refused, and so is a number too large for int64_t,
  // which from_chars reports through ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < min || v > max) return std::nullopt;
  return v;
}

}  // namespace fax::cli
