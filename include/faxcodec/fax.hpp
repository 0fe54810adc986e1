// SPDX-License-Identifier: MIT
// faxcodec for C++: the plain API (fax.h) with std::span in, an owning
// bitmap or the caller's buffers out, RAII for every object the library
// allocates, and errors as values (a status beside each result; nothing
// here throws).
//
//   const faxcodec::DecodeResult page = faxcodec::Decode(bytes, faxcodec::Params(FAXCODEC_G4, 1728));
//   if (!page.ok()) std::puts(faxcodec_strerror(page.status));
//   for (uint32_t y = 0; y < page.bitmap.height(); ++y) use(page.bitmap.row(y));
#ifndef FAXCODEC_FAX_HPP
#define FAXCODEC_FAX_HPP

// std::span and the rest need C++20; say so rather than fail inside <span>.
#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
#error "faxcodec/fax.hpp needs C++20 (-std=c++20); from older C++ include faxcodec/fax.h, the C interface"
#else  // the rest only from C++20 on, so that the message is the only error

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "faxcodec/fax.h"

namespace faxcodec {

using Status = faxcodec_status;
using Report = faxcodec_report;

// Decode parameters with the defaults of faxcodec_params_init.
inline faxcodec_params Params(faxcodec_coding coding, int32_t columns, int32_t rows = 0) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = columns;
  p.rows = rows;
  return p;
}

inline faxcodec_encode_options EncodeOptions(faxcodec_coding coding = FAXCODEC_G4) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = coding;
  return o;
}

// A packed 1-bit bitmap the library allocated (most significant bit first).
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  Bitmap(Bitmap&& other) noexcept : image_(std::exchange(other.image_, faxcodec_image{})) {}
  Bitmap& operator=(Bitmap&& other) noexcept {
    if (this != &other) {
      faxcodec_image_free(&image_);
      image_ = std::exchange(other.image_, faxcodec_image{});
    }
    return *this;
  }
  ~Bitmap() { faxcodec_image_free(&image_); }

  uint32_t width() const { return image_.width; }
  uint32_t height() const { return image_.height; }
  std::size_t stride() const { return image_.stride; }
  std::span<const uint8_t> pixels() const { return {image_.pixels, image_.stride * image_.height}; }
  std::span<const uint8_t> row(uint32_t y) const { return {image_.pixels + y * image_.stride, image_.stride}; }
  // The bit at (x, y): 1 is black unless the decode was told BlackIs1 = 0.
  bool bit(uint32_t x, uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
  faxcodec_image* c_image() { return &image_; }

 private:
  faxcodec_image image_{};
};

struct DecodeResult {
  Bitmap bitmap;  // the rows decoded (also after a damaged row: the rows before it)
  Report report{};
  Status status = FAXCODEC_E_ARGUMENT;
  bool ok() const { return status == FAXCODEC_OK; }
};

inline DecodeResult Decode(std::span<const uint8_t> data, const faxcodec_params& params,
                           const faxcodec_allocator* allocator = nullptr) {
  DecodeResult r;
  r.status = faxcodec_decode_image(&params, data.data(), data.size(), allocator, r.bitmap.c_image(), &r.report);
  return r;
}

// One byte a pixel (faxcodec_decode_image_bytes): bitmap.row(y)[x] is the
// pixel, 1 for black unless the decode was told BlackIs1 = 0 (bit() does not
// apply).
inline DecodeResult DecodeBytes(std::span<const uint8_t> data, const faxcodec_params& params,
                                const faxcodec_allocator* allocator = nullptr) {
  DecodeResult r;
  r.status = faxcodec_decode_image_bytes(&params, data.data(), data.size(), allocator, r.bitmap.c_image(), &r.report);
  return r;
}

// Into the caller's rows of `stride` bytes (as many as fit in `pixels`).
inline Status DecodeInto(std::span<const uint8_t> data, const faxcodec_params& params, std::span<uint8_t> pixels,
                         std::size_t stride, Report* report = nullptr, const faxcodec_allocator* allocator = nullptr) {
  const std::size_t rows = stride ? pixels.size() / stride : 0;
  return faxcodec_decode(&params, data.data(), data.size(), pixels.data(), stride,
                         static_cast<uint32_t>(rows > UINT32_MAX ? UINT32_MAX : rows), allocator, report);
}

