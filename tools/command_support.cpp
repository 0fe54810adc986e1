// SPDX-License-Identifier: MIT
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "faxcodec/fax.h"
#include "faxcodec/rows.h"
#include "faxcodec/faxcodec.h"
#include "commands.h"
#include "fax_load.h"
#include "output_file.h"

namespace fax::cli {

// Turns parsed command-line options into the settings the commands run with, and supplies the
// file, folder and page-name helpers around them. The option parsers share one contract: they read
// a ParsedArgs, fill the structure the caller passes, and on a bad value set `error` and return
// false, possibly with part of the structure already changed. The command hands that text to
// UsageError, which prints it on stderr and gives back the exit code. Page patterns go through one
// scanner, so testing a name for a pattern and expanding it agree on what counts as a conversion.
int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "faxcodec %s: %s\n(faxcodec %s --help shows the options)\n", command, message.c_str(), command);
  return kExitUsage;
}

// The aliases (g3, mh, mr, mmr) are taken too; --help lists them.
const char* const kCodingNames = "g3-1d, g3-2d, g4, mh-rle or mh-rlew";

// Folds A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int ParseCoding(const std::string& given, int32_t* rle) {
  switch (faxcodec_coding_from_name(given.c_str())) {
    case FAXCODEC_G3_1D: return FAX_G3_1D;
    case FAXCODEC_G3_2D: return FAX_G3_2D;
    case FAXCODEC_G4: return FAX_G4;
    case FAXCODEC_MH_RLE:
    case FAXCODEC_MH_RLEW:
      // Without a place to report the RLE variant the name is refused: a bare FAX_G3_1D would lose
      // the difference from g3-1d.
      if (!rle) return 0;
      *rle = faxcodec_coding_from_name(given.c_str());
      return FAX_G3_1D;
  }
  return 0;
}

// Options not given leave their fields as the caller set them, except all_blocks, which is
// overwritten on each call.
bool ParseDamageHandling(const ParsedArgs& args, DamageHandling& damage, std::string& error) {
  damage.all_blocks = args.Has("all-blocks");
  if (const std::string* v = args.Get("damage")) {
    if (*v != "stop" && *v != "resync") {
      error = "--damage must be stop or resync (not '" + *v + "')";
      return false;
    }
    damage.policy = *v == "resync" ? 1 : 0;
  }
  if (const std::string* v = args.Get("bad-rows")) {
    if (*v != "previous" && *v != "white") {
      error = "--bad-rows must be previous or white (not '" + *v + "')";
      return false;
    }
    damage.bad_rows_white = *v == "white";
  }
  if (const std::string* v = args.Get("max-bad-rows")) {
    const auto n = ParseInteger(*v, 1, 65535);
    if (!n) {
      error = "--max-bad-rows must be 1 to 65535 (not '" + *v + "')";
      return false;
    }
    damage.max_bad_rows = static_cast<int32_t>(*n);
  }
  // Must come after --damage has been read, since it tests the value that "stop" stores. When both
  // row options are given, the message names --bad-rows.
  if (damage.policy == 0 && (args.Has("bad-rows") || args.Has("max-bad-rows"))) {
    error = std::string(args.Has("bad-rows") ? "--bad-rows" : "--max-bad-rows") + " needs --damage resync";
    return false;
  }
  return true;
}

bool ParseInputForm(const ParsedArgs& args, const InputFormOptions& names, int& format, StreamForm& form,
                    std::string& error) {
  const std::string coding_option = std::string("--") + names.coding;
  // Cleared first because ParseCoding writes form.rle for the MH-RLE names alone; a value left
  // from an earlier call would make a g4 input look like MH-RLE.
  format = 0;
  form = {};
  if (const std::string* v = args.Get(names.coding)) {
    format = ParseCoding(*v, &form.rle);
    if (!format) {
      error = coding_option + " must be " + kCodingNames + " (not '" + *v + "')";
      return false;
    }
  }
  form.byte_aligned = args.Has(names.byte_aligned);
  form.no_eol = args.Has(names.no_eol);
  // Left out, the coding is probed: the form is then taken as given.
  if (form.no_eol && format != 0 && (format == FAX_G4 || form.rle)) {
    error = std::string("--") + names.no_eol + " needs " + coding_option + " g3-1d or g3-2d";
    return false;
  }
  if (form.byte_aligned && form.rle) {
    error = std::string("--") + names.byte_aligned + ": MH-RLE rows are aligned already";
    return false;
  }
  return true;
}

