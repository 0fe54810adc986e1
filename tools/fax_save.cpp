// SPDX-License-Identifier: MIT
#include "fax_save.h"

#include <new>
#include <string>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "raw_probe.h"

namespace fax::cli {

namespace {

// A buffer the library filled, freed when it goes.
struct OwnedBuffer {
  // Starts zeroed because the destructor passes it to faxcodec_buffer_free on every way out of
  // CodeStream, a failed encode included.
  faxcodec_buffer buffer{};
  OwnedBuffer() = default;
  // A copy would hold the same library memory, and both destructors would free it.
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { faxcodec_buffer_free(&buffer); }
};

}  // namespace

Outcome CodeStream(const BilevelImage& image, int format, bool lsb_first, std::vector<uint8_t>& bytes,
                   const EncodeForm& form) {
  if (image.width < 1 || image.width > FAX_MAX_SAVE_WIDTH)
    return Outcome::Fail(kExitIo, "width " + std::to_string(image.width) + " cannot be encoded: width must be 1 to " +
                                      std::to_string(FAX_MAX_SAVE_WIDTH));
  faxcodec_encode_options options;
  faxcodec_encode_options_init(&options);
  options.coding = form.rle ? form.rle : CodingOfFormat(format);
  options.byte_aligned = form.byte_aligned ? 1 : 0;
  options.no_eol = form.no_eol ? 1 : 0;
  options.k = form.k;
  options.rtc = form.rtc ? 1 : 0;
  options.fill_order = lsb_first ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  options.black_is_1 = 1;
  // One buffer a thread, kept from page to page: after the first pages it
  // has room, and coding a page touches no fresh memory but the copy out.
  thread_local OwnedBuffer out;
  const faxcodec_status status =
      faxcodec_encode_into(&options, image.bits.data(), image.RowBytes(), static_cast<uint32_t>(image.width),
                      static_cast<uint32_t>(image.height), nullptr, &out.buffer);
  if (status == FAXCODEC_E_NO_MEMORY) return Outcome::Fail(kExitIo, "out of memory");
  if (status != FAXCODEC_OK) return Outcome::Fail(kExitIo, std::string("cannot code the page: ") + faxcodec_strerror(status));
  try {
    bytes.assign(out.buffer.data, out.buffer.data + out.buffer.size);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail(kExitIo, "out of memory");
  }
  return Outcome::Ok();
}

}  // namespace fax::cli