// Row by row over memory that stays valid while the decoder lives.
class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  Decoder(Decoder&& other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
  Decoder& operator=(Decoder&& other) noexcept {
    if (this != &other) {
      faxcodec_decoder_free(d_);
      d_ = std::exchange(other.d_, nullptr);
    }
    return *this;
  }
  ~Decoder() { faxcodec_decoder_free(d_); }

  // FAXCODEC_OK and a decoder, or the status and an empty one.
  static std::pair<Decoder, Status> Open(std::span<const uint8_t> data, const faxcodec_params& params,
                                         const faxcodec_allocator* allocator = nullptr) {
    Decoder d;
    const Status s = faxcodec_decoder_new_memory(&params, data.data(), data.size(), allocator, &d.d_);
    return {std::move(d), s};
  }

  explicit operator bool() const { return d_ != nullptr; }
  // FAXCODEC_OK with a row, FAXCODEC_END after the last, or the error.
  Status NextRow(std::span<uint8_t> row) { return faxcodec_decoder_next_row(d_, row.data(), row.size()); }
  // The row's changing elements, valid until the next call.
  Status NextChanges(std::span<const uint32_t>& changes) {
    const uint32_t* list = nullptr;
    std::size_t count = 0;
    const Status s = faxcodec_decoder_next_changes(d_, &list, &count);
    changes = {list, count};
    return s;
  }
  Report report() const {
    Report r;
    faxcodec_decoder_report(d_, &r);
    return r;
  }

 private:
  faxcodec_decoder* d_ = nullptr;
};

// Coded bytes the library allocated.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept : b_(std::exchange(other.b_, faxcodec_buffer{})) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      faxcodec_buffer_free(&b_);
      b_ = std::exchange(other.b_, faxcodec_buffer{});
    }
    return *this;
  }
  ~Bytes() { faxcodec_buffer_free(&b_); }
  std::span<const uint8_t> span() const { return {b_.data, b_.size}; }
  std::size_t size() const { return b_.size; }
  faxcodec_buffer* c_buffer() { return &b_; }

 private:
  faxcodec_buffer b_{};
};

struct EncodeResult {
  Bytes bytes;
  Status status = FAXCODEC_E_ARGUMENT;
  bool ok() const { return status == FAXCODEC_OK; }
};

inline EncodeResult Encode(std::span<const uint8_t> pixels, std::size_t stride, uint32_t width, uint32_t height,
                           const faxcodec_encode_options& options = EncodeOptions(),
                           const faxcodec_allocator* allocator = nullptr) {
  EncodeResult r;
  if (stride && height && pixels.size() / stride < height) {
    r.status = FAXCODEC_E_ARGUMENT;
    return r;
  }
  r.status = faxcodec_encode(&options, pixels.data(), stride, width, height, allocator, r.bytes.c_buffer());
  return r;
}

// Row by row into `sink`, a callable taking std::span<const uint8_t> and
// returning true when it stored the bytes; it must outlive the encoder.
class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  Encoder(Encoder&& other) noexcept : e_(std::exchange(other.e_, nullptr)) {}
  Encoder& operator=(Encoder&& other) noexcept {
    if (this != &other) {
      faxcodec_encoder_free(e_);
      e_ = std::exchange(other.e_, nullptr);
    }
    return *this;
  }
  ~Encoder() { faxcodec_encoder_free(e_); }

  template <typename Sink>
  static std::pair<Encoder, Status> Open(const faxcodec_encode_options& options, uint32_t width, Sink& sink,
                                         const faxcodec_allocator* allocator = nullptr) {
    Encoder e;
    const faxcodec_write_fn write = [](void* user, const uint8_t* data, std::size_t size) -> int {
      return (*static_cast<Sink*>(user))(std::span<const uint8_t>(data, size)) ? 0 : 1;
    };
    const Status s = faxcodec_encoder_new(&options, width, write, &sink, allocator, &e.e_);
    return {std::move(e), s};
  }

  explicit operator bool() const { return e_ != nullptr; }
  Status PutRow(std::span<const uint8_t> row) { return faxcodec_encoder_put_row(e_, row.data()); }
  Status Finish() { return faxcodec_encoder_finish(e_); }

 private:
  faxcodec_encoder* e_ = nullptr;
};

inline Status Probe(std::span<const uint8_t> data, faxcodec_probe_result& result,
                    const faxcodec_probe_hints* hints = nullptr, const faxcodec_allocator* allocator = nullptr) {
  return faxcodec_probe(data.data(), data.size(), hints, allocator, &result);
}

}  // namespace faxcodec

#endif  // C++20

#endif  // FAXCODEC_FAX_HPP