bool ParseOutputForm(const ParsedArgs& args, OutputForm& out, std::string& error) {
  out = {};
  const std::string* coding = args.Get("coding");
  // Without --coding the output is FAX_G4, so a Group 3 option given alone, such as --no-eol, is
  // refused below.
  out.format = coding ? ParseCoding(*coding, &out.form.rle) : FAX_G4;
  if (!out.format) {
    error = "--coding must be " + std::string(kCodingNames) + " (not '" + *coding + "')";
    return false;
  }
  const bool mh_rle = out.form.rle != 0;
  // mh-rle also comes back as FAX_G3_1D, so the format alone cannot tell it from g3-1d; it is
  // excluded here because the RTC and EOL options do not apply to it.
  const bool group3 = out.format != FAX_G4 && !mh_rle;
  if (args.Has("rtc") && args.Has("no-rtc")) {
    error = "--rtc and --no-rtc contradict each other";
    return false;
  }
  for (const char* name : {"rtc", "no-rtc", "no-eol"})
    if (args.Has(name) && !group3) {
      error = std::string("--") + name + " needs --coding g3-1d or g3-2d";
      return false;
    }
  if (args.Has("byte-aligned") && mh_rle) {
    error = "--byte-aligned: MH-RLE rows are aligned already";
    return false;
  }
  // Must be set before rtc is worked out, which reads it. With --coding g3-1d alone rtc becomes
  // true; adding --no-eol makes it false, and --no-eol together with --rtc makes it true again.
  out.form.no_eol = args.Has("no-eol");
  out.form.byte_aligned = args.Has("byte-aligned");
  // A Group 3 page with EOLs ends with RTC unless asked otherwise; without
  // EOLs only when asked.
  out.form.rtc = group3 && (args.Has("rtc") || (!args.Has("no-rtc") && !out.form.no_eol));
  if (const std::string* v = args.Get("k")) {
    if (out.format != FAX_G3_2D) {
      error = "--k needs --coding g3-2d";
      return false;
    }
    const auto k = ParseInteger(*v, 1, 255);
    if (!k) {
      error = "--k must be 1 to 255 (not '" + *v + "')";
      return false;
    }
    out.form.k = static_cast<int32_t>(*k);
  }
  for (const char* name : kOutputFormOptions) out.form_given |= args.Has(name);
  out.recode = args.Has("k") || args.Has("rtc") || args.Has("no-rtc");
  return true;
}

bool ParseResolution(const ParsedArgs& args, Resolution& res, std::string& error) {
  for (const char* name : {"xres", "yres"}) {
    const std::string* v = args.Get(name);
    if (!v) continue;
    // The lower bound of 1 keeps 0 free to mean "not given", which the fill-in of the other axis
    // below depends on.
    const auto n = ParseInteger(*v, 1, 100000);
    if (!n) {
      error = std::string("--") + name + " must be 1 to 100000 dots per inch";
      return false;
    }
    (name[0] == 'x' ? res.x : res.y) = static_cast<int32_t>(*n);
  }
  // One given alone: the other stays at the fax default (--yres 98 is
  // standard resolution, 204 x 98).
  if (res.x && !res.y) res.y = 196;
  if (res.y && !res.x) res.x = 204;
  return true;
}

bool ParsePictureOptions(const ParsedArgs& args, PictureOptions& options, std::string& error) {
  if (const std::string* v = args.Get("threshold")) {
    const auto n = ParseInteger(*v, 0, 255);
    if (!n) {
      error = "--threshold must be 0 to 255 (not '" + *v + "')";
      return false;
    }
    // Grey below the threshold is black; 0 makes everything white, 255 all but white black.
    options.threshold = static_cast<int>(*n);
  }
  if (const std::string* v = args.Get("dither")) {
    // Lower-cased for the comparison; the error message quotes the value as it was typed.
    const std::string d = LowerCase(*v);
    if (d == "floyd-steinberg" || d == "fs")
      options.dither = Dither::kFloydSteinberg;
    else if (d == "none")
      options.dither = Dither::kNone;
    else {
      error = "--dither must be floyd-steinberg or none (not '" + *v + "')";
      return false;
    }
  }
  if (const std::string* v = args.Get("fit-width")) {
    const auto n = ParseInteger(*v, 1, FAX_MAX_SAVE_WIDTH);
    if (!n) {
      error = "--fit-width must be 1 to " + std::to_string(FAX_MAX_SAVE_WIDTH) + " (not '" + *v + "')";
      return false;
    }
    options.fit_width = static_cast<int32_t>(*n);
  }
  return true;
}

