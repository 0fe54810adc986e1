// SPDX-License-Identifier: MIT
// Helpers for the end-to-end tests of the faxcodec command-line tool: running
// the built binary, bilevel images and their files, and libtiff and libpng
// as independent peers that code, decode and read back what the tool writes.
#ifndef FAXCODEC_TESTS_CLI_TEST_SUPPORT_H
#define FAXCODEC_TESTS_CLI_TEST_SUPPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/page.h"
#include "support/pbm.h"

namespace faxtest {

// What a run of the tool came to.
struct RunResult {
  int code = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;               // "" keeps the test's own
  int64_t file_size_limit = -1;  // RLIMIT_FSIZE in bytes for the run; -1 none
  bool terminal = false;         // stdout and stderr on a pseudo-terminal (out holds both)
  const std::vector<uint8_t>* stdin_data = nullptr;  // fed through a pipe; null: stdin is empty
};

// Runs the built faxcodec with `args`; stdin is empty unless options give data.
RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs any program (tiffcp) with `args`; true when it exits with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr);

// A bilevel image: the shared page type (packed rows, most significant bit
// first, 1 = black).
using Image = Page;

// "W x H, first difference at (x, y)" or "same", for failure messages.
std::string Compare(const Image& expected, const Image& actual);

// A page-like test image: boxes, rules and speckle, a deterministic function
// of the seed. Something black lies within the last 8 columns of some rows,
// and the last column is white.
Image Synthetic(int32_t width, int32_t height, uint32_t seed);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);

// PBM: the shared reader and writer (support/pbm.h).

// PNG, read back by libpng.
struct PngFacts {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
  bool has_phys = false;
  uint32_t x_ppm = 0, y_ppm = 0;  // pixels per metre
  int phys_unit = -1;
};
std::optional<PngFacts> ReadPngFacts(const std::string& path);
std::optional<Image> ReadPngImage(const std::string& path);  // grey below 128 is black
// Writes `pixels` (width * height * channels samples of `bytes_per_sample`
// bytes, big-endian for 16 bits) with libpng's simplified interface.
bool WritePngPixels(const std::string& path, uint32_t width, uint32_t height, uint32_t png_format,
                    const std::vector<uint8_t>& pixels);
// A 1-bit greyscale or 8-bit palette PNG of `image` written by libpng's
// low-level interface.
bool WritePngBilevel(const std::string& path, const Image& image, bool palette);

// TIFF through libtiff.
struct TiffFacts {
  uint32_t width = 0, height = 0;
  uint16_t compression = 0, photometric = 0, fill_order = 0;
  uint32_t t4_options = 0;
  bool tiled = false;
  uint32_t rows_per_strip = 0;
  float x_res = 0, y_res = 0;
  uint16_t res_unit = 0;
  int pages = 0;
  std::vector<uint64_t> offsets, byte_counts;  // of each strip or tile
};
std::optional<TiffFacts> ReadTiffFacts(const std::string& path);
// Page `page` (0 = the first) decoded by libtiff, as displayed: 1 = black
// whatever the photometric.
std::optional<Image> ReadTiffImage(const std::string& path, int page = 0);
// An uncompressed 1-bit TIFF, min-is-white unless `min_is_black`.
bool WriteTiffUncompressed(const std::string& path, const Image& image, bool min_is_black = false);
// The peer's decode of a raw stream: the stream wrapped unchanged in a TIFF
// strip and decoded by libtiff. `format` is 66, 67 or 68.
std::optional<Image> PeerDecode(const std::vector<uint8_t>& stream, int format, int32_t width, int32_t height,
                                bool lsb_first);

// A folder made fresh for a test and removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_CLI_TEST_SUPPORT_H
