// SPDX-License-Identifier: MIT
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

namespace {

struct PngReadState {
  std::jmp_buf jump;
  char message[200] = "";
};

void OnPngReadError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}

// The libpng side of a read, kept apart from the C++ objects so that a long
// jump out of libpng skips no destructor: everything it touches is plain
// memory owned by the caller.
struct PngRows {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReadState state;
};

// Reads the header, up to the image data; libpng allocates nothing that
// grows with the picture yet. Returns false with state.message set.
bool PngHeader(PngRows& r, uint32_t& width, uint32_t& height, bool& bilevel) {
  if (setjmp(r.state.jump)) return false;
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  width = png_get_image_width(r.png, r.info);
  height = png_get_image_height(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  const int colour = png_get_color_type(r.png, r.info);
  bilevel = depth == 1 && colour == PNG_COLOR_TYPE_GRAY && !png_get_valid(r.png, r.info, PNG_INFO_tRNS);
  return true;
}

// Sets the transforms that give 8-bit RGBA rows; libpng then allocates its
// row buffers. Returns false with state.message set.
bool PngStart(PngRows& r, bool& interlaced) {
  if (setjmp(r.state.jump)) return false;
  png_set_expand(r.png);       // palette, low-bit grey and tRNS to 8-bit samples with alpha
  png_set_strip_16(r.png);     // 16-bit samples by their high byte, as stored
  png_set_gray_to_rgb(r.png);
  png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  // Interlaced pictures come pass by pass as the passes' own small rows
  // (no interlace handling): ReadInterlaced puts each pixel in place.
  interlaced = png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_ADAM7;
  png_read_update_info(r.png, r.info);
  return true;
}

bool PngRow(PngRows& r, uint8_t* row) {
  if (setjmp(r.state.jump)) return false;
  png_read_row(r.png, row, nullptr);
  return true;
}

}  // namespace

namespace {

Outcome BadPng(const PngRows& r) { return Outcome::Fail(kExitIo, std::string("bad PNG: ") + r.state.message); }

// The grey of the first `count` RGBA pixels of `rgba`, every `step`-th one
// from `first` on in `grey`.
void GreyOfRgba(const uint8_t* rgba, uint32_t count, uint8_t* grey, uint32_t first, uint32_t step) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + 4 * static_cast<std::size_t>(i);
    grey[first + i * step] = GreyOverWhite(p[0], p[1], p[2], p[3]);
  }
}

// A picture that is not interlaced, a row at a time.
Outcome ReadRows(PngRows& r, uint32_t width, uint32_t height, PictureBuilder& builder) {
  std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * 4), grey(width);
  for (uint32_t y = 0; y < height; ++y) {
    if (!PngRow(r, rgba.data())) return BadPng(r);
    GreyOfRgba(rgba.data(), width, grey.data(), 0, 1);
    const Outcome added = builder.AddGreyRow(grey.data());
    if (!added.ok()) return added;
  }
  return Outcome::Ok();
}

// An interlaced picture: no row is complete before the last pass, so the
// picture is held whole, as grey, within kMaxHeldPictureBytes (judged before
// anything is read). The seven passes' rows are put in place pixel by pixel;
// libpng skips passes with no pixels, and so does this loop.
Outcome ReadInterlaced(PngRows& r, uint32_t width, uint32_t height, PictureBuilder& builder) {
  const uint64_t held = uint64_t{width} * height;
  if (held > kMaxHeldPictureBytes)
    return Outcome::Fail(kExitIo, "an interlaced PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels is held whole to be read: more than " +
                                      std::to_string(kMaxHeldPictureBytes >> 20) +
                                      " MiB; save it without interlacing");
  std::vector<uint8_t> grey(static_cast<std::size_t>(held)), rgba(static_cast<std::size_t>(width) * 4);
  for (int pass = 0; pass < 7; ++pass) {
    const uint32_t cols = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
    if (cols == 0 || rows == 0) continue;
    for (uint32_t py = 0; py < rows; ++py) {
      if (!PngRow(r, rgba.data())) return BadPng(r);
      uint8_t* row = grey.data() + static_cast<std::size_t>(PNG_ROW_FROM_PASS_ROW(py, pass)) * width;
      GreyOfRgba(rgba.data(), cols, row, PNG_PASS_START_COL(pass), 1u << PNG_PASS_COL_SHIFT(pass));
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    const Outcome added = builder.AddGreyRow(grey.data() + static_cast<std::size_t>(y) * width);
    if (!added.ok()) return added;
  }
  return Outcome::Ok();
}

}  // namespace

Outcome ReadPng(const std::string& path, const PictureOptions& options, BilevelImage& image) {
  PngRows r;
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) return Outcome::Fail(kExitIo, "cannot open: " + ErrnoText());
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.state, OnPngReadError, OnPngWarning);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  struct Release {
    PngRows& r;
    ~Release() {
      if (r.png) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
      std::fclose(r.file);
    }
  } release{r};
  if (!r.info) return Outcome::Fail(kExitIo, "out of memory");
  // libpng refuses more than a million rows or columns by default; here
  // --max-pixels and the picture limits are (PictureBuilder::Begin).
  png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);
  uint32_t width = 0, height = 0;
  bool interlaced = false;
  bool bilevel = false;
  if (!PngHeader(r, width, height, bilevel)) return BadPng(r);
  PictureBuilder builder(options, image);
  const Outcome begun = builder.Begin(width, height, ReadPhys(path), bilevel);
  if (!begun.ok()) return begun;
  if (!PngStart(r, interlaced)) return BadPng(r);
  try {
    const Outcome read =
        interlaced ? ReadInterlaced(r, width, height, builder) : ReadRows(r, width, height, builder);
    if (!read.ok()) return read;
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(kExitIo, "out of memory for a PNG of " + std::to_string(width) + " x " +
                                      std::to_string(height) + " pixels");
  }
  return builder.Finish();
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