bool ParseLimits(const ParsedArgs& args, ImageLimits& limits, std::string& error) {
  if (const std::string* v = args.Get("max-pixels")) {
    // The upper bound is what int64_t holds, so the cast to uint64_t below cannot change the
    // value.
    const auto n = ParseInteger(*v, 1, INT64_MAX);
    if (!n) {
      error = "--max-pixels must be a whole number of at least 1";
      return false;
    }
    limits.max_pixels = static_cast<uint64_t>(*n);
  }
  return true;
}

int UsableCpus() {
  // The CPUs this process may run on (taskset, cgroup cpusets), which may be
  // fewer than the machine has; more workers than that only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's CPU mask is larger than cpu_set_t; the hardware count below then
  // stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is not known; 1 keeps the result usable as a
  // number of workers.
  return cores > 0 ? cores : 1;
}

bool ParseJobs(const ParsedArgs& args, int& jobs, std::string& error) {
  jobs = UsableCpus();
  if (const std::string* v = args.Get("jobs")) {
    const auto n = ParseInteger(*v, 1, 1024);
    if (!n) {
      error = "--jobs must be 1 to 1024";
      return false;
    }
    // The number asked for is not clipped to the usable CPUs: --jobs 64 on a machine with 4 gives
    // 64.
    jobs = static_cast<int>(*n);
  }
  return true;
}

