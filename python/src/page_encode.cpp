// SPDX-License-Identifier: MIT
#include "page_encode.h"

namespace faxpy {

// Codes one page into an in-memory string, using options built from plain arguments. The encoder
// pulls packed rows from the PackedSource and pushes coded bytes out through AppendBytes.
faxcodec_encode_options MakeEncodeOptions(const std::string& coding, int k, bool lsb, bool byte_aligned, bool rtc) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = CodingFromName(coding);
  o.k = k;
  o.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  o.byte_aligned = byte_aligned;
  o.rtc = rtc;
  return o;
}

namespace {

int AppendBytes(void* user, const uint8_t* data, size_t size) {
  auto* out = static_cast<std::string*>(user);
  out->append(reinterpret_cast<const char*>(data), size);
  return 0;
}

}  // namespace

std::string EncodeToString(const faxcodec_encode_options& o, PackedSource& source) {
  std::string out;
  faxcodec_status s;
  {
    // Both callbacks run without the GIL, so they must keep to raw memory and C++ objects.
    py::gil_scoped_release release;
    s = faxcodec_encode_rows(&o, source.width, source.height, PackedSource::Row, &source, AppendBytes, &out, nullptr);
  }
  // Bytes appended before a failure are discarded with `out`.
  if (s != FAXCODEC_OK) Raise(s);
  return out;
}

}  // namespace faxpy
