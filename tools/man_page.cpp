// SPDX-License-Identifier: MIT
#include "man_page.h"

#include <span>
#include <string_view>

#include "commands.h"
#include "help.h"

namespace fax::cli {

namespace {

struct CommandHelp {
  const char* name;
  std::string_view help;
  std::span<const OptionDef> (*options)();
};

const CommandHelp kCommands[] = {
    {"decode", kDecodeHelp, DecodeOptionTable},
    {"encode", kEncodeHelp, EncodeOptionTable},
    {"info", kInfoHelp, InfoOptionTable},
    {"convert", kConvertHelp, ConvertOptionTable},
};

// Text for roff: backslashes escaped, hyphens as minus signs (so that
// options can be searched for and copied), a leading '.' or '\'' guarded.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::size_t Indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// One help text as man markup: "Usage:" lines for the synopsis, "Heading:"
// lines as subsections, "  TERM   description" lines (and the more deeply
// indented lines under them) as tagged paragraphs, the rest as prose.
std::string Body(std::string_view help, std::string& synopsis) {
  std::string out;
  bool in_entry = false;
  bool after_usage = false;
  std::size_t at = 0;
  while (at < help.size()) {
    std::size_t end = help.find('\n', at);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view line = help.substr(at, end - at);
    at = end + 1;
    const std::size_t indent = Indent(line);
    const std::string_view text = Trim(line);
    if (line.starts_with("Usage: ")) {
      synopsis += Roff(Trim(line.substr(7))) + "\n.br\n";
      after_usage = true;
      continue;
    }
    if (after_usage && indent > 0 && text.starts_with("faxcodec ")) {
      synopsis += Roff(text) + "\n.br\n";
      continue;
    }
    after_usage = false;
    if (text.empty()) {
      in_entry = false;
      out += ".PP\n";
      continue;
    }
    if (indent == 0 && text.back() == ':' && text.find(' ', text.size() > 20 ? 0 : text.size()) == std::string_view::npos) {
      in_entry = false;
      out += ".SS " + Roff(text.substr(0, text.size() - 1)) + "\n";
      continue;
    }
    if (indent == 2) {
      // A term, then two or more blanks, then its description.
      const std::size_t gap = text.find("  ");
      out += ".TP\n.B " + Roff(text.substr(0, gap)) + "\n";
      if (gap != std::string_view::npos) out += Roff(Trim(text.substr(gap))) + "\n";
      in_entry = true;
      continue;
    }
    out += Roff(in_entry ? text : Trim(line)) + "\n";
  }
  return out;
}

}  // namespace

std::string ManPage(const char* version) {
  std::string synopsis, sections;
  const std::string main_body = Body(kMainHelp, synopsis);
  synopsis.clear();  // the commands' own usage lines say more
  for (const CommandHelp& c : kCommands) {
    std::string body = Body(c.help, synopsis);
    std::string heading = std::string("FAXCODEC ") + c.name;
    for (char& ch : heading) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    sections += ".SH \"" + heading + "\"\n" + body;
  }
  std::string page;
  page += ".\\\" Made by faxcodec help --man from the tool's help texts; do not edit.\n";
  page += ".TH FAXCODEC 1 \"\" \"faxcodec " + Roff(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\nfaxcodec \\- read and write CCITT fax streams (T.4 and T.6)\n";
  page += ".SH SYNOPSIS\n.nf\n" + synopsis + ".fi\n";
  page += ".SH DESCRIPTION\n" + main_body;
  page += sections;
  page += ".SH \"SEE ALSO\"\n.BR tiffinfo (1),\n.BR fax2tiff (1),\n.BR pbm (5)\n";
  return page;
}

std::vector<std::string> UndocumentedOptions() {
  std::vector<std::string> missing;
  for (const CommandHelp& c : kCommands)
    for (const OptionDef& o : c.options()) {
      // The long name, or the short one, followed by something that ends
      // it: a blank, '=', ',', ')', '|' or the line's end.
      auto named = [&](const std::string& name) {
        for (std::size_t at = c.help.find(name); at != std::string_view::npos; at = c.help.find(name, at + 1)) {
          const std::size_t after = at + name.size();
          const bool starts = at == 0 || c.help[at - 1] == ' ' || c.help[at - 1] == '\n';
          if (starts && (after == c.help.size() || std::string_view(" =,)\n|").find(c.help[after]) != std::string_view::npos))
            return true;
        }
        return false;
      };
      const std::string name = "--" + std::string(o.name);
      if (!named(name) && !(o.short_name && named(std::string("-") + o.short_name)))
        missing.push_back(std::string(c.name) + " " + name);
    }
  return missing;
}

}  // namespace fax::cli