bool CollectInputs(const ParsedArgs& args, std::vector<std::string>& inputs, std::string& error) {
  inputs = args.positional;
  const std::string* list = args.Get("from-list");
  if (!list) return true;
  std::ifstream file;
  std::istream* in = &std::cin;
  if (*list != "-") {
    file.open(*list);
    if (!file) {
      error = *list + ": cannot open the list: " + ErrnoText();
      return false;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    // A list with CRLF line ends would otherwise leave '\r' at the end of the names, and the files
    // would not be found.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blanks at both ends are dropped and inner ones kept, with no quoting: "  scan 1.g4 " gives
    // "scan 1.g4". A name that begins with '#' can be listed as "./#name".
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::size_t end = line.find_last_not_of(" \t");
    inputs.push_back(line.substr(start, end - start + 1));
  }
  // The list has read standard input to its end, so nothing would be left for an input "-". The
  // search covers the positionals as well as the listed names.
  if (*list == "-" && std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
    error = "standard input cannot be both the list of inputs (--from-list -) and an input (-)";
    return false;
  }
  return true;
}

bool IsFolderTarget(const std::string& output) {
  // Tested before the file system is asked, so "out/" counts as a folder even when it does not
  // exist yet; a missing path without the slash does not.
  if (!output.empty() && output.back() == '/') return true;
  struct stat st;
  return stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome EnsureFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Outcome::Ok();
    return Outcome::Fail(kExitIo, folder + ": not a folder");
  }
  // Another process may make the folder between the stat and the mkdir:
  // a folder that is there when we look again is what was asked for.
  if (mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return Outcome::Fail(kExitIo, folder + ": cannot make the folder: " + ErrnoText());
  return Outcome::Ok();
}

std::string Stem(const std::string& path) {
  const std::string base = BaseName(path);
  const std::size_t dot = base.find_last_of('.');
  // A dot at the start is part of the name: ".scan" stays whole, while "a.b.tif" gives "a.b".
  return (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
}

namespace {

// Finds the page conversion in `pattern`: its start, length and zero-padded width.
bool FindPageConversion(const std::string& pattern, std::size_t& start, std::size_t& length, int& pad) {
  // Stops one short of the end so that pattern[i + 1] exists; a '%' as the last character is thus
  // no conversion.
  for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // Stepping over both characters keeps "%%d" from being taken for a conversion: it stands for a
    // literal '%' followed by d.
    if (pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int width = 0;
    // Digits count only after a leading 0, so "%03d" is a conversion and "%3d" is not. The limit
    // in the loop ends the sum at 999 at most, so it cannot overflow.
    if (pattern[j] == '0') {
      ++j;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
        width = width * 10 + (pattern[j++] - '0');
    }
    if (j < pattern.size() && pattern[j] == 'd') {
      // For "page-%03d.g4" this gives start 5, length 4 and pad 3.
      start = i;
      length = j + 1 - i;
      pad = width;
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasPagePattern(const std::string& pattern) {
  std::size_t s, l;
  int p;
  return FindPageConversion(pattern, s, l, p);
}

std::string PagePatternFor(const std::string& name, const std::string& extension) {
  if (name == "-") return "page-%d." + extension;
  std::string escaped;
  // Doubled before the slash and dot are looked up, so that their positions are valid in
  // `escaped`. "100%.png" becomes "100%%-%d.png", which expands for page 2 to "100%-2.png".
  for (char c : name) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  const std::size_t slash = escaped.find_last_of('/');
  const std::size_t dot = escaped.find_last_of('.');
  // The dot must lie in the last path component and not open it: "v1.2/fax" and "out/.fax" get
  // "-%d" at their end.
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return has_extension ? escaped.substr(0, dot) + "-%d" + escaped.substr(dot) : escaped + "-%d";
}

std::string ExpandPagePattern(const std::string& pattern, int page) {
  std::size_t start = 0, length = 0;
  int pad = 0;
  std::string out;
  const bool has = FindPageConversion(pattern, start, length, pad);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The first conversion is the one replaced; a second "%d" is copied as it stands. The loop's
    // own ++i steps over the conversion's last character, hence length - 1.
    if (has && i == start) {
      char num[128];
      std::snprintf(num, sizeof num, "%0*d", pad, page);
      out += num;
      i += length - 1;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// On a read that ends too early `bytes` still holds what was read, so callers must go by the
// result and not by the size.
bool ReadFileBytes(const std::string& path, int64_t offset, int64_t count, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Seeking past the end succeeds: with a negative count such an offset gives true and no bytes. A
  // pipe cannot seek and fails here.
  bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
  uint8_t buf[65536];
  while (ok && (count < 0 || static_cast<int64_t>(bytes.size()) < count)) {
    std::size_t want = sizeof buf;
    // Trims the last piece: a count of 100000 is read as 65536 and then 34464 bytes.
    if (count >= 0) want = static_cast<std::size_t>(std::min<int64_t>(want, count - static_cast<int64_t>(bytes.size())));
    const std::size_t n = std::fread(buf, 1, want, f);
    bytes.insert(bytes.end(), buf, buf + n);
    if (n < want) {
      // End of file is a proper finish when reading to the end, but means missing bytes when a
      // count was asked for.
      ok = !std::ferror(f) && count < 0;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool EolsEndOnByteBoundary(const std::vector<uint8_t>& bytes, bool lsb_first) {
  // A byte at a time: only a byte's first 1 bit can end an EOL (the zeros
  // between two 1 bits of one byte are fewer than 11), so each byte needs
  // its leading zeros, whether its first 1 is its last bit, and its
  // trailing zeros for the next byte.
  uint32_t zeros = 0;
  // Makes a stream without an EOL, an empty one included, give false.
  bool any = false;
  for (const uint8_t byte : bytes) {
    const uint8_t b = lsb_first ? kBitReverse[byte] : byte;
    if (b == 0) {
      zeros += 8;
      continue;
    }
    const int leading = std::countl_zero(b);
    // Bytes 00 01 give 8 + 7 = 15 zeros with the 1 in the last bit, which passes. Bytes 00 10 give
    // 8 + 3 = 11 zeros with the 1 in the fourth bit, so the answer is false.
    if (zeros + static_cast<uint32_t>(leading) >= 11) {
      if (leading != 7) return false;  // the EOL's 1 is not the byte's last bit
      any = true;
    }
    // Replaces the count instead of adding to it, because a 1 bit has ended the earlier run; after
    // 0x10 the next byte starts with 4 zeros.
    zeros = static_cast<uint32_t>(std::countr_zero(b));
  }
  return any;
}

}  // namespace fax::cli
