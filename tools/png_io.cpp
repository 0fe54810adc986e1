#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "output_file.h"

namespace fax::cli {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The resolution in a pHYs chunk, looked up by walking the chunks in front of
// the image data (the simplified reading interface does not report it).
Resolution ReadPhys(const std::string& path) {
  Resolution res;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return res;
  uint8_t sig[8];
  if (std::fread(sig, 1, 8, f) == 8) {
    uint8_t head[8];
    while (std::fread(head, 1, 8, f) == 8) {
      const uint32_t length = Be32(head);
      if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) break;
      if (std::memcmp(head + 4, "pHYs", 4) == 0 && length == 9) {
        uint8_t body[9];
        if (std::fread(body, 1, 9, f) == 9 && body[8] == 1) {  // unit: metre
          res.x = static_cast<int32_t>(std::lround(Be32(body) * 0.0254));
          res.y = static_cast<int32_t>(std::lround(Be32(body + 4) * 0.0254));
        }
        break;
      }
      if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;  // body and CRC
    }
  }
  std::fclose(f);
  return res;
}

struct PngErrorState {
  std::jmp_buf jump;
  char message[200];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool IsDarkPixel(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
  // Luma with the Rec. 601 weights (as netpbm's ppmtopgm), scaled by 1000.
  const uint32_t luma = 299u * r + 587u * g + 114u * b;  // 0 .. 255000
  // Composite over white: luma * a + 255000 * (255 - a), all over 255.
  const uint64_t over_white = uint64_t{luma} * alpha + uint64_t{255000} * (255u - alpha);
  // Dark when below half of full scale (127.5 of 255).
  return over_white * 2 < uint64_t{255000} * 255;
}

Outcome ReadPng(const std::string& path, const ImageLimits& limits, BilevelImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    return Outcome::Fail(kExitIo, std::string("bad PNG: ") + png.message);
  const uint64_t pixels = uint64_t{png.width} * png.height;
  if (png.width == 0 || png.width > 0x7FFFFFFF || png.height > 0x7FFFFFFF || pixels > limits.max_pixels) {
    const std::string text = "image of " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                             " pixels exceeds --max-pixels " + std::to_string(limits.max_pixels);
    png_image_free(&png);
    return Outcome::Fail(kExitIo, text);
  }
  png.format = PNG_FORMAT_RGBA;
  // 16-bit samples are thresholded as stored, like 8-bit ones.
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  std::vector<uint8_t> rgba;
  try {
    rgba.resize(PNG_IMAGE_SIZE(png));
  } catch (const std::bad_alloc&) {
    png_image_free(&png);
    return Outcome::Fail(kExitIo, "out of memory for a PNG of " + std::to_string(pixels) + " pixels");
  }
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
    return Outcome::Fail(kExitIo, std::string("bad PNG: ") + png.message);
  image.width = static_cast<int32_t>(png.width);
  image.height = static_cast<int32_t>(png.height);
  image.resolution = ReadPhys(path);
  image.bits.assign(image.RowBytes() * png.height, 0);
  const uint8_t* p = rgba.data();
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < image.width; ++x, p += 4)
      if (IsDarkPixel(p[0], p[1], p[2], p[3])) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  }
  return Outcome::Ok();
}

// The libpng calls below report errors by a long jump back into the calling
// function. Only plain values live in these functions between setjmp and the
// calls, so no destructor is skipped.
PngWriter::~PngWriter() {
  if (png_) {
    png_structp png = static_cast<png_structp>(png_);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, &info);
  }
  delete static_cast<PngErrorState*>(state_);
}

bool PngWriter::Begin(int32_t width, int32_t height, Resolution resolution) {
  auto* state = new (std::nothrow) PngErrorState{};
  if (!state) {
    error_ = "out of memory";
    return false;
  }
  state_ = state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_ = png;
  info_ = info;
  if (!png || !info) {
    error_ = "out of memory";
    return false;
  }
  errno = 0;
  if (setjmp(state->jump)) {
    error_ = errno ? ErrnoText() : state->message;
    return false;
  }
  png_init_io(png, out_);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (resolution.x > 0 && resolution.y > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(resolution.x / 0.0254)),
                 static_cast<png_uint_32>(std::lround(resolution.y / 0.0254)), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Our rows hold 1 for black; greyscale PNG holds 0 for black.
  png_set_invert_mono(png);
  return true;
}

bool PngWriter::WriteRow(const uint8_t* row) {
  if (!png_ || !state_) return false;
  png_structp png = static_cast<png_structp>(png_);
  auto* state = static_cast<PngErrorState*>(state_);
  errno = 0;
  if (setjmp(state->jump)) {
    error_ = errno ? ErrnoText() : state->message;
    return false;
  }
  png_write_row(png, row);
  return true;
}

bool PngWriter::Finish(int32_t) {
  if (!png_ || !state_) return false;
  png_structp png = static_cast<png_structp>(png_);
  auto* state = static_cast<PngErrorState*>(state_);
  errno = 0;
  if (setjmp(state->jump)) {
    error_ = errno ? ErrnoText() : state->message;
    return false;
  }
  png_write_end(png, static_cast<png_infop>(info_));
  if (std::fflush(out_) != 0) {
    error_ = ErrnoText();
    return false;
  }
  return true;
}

}  // namespace fax::cli
