// SPDX-License-Identifier: MIT
#include "module_support.h"

#include <algorithm>
#include <vector>

namespace faxpy {

// Carries values between Python and the codec: names and flags become checked codec parameters, a
// decode's report becomes a dict, and bad arguments or codec failures surface as ValueError.
// CodingFromName can supply the coding that MakeParams takes, while StreamBytes lends out the
// input bytes in place. Decoded pixels live in one PixelRows allocation, enlarged through Row or
// Reserve and given away by ToArray, which therefore has to be the last call on it.
void Raise(faxcodec_status s, const std::string& context) {
  throw py::value_error(context.empty() ? std::string(faxcodec_strerror(s))
                                        : context + ": " + faxcodec_strerror(s));
}

faxcodec_coding CodingFromName(const std::string& name) {
  // A name with a NUL inside is none of the codings (the parser would see
  // only its front).
  const int coding = name.find('\0') == std::string::npos ? faxcodec_coding_from_name(name.c_str()) : 0;
  // Zero stands for both an unrecognised name and one with an embedded NUL.
  if (coding == 0)
    throw py::value_error("unknown coding '" + name +
                          "' (g3-1d, g3-2d, g4, mh-rle, mh-rlew; also g3, mh, mr, mmr; any case)");
  return static_cast<faxcodec_coding>(coding);
}

namespace {

const char* EndMarkerName(int32_t m) {
  switch (m) {
    case FAXCODEC_END_RTC: return "rtc";
    case FAXCODEC_END_EOFB: return "eofb";
    case FAXCODEC_END_DATA_END: return "data_end";
    default: return "none";
  }
}

bool ResyncFor(faxcodec_coding coding, const std::string& policy) {
  if (policy == "stop") return false;
  if (policy == "resync") return true;
  if (policy == "auto") return coding == FAXCODEC_G3_1D || coding == FAXCODEC_G3_2D;
  throw py::value_error("unknown damage policy '" + policy + "' (stop, resync, auto)");
}

}  // namespace

faxcodec_params MakeParams(faxcodec_coding coding, int width, std::optional<int> height, bool lsb,
                           bool byte_aligned, bool black_is_1, const DamageOptions& damage) {
  faxcodec_params p;
  // The defaults must go in first: a missing height and the "previous" policy both leave their
  // fields as set here.
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = width;
  if (height) {
    if (*height < 0) throw py::value_error("height must not be negative");
    p.rows = *height;
  }
  p.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  p.encoded_byte_align = byte_aligned;
  p.black_is_1 = black_is_1;
  p.damage = ResyncFor(coding, damage.policy) ? FAXCODEC_DAMAGE_RESYNC : FAXCODEC_DAMAGE_STOP;
  if (damage.bad_rows == "white")
    p.bad_rows = FAXCODEC_BAD_ROWS_WHITE;
  else if (damage.bad_rows != "previous")
    throw py::value_error("unknown bad_rows '" + damage.bad_rows + "' (previous, white)");
  if (damage.max_bad_rows < 0) throw py::value_error("max_bad_rows must not be negative");
  p.damaged_rows_before_error = damage.max_bad_rows;
  return p;
}

py::dict ReportDict(const faxcodec_report& r) {
  // Both the first damaged row and its byte offset hang on the row's sign, so they turn into None
  // together.
  const auto or_none = [&](auto value) {
    return r.first_damaged_row < 0 ? py::object(py::none()) : py::object(py::int_(value));
  };
  const char* kind = faxcodec_damage_kind_name(r.first_damage_kind);
  py::dict d;
  d["rows"] = r.rows;
  d["damaged_rows"] = r.damaged_rows;
  d["longest_damaged_run"] = r.longest_damaged_run;
  d["first_damaged_row"] = or_none(r.first_damaged_row);
  d["end_marker"] = EndMarkerName(r.end_marker);
  d["first_damage_byte"] = or_none(r.first_damage_byte);
  d["first_damage_kind"] = kind ? kind : "other";
  d["bytes_used"] = r.bytes_used;
  d["bytes_after_end"] = r.bytes_after_end;
  d["stopped_by_damage"] = r.stopped_by_damage != 0;
  d["error"] = r.status == FAXCODEC_OK ? py::object(py::none()) : py::object(py::str(faxcodec_strerror(r.status)));
  return d;
}

std::pair<const uint8_t*, size_t> StreamBytes(const py::buffer_info& in) {
  if (!PyBuffer_IsContiguous(in.view(), 'C')) throw py::value_error("data must be contiguous bytes");
  const Py_ssize_t length = in.view()->len;
  if (length < 0) throw py::value_error("data has a negative length");
  // The pointer is borrowed, so `in` must outlive every use of the result.
  return {static_cast<const uint8_t*>(in.ptr), static_cast<size_t>(length)};
}

bool PixelRows::Grow(size_t rows) {
  // Dividing first keeps the size below from wrapping. Were SIZE_MAX 255, width 10 would allow
  // (255 - 16) / 10 = 23 rows, 246 bytes; 24 rows would need 256. Width 0 skips the division.
  if (width_ && rows > (SIZE_MAX - kSlack) / width_) return false;
  // On failure realloc leaves the old block intact, and data_ still owns it.
  void* bigger = std::realloc(data_, rows * width_ + kSlack);
  if (!bigger) return false;
  // The block may have moved, so row pointers obtained before a growth are stale.
  data_ = static_cast<uint8_t*>(bigger);
  capacity_ = rows;
  return true;
}

uint8_t* PixelRows::Row(size_t y) {
  // Row 0 of an empty buffer allocates 2400 rows, and row 2400 then doubles that to 4800. A far
  // jump wins over doubling: row 9999 next gives 10000.
  if (y >= capacity_ && !Grow(std::max(y + 1, capacity_ ? capacity_ * 2 : size_t{2400}))) return nullptr;
  return data_ + y * width_;
}

void PixelRows::Reserve(size_t rows) {
  if (rows > capacity_) Grow(rows);  // a failure here shows when a row is asked for
}

py::array PixelRows::ToArray(size_t rows) {
  // No buffer is handed over here; whatever data_ holds stays for the destructor.
  if (rows == 0) return py::array_t<bool>(std::vector<py::ssize_t>{0, static_cast<py::ssize_t>(width_)});
  uint8_t* data = data_;
  // Ownership passes to the capsule, so the destructor must find null or the memory would be freed
  // twice.
  data_ = nullptr;
  py::capsule owner(data, [](void* p) { std::free(p); });
  // The shape is taken on trust: `rows` must already be allocated. The slack lies outside it.
  return py::array(py::dtype::of<bool>(), {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width_)},
                   {static_cast<py::ssize_t>(width_), py::ssize_t{1}}, data, owner);
}

}  // namespace faxpy
