// SPDX-License-Identifier: MIT
#include "jpeg_io.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "output_file.h"

namespace fax::cli {

namespace {

// The manager must stay the first member: libjpeg hands back only a pointer to it, and the
// handlers cast that pointer to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  int warnings = 0;  // corrupt or truncated data, which libjpeg papers over
};

// libjpeg requires that this handler not return. The text is formatted before the jump, which
// lands in the setjmp of JpegStart or JpegRow and makes that call return false.
void OnJpegError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  // Only the first warning's text is kept, while the count goes on; ReadJpeg tests the count after
  // each row.
  if (error->warnings++ == 0) (*cinfo->err->format_message)(cinfo, error->message);
}

// The libjpeg side of a read, in plain memory the caller owns, so that the
// long jump of an error skips no destructor.
struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegError error;
  std::FILE* file = nullptr;
};

// Reads the header and works out the output's size, allocating nothing
// that grows with the picture.
bool JpegHeader(JpegRead& j) {
  if (setjmp(j.error.jump)) return false;
  jpeg_stdio_src(&j.cinfo, j.file);
  jpeg_read_header(&j.cinfo, TRUE);
  const J_COLOR_SPACE in = j.cinfo.jpeg_color_space;
  j.cinfo.out_color_space = in == JCS_CMYK || in == JCS_YCCK ? JCS_CMYK : JCS_GRAYSCALE;
  jpeg_calc_output_dimensions(&j.cinfo);
  return true;
}

// The most memory libjpeg may take for one picture. A progressive or
// multi-scan picture holds its coefficients whole, two bytes a sample: a
// colour A4 page at 600 dpi (35 million pixels, three components) fits.
constexpr uint64_t kMaxJpegBytes = uint64_t{256} << 20;

// Starts decompressing. libjpeg refuses a picture needing more than
// kMaxJpegBytes (it has no backing store) instead of allocating it.
bool JpegStart(JpegRead& j) {
  if (setjmp(j.error.jump)) return false;
  j.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegBytes);
  jpeg_start_decompress(&j.cinfo);
  return true;
}

bool JpegRow(JpegRead& j, uint8_t* row) {
  // Armed anew for each row, because a jump into JpegStart's frame after it has returned would be
  // undefined.
  if (setjmp(j.error.jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&j.cinfo, rows, 1) == 1;
}

}  // namespace

Outcome ReadJpeg(const std::string& path, const PictureOptions& options, BilevelImage& image) {
  JpegRead j;
  j.file = std::fopen(path.c_str(), "rb");
  if (!j.file) return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
  j.cinfo.err = jpeg_std_error(&j.error.manager);
  j.error.manager.error_exit = OnJpegError;
  j.error.manager.emit_message = OnJpegMessage;
  jpeg_create_decompress(&j.cinfo);
  struct Release {
    JpegRead& j;
    ~Release() {
      jpeg_destroy_decompress(&j.cinfo);
      std::fclose(j.file);
    }
  } release{j};
  if (!JpegHeader(j)) return Outcome::Fail(kExitIo, std::string("bad JPEG: ") + j.error.message);
  Resolution res;
  if (j.cinfo.saw_JFIF_marker && j.cinfo.X_density > 0 && j.cinfo.Y_density > 0) {
    if (j.cinfo.density_unit == 1) res = {j.cinfo.X_density, j.cinfo.Y_density};
    if (j.cinfo.density_unit == 2)  // dots per centimetre
      res = {static_cast<int32_t>(j.cinfo.X_density * 254 / 100), static_cast<int32_t>(j.cinfo.Y_density * 254 / 100)};
  }
  const uint32_t width = j.cinfo.output_width, height = j.cinfo.output_height;
  const int channels = j.cinfo.output_components;
  PictureBuilder builder(options, image);
  const Outcome begun = builder.Begin(width, height, res, false);
  if (!begun.ok()) return begun;
  if (!JpegStart(j)) {
    if (j.error.manager.msg_code == JERR_NO_BACKING_STORE)
      return Outcome::Fail(kExitIo, "a progressive JPEG of " + std::to_string(width) + " x " + std::to_string(height) +
                                        " pixels is held whole to be read: more than " +
                                        std::to_string(kMaxJpegBytes >> 20) + " MiB");
    return Outcome::Fail(kExitIo, std::string("bad JPEG: ") + j.error.message);
  }
  std::vector<uint8_t> row, grey;
  try {
    row.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels), 0);
    grey.assign(width, 0);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(kExitIo, "out of memory for a row of " + std::to_string(width) + " pixels");
  }
  // Adobe's CMYK JPEGs store the inks inverted.
  const bool inverted = j.cinfo.saw_Adobe_marker;
  for (uint32_t y = 0; y < height; ++y) {
    if (!JpegRow(j, row.data()) || j.error.warnings)
      return Outcome::Fail(kExitIo, std::string("bad JPEG: ") + (j.error.message[0] ? j.error.message : "truncated"));
    if (channels == 1) {
      grey = row;
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = row.data() + 4 * static_cast<std::size_t>(x);
        auto ink = [&](int i) { return inverted ? 255 - p[i] : p[i]; };
        // Each colour is what is left of white after its ink and the black.
        auto level = [&](int i) { return static_cast<uint8_t>((255 - ink(i)) * (255 - ink(3)) / 255); };
        grey[x] = GreyOverWhite(level(0), level(1), level(2), 255);
      }
    }
    const Outcome added = builder.AddGreyRow(grey.data());
    if (!added.ok()) return added;
  }
  return builder.Finish();
}

}  // namespace fax::cli
