// SPDX-License-Identifier: MIT
// The plain C API: argument checks and record conversions, then the codec
// core through RowStream (decoding) and FaxEncoder (encoding). No exception
// leaves these functions (the library is built without them), and every
// block comes from the caller's allocator.
#include "faxcodec/fax.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "api/api_support.h"
#include "core/change_list.h"
#include "encode/encode_rows.h"
#include "encode/fax_encoder.h"
#include "faxcodec/rows.h"

#ifndef FAXCODEC_VERSION_STRING
// Stands in when the build defines no version of its own; faxcodec_version returns whichever
// string won.
#define FAXCODEC_VERSION_STRING "0.0.0"
#endif

using namespace fax;
using namespace fax::api;

namespace {

// A record the library allocates for its own objects, with the allocator
// copy every block taken for it points back to (so it never moves).
template <typename T>
T* NewObject(const faxcodec_allocator* allocator) {
  // The allocator record is resolved and copied before anything is taken, so the object can later
  // be freed with the functions that made it, whatever the caller does with its own record.
  const faxcodec_allocator a = ResolveAllocator(allocator);
  void* block = RawAlloc(a, sizeof(T));
  // No object exists yet at this point, so null is the whole failure path and the callers turn it
  // into FAXCODEC_E_NO_MEMORY.
  if (!block) return nullptr;
  T* object = new (block) T();
  // Both records are filled in before the caller opens an AllocatorScope on kernel_allocator. A
  // scope opened earlier would hand the codec an empty record.
  object->allocator = a;
  object->kernel_allocator = ToKernel(a);
  return object;
}

// Undoes NewObject. Null is accepted, so the public free functions can be called on a handle that
// was never made.
template <typename T>
void DeleteObject(T* object) {
  if (!object) return;
  // The allocator is copied out first because the destructor ends the life of the member that
  // holds it, while the block itself still has to be given back through it.
  const faxcodec_allocator a = object->allocator;
  // The destructor runs before the block goes: the members release their working buffers here, and
  // those lead back to kernel_allocator inside this same object.
  object->~T();
  RawFree(a, object);
}

// The caller's polarity on rows decoded with 1 = black (and 0 past the
// width): nothing to do for black_is_1, else each row inverted.
void ApplyPolarity(bool black_is_1, uint8_t* rows, std::size_t stride, uint32_t count, uint32_t width) {
  if (black_is_1) return;
  // InvertRow also keeps the bits past the width at 0. For a width of 10, a row C0 00 (two black
  // pixels) becomes 3F C0: eight white pixels set, the six pad bits still clear.
  for (uint32_t i = 0; i < count; ++i) InvertRow(rows + i * stride, width);
}

// White rows in the caller's polarity.
void WhiteRows(bool black_is_1, uint8_t* rows, std::size_t stride, uint32_t count, uint32_t width) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* row = rows + i * stride;
    // Whole bytes are filled first and the pad bits cleared after, so white rows match the decoded
    // ones bit for bit. At width 10 with black_is_1 = 0 the two bytes end as FF C0.
    std::memset(row, black_is_1 ? 0x00 : 0xFF, RowBytes(width));
    ClearPadBits(row, width);
  }
}

// White rows of one byte a pixel (1 with black_is_1 = 0, else 0).
void WhiteByteRows(bool black_is_1, uint8_t* rows, std::size_t stride, uint32_t count, uint32_t width) {
  // A byte row has no pad bits, so exactly `width` bytes are written and whatever lies between the
  // width and the stride is left alone.
  for (uint32_t i = 0; i < count; ++i) std::memset(rows + i * stride, black_is_1 ? 0 : 1, width);
}

// The rows of a page of known height below those the stream delivered:
// white, packed or (`bytes`) one byte a pixel.
void WhiteBelow(bool bytes, const faxcodec_params& p, uint8_t* pixels, std::size_t stride, uint32_t delivered) {
  // With rows = 0 (height unknown) the height is 0 and the next test returns at once, so callers
  // need not ask whether a height was given.
  const auto height = static_cast<uint32_t>(p.rows);
  if (delivered >= height) return;
  (bytes ? WhiteByteRows : WhiteRows)(p.black_is_1 != 0, pixels + delivered * stride, stride, height - delivered,
                                      static_cast<uint32_t>(p.columns));
}

// A row's bytes: packed, or (`bytes`) one a pixel.
constexpr std::size_t RowSize(bool bytes, uint32_t width) { return bytes ? width : RowBytes(width); }

// The stream's output for packed rows or (`bytes`) rows of one byte a pixel.
constexpr StreamOutput PixelOutput(bool bytes) { return bytes ? StreamOutput::kPixelBytes : StreamOutput::kPixels; }

// Rows decoded straight into the caller's bitmap a chunk at a time, so
// that the polarity pass (black_is_1 = 0) finds them still in the cache.
constexpr uint32_t kChunkRows = 128;

// Decodes the page of `stream` (opened for pixels) into rows of `stride`
// bytes: up to `capacity` of them, and exactly `height` when that is given.
faxcodec_status DecodeInto(RowStream& stream, const faxcodec_params& p, uint8_t* pixels, size_t stride,
                           uint32_t capacity, faxcodec_report* report, bool bytes) {
  // The casts to unsigned rely on CheckBitmap having refused a width below 1 and a negative row
  // count; DecodeBitmap runs it before coming here.
  const auto width = static_cast<uint32_t>(p.columns);
  const bool black_is_1 = p.black_is_1 != 0;
  faxcodec_status s = FAXCODEC_OK;
  uint32_t row = 0;
  // Runs until the bitmap is full or the stream stops. A capacity of 300 asks for at most 128, 128
  // and 44 rows if the stream fills each request; `got` may be smaller, so the position advances
  // by what was delivered and not by what was asked.
  while (row < capacity) {
    uint32_t got = 0;
    uint8_t* at = pixels + row * stride;
    s = stream.DecodePixels(at, stride, capacity - row < kChunkRows ? capacity - row : kChunkRows, got);
    if (s != FAXCODEC_OK) break;
    // Packed rows come out as 1 = black whatever the caller chose and are turned here. Byte rows
    // already carry the caller's values, so a second pass would undo them.
    if (!bytes) ApplyPolarity(black_is_1, at, stride, got, width);
    row += got;
  }
  // FAXCODEC_OK here means the loop ended because the bitmap was full, or never ran because the
  // capacity is 0. An end or an error has left its own status in `s` and must not be followed by
  // another decode.
  if (s == FAXCODEC_OK) {
    // The bitmap is full: one more row, decoded into the stream's spare,
    // means a page of no given height has a row the bitmap cannot hold.
    uint32_t got = 0;
    // The extra row goes to the stream's spare and not to the caller's memory, which has no room
    // for it. FAXCODEC_END from this call is the good outcome: the page fits exactly.
    s = stream.DecodePixels(stream.spare_row(), RowSize(bytes, width), 1, got);
    if (s == FAXCODEC_OK) s = FAXCODEC_E_TOO_MANY_ROWS;
  }
  // FAXCODEC_END is how a page normally stops, so the caller of a whole-page decode gets
  // FAXCODEC_OK for it. Errors pass through unchanged.
  const faxcodec_status status = s == FAXCODEC_END ? FAXCODEC_OK : s;
  // Done for errors too: a page of given height that breaks off after 40 of 100 rows still has
  // rows 40 to 99 set to white, so no row of the given height is left unwritten.
  WhiteBelow(bytes, p, pixels, stride, row);
  if (report) {
    *report = stream.report();
    // The stream counts the spare row as handed out, so its own count can be one above what the
    // bitmap holds. Both fields are replaced with what this call really delivered and returned.
    report->rows = row;
    report->status = status;
  }
  return status;
}

// Checks the caller's bitmap against the parameters before anything is allocated or written. A
// capacity of 0 may come with null pixels; DecodeInto then only finds out whether the stream has a
// row at all.
faxcodec_status CheckBitmap(const faxcodec_params* p, const uint8_t* pixels, size_t stride, uint32_t capacity,
                            bool bytes) {
  if (!p) return FAXCODEC_E_ARGUMENT;
  // Tested before the width is cast to unsigned and used for row sizes, where a negative value
  // would turn into a huge one.
  if (p->columns < 1 || p->columns > FAXCODEC_MAX_WIDTH) return FAXCODEC_E_WIDTH;
  // A given height must fit the bitmap, because WhiteBelow writes down to that height even when
  // the stream delivers fewer rows.
  if (p->rows < 0 || static_cast<uint32_t>(p->rows) > capacity) return FAXCODEC_E_ARGUMENT;
  const auto columns = static_cast<uint32_t>(p->columns);
  if (capacity > 0 && (!pixels || stride < RowSize(bytes, columns))) return FAXCODEC_E_ARGUMENT;
  // Ensures stride * capacity fits in size_t, so that the row offsets computed later from row *
  // stride cannot wrap around.
  if (capacity > 0 && stride > std::numeric_limits<size_t>::max() / capacity) return FAXCODEC_E_SIZE;
  return FAXCODEC_OK;
}

// Reports a refusal that came before any row: the report is reset so that it holds nothing stale,
// and the status is handed back so callers can return it in one step.
faxcodec_status Fail(faxcodec_report* report, faxcodec_status status) {
  if (report) {
    ResetReport(*report);
    report->status = status;
  }
  return status;
}

// The shared path of the whole-page decodes into a caller's bitmap. A refusal by CheckBitmap or by
// Open returns before any pixel is touched; after that DecodeInto owns the result.
faxcodec_status DecodeBitmap(const faxcodec_params* params, const Input& input, uint8_t* pixels, size_t stride,
                             uint32_t capacity, const faxcodec_allocator* allocator, faxcodec_report* report,
                             bool bytes = false) {
  if (const faxcodec_status s = CheckBitmap(params, pixels, stride, capacity, bytes); s != FAXCODEC_OK)
    return Fail(report, s);
  // The order of these three locals matters. They are destroyed in reverse, so the stream gives
  // back its buffers while the scope and the allocator record they came from still exist.
  const KernelAllocator kernel_allocator = ToKernel(ResolveAllocator(allocator));
  AllocatorScope scope(&kernel_allocator);
  RowStream stream;
  if (const faxcodec_status s = stream.Open(*params, input, false, PixelOutput(bytes)); s != FAXCODEC_OK)
    return Fail(report, s);
  return DecodeInto(stream, *params, pixels, stride, capacity, report, bytes);
}

// faxcodec_decode, and with `bytes` faxcodec_decode_bytes.
faxcodec_status DecodeMemory(const faxcodec_params* params, const void* data, size_t size, uint8_t* pixels,
                             size_t stride, uint32_t capacity, const faxcodec_allocator* allocator,
                             faxcodec_report* report, bool bytes) {
  // Null data is accepted with size 0, as an empty stream; whether that is an error is then the
  // decoder's decision. Null with a size is refused before a span is built on it.
  if (!data && size > 0) return Fail(report, FAXCODEC_E_ARGUMENT);
  Input input;
  input.memory = {static_cast<const uint8_t*>(data), size};
  return DecodeBitmap(params, input, pixels, stride, capacity, allocator, report, bytes);
}

}  // namespace

// Rows a streaming decoder decodes to pixels at once: about 16 KB of them
// (kept in the cache while they are handed out), 1 to 64.
static uint32_t BatchRows(uint32_t width) {
  // At 1728 columns a row takes 216 bytes, and 16384 / 216 = 75 is cut to 64 rows. At 32764
  // columns a row takes 4096 bytes, which gives 4.
  const std::size_t rows = 16384 / RowBytes(width);
  return rows < 1 ? 1 : rows > 64 ? 64 : static_cast<uint32_t>(rows);
}

// The object behind the row-by-row decoder. The two allocator records stand before the stream and
// the buffers, so they are destroyed after them and the buffers can still be released through
// them. The stream stays undecided between pixels and RunRows until the first row is asked for.
struct faxcodec_decoder {
  faxcodec_allocator allocator;
  KernelAllocator kernel_allocator;
  RowStream stream;
  KernelBuffer<uint32_t> changes;  // the last row's changing elements, taken on first use
  bool black_is_1 = true;
  // The painter last: its scratch words are large.
  RunPainter painter{static_cast<uint32_t>(kMaxDecodeWidth)};
};

// The object behind the row-by-row encoder. The core's sink context is a pointer to this record,
// so it has to stay at the address NewObject gave it for as long as rows are encoded.
struct faxcodec_encoder {
  faxcodec_allocator allocator;
  KernelAllocator kernel_allocator;
  FaxEncoder encoder;
  // Called through WriteToCallback, which finds this pair by way of the sink context.
  faxcodec_write_fn write = nullptr;
  void* write_user = nullptr;
  // Covers every coding other than Group 4, the two MH run-length ones included; it picks the row
  // encoder in put_row.
  bool group3 = false;
  bool black_is_1 = true;
  KernelBuffer<uint8_t> inverted;  // a row with its pixels inverted, for black_is_1 = 0
  faxcodec_status status = FAXCODEC_OK;  // sticky
  bool finished = false;
};

extern "C" {

// Takes a plain int, so a value outside the enumeration is answered with a text too and the result
// is never null. The strings are constants that the caller must not free.
const char* faxcodec_strerror(int status) {
  switch (status) {
    case FAXCODEC_OK: return "success";
    case FAXCODEC_END: return "no more rows";
    case FAXCODEC_E_ARGUMENT: return "invalid argument";
    case FAXCODEC_E_NO_MEMORY: return "out of memory";
    case FAXCODEC_E_WIDTH: return "width out of range (1 to 32764 for decoding, 32765 for encoding)";
    case FAXCODEC_E_UNSUPPORTED: return "this combination of stream options is not supported";
    case FAXCODEC_E_INVALID_CODE: return "coding error: a bit pattern that is no code";
    case FAXCODEC_E_TRUNCATED: return "the data ends inside a row";
    case FAXCODEC_E_ROW_TOO_COMPLEX: return "coding error: a row with more colour changes than a row can hold";
    case FAXCODEC_E_EXTENSION: return "unsupported extension code";
    case FAXCODEC_E_NO_DATA: return "the stream holds no rows";
    case FAXCODEC_E_TOO_MANY_ROWS: return "the stream has more rows than the bitmap holds";
    case FAXCODEC_E_READ: return "the read callback failed";
    case FAXCODEC_E_WRITE: return "the write callback failed";
    case FAXCODEC_E_ROW_SOURCE: return "the row callback returned no row";
    case FAXCODEC_E_STATE: return "the object has already ended";
    case FAXCODEC_E_NOT_RECOGNISED: return "not recognised as a CCITT fax stream";
    case FAXCODEC_E_SIZE: return "size out of range";
  }
  return "unknown status";
}

// Null marks a value that is no coding. faxcodec_coding_from_name compares its input with these
// names, so a name changed here changes what it accepts as well.
const char* faxcodec_coding_name(int coding) {
  switch (coding) {
    case FAXCODEC_G3_1D: return "g3-1d";
    case FAXCODEC_G3_2D: return "g3-2d";
    case FAXCODEC_G4: return "g4";
    case FAXCODEC_MH_RLE: return "mh-rle";
    case FAXCODEC_MH_RLEW: return "mh-rlew";
  }
  return nullptr;
}

// Matches without regard to ASCII case and returns 0 for null, an empty string or an unknown name.
// The full names are tried first, then the short aliases.
int faxcodec_coding_from_name(const char* name) {
  if (!name) return 0;
  // Short enough for every name taken; a longer one is none of them.
  constexpr size_t kLongest = 8;
  // A bounded copy, since the argument may have any length: "MH-RLEW" becomes "mh-rlew", while a
  // ninth character ends the search with 0 before it could be stored.
  char lower[kLongest + 1] = {};
  size_t n = 0;
  for (; name[n] != '\0'; ++n) {
    if (n == kLongest) return 0;
    const char c = name[n];
    lower[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view given(lower, n);
  // Walks the coding values as consecutive integers. Each value in the range needs a name in
  // faxcodec_coding_name, because comparing a string_view with a null pointer is undefined.
  for (int coding = FAXCODEC_G3_1D; coding <= FAXCODEC_MH_RLEW; ++coding)
    if (given == faxcodec_coding_name(coding)) return coding;
  if (given == "g3" || given == "mh") return FAXCODEC_G3_1D;
  if (given == "mr") return FAXCODEC_G3_2D;
  if (given == "mmr") return FAXCODEC_G4;
  return 0;
}

// As with the coding names, null stands for a value that is no damage kind, so the result must be
// tested before it is printed.
const char* faxcodec_damage_kind_name(int kind) {
  switch (kind) {
    case FAXCODEC_DAMAGE_NONE: return "none";
    case FAXCODEC_DAMAGE_INVALID_CODE: return "invalid-code";
    case FAXCODEC_DAMAGE_TRUNCATED: return "truncated";
    case FAXCODEC_DAMAGE_PREMATURE_EOL: return "premature-eol";
    case FAXCODEC_DAMAGE_ROW_TOO_LONG: return "row-too-long";
    case FAXCODEC_DAMAGE_ROW_TOO_SHORT: return "row-too-short";
    case FAXCODEC_DAMAGE_UNEXPECTED_EOL: return "unexpected-eol";
  }
  return nullptr;
}

const char* faxcodec_version(void) { return FAXCODEC_VERSION_STRING; }

// Clears the record before setting the defaults, so a field added to the public struct starts at
// zero even if no line here names it. The defaults describe a Group 4 page 1728 columns wide, of
// unknown height (rows = 0), with 1 for black.
void faxcodec_params_init(faxcodec_params* params) {
  if (!params) return;
  *params = faxcodec_params{};
  params->coding = FAXCODEC_G4;
  params->columns = 1728;
  params->rows = 0;
  params->encoded_byte_align = 0;
  params->end_of_line = 1;
  params->end_of_block = 1;
  params->black_is_1 = 1;
  params->fill_order = FAXCODEC_MSB_FIRST;
  params->damage = FAXCODEC_DAMAGE_STOP;
  params->damaged_rows_before_error = 0;
  params->bad_rows = FAXCODEC_BAD_ROWS_PREVIOUS;
}

faxcodec_status faxcodec_decode(const faxcodec_params* params, const void* data, size_t size, uint8_t* pixels,
                                size_t stride, uint32_t capacity_rows, const faxcodec_allocator* allocator,
                                faxcodec_report* report) {
  return DecodeMemory(params, data, size, pixels, stride, capacity_rows, allocator, report, false);
}

faxcodec_status faxcodec_decode_bytes(const faxcodec_params* params, const void* data, size_t size, uint8_t* pixels,
                                      size_t stride, uint32_t capacity_rows, const faxcodec_allocator* allocator,
                                      faxcodec_report* report) {
  return DecodeMemory(params, data, size, pixels, stride, capacity_rows, allocator, report, true);
}

faxcodec_status faxcodec_decode_read(const faxcodec_params* params, faxcodec_read_fn read, void* read_user,
                                     uint8_t* pixels, size_t stride, uint32_t capacity_rows,
                                     const faxcodec_allocator* allocator, faxcodec_report* report) {
  // A null callback has to be refused here: an Input whose read is null is taken to be a memory
  // stream, and the call would go on as if it had been given no bytes.
  if (!read) return Fail(report, FAXCODEC_E_ARGUMENT);
  Input input;
  input.read = read;
  input.read_user = read_user;
  return DecodeBitmap(params, input, pixels, stride, capacity_rows, allocator, report);
}

namespace {

// faxcodec_decode_image, and with `bytes` faxcodec_decode_image_bytes: rows
// of one byte a pixel, already in the caller's polarity.
faxcodec_status DecodeImage(const faxcodec_params* params, const void* data, size_t size,
                            const faxcodec_allocator* allocator, faxcodec_image* image, faxcodec_report* report,
                            bool bytes) {
  // Nothing can be handed back without an image record, so this comes before all else. From the
  // next lines on, the image is in a state faxcodec_image_free accepts, whichever way the call
  // ends.
  if (!image) return Fail(report, FAXCODEC_E_ARGUMENT);
  *image = faxcodec_image{};
  // Stored in the image because the bitmap outlives this call: faxcodec_image_free has no other
  // way to learn which allocator the pixels came from.
  image->allocator = ResolveAllocator(allocator);
  if (!params || (!data && size > 0)) return Fail(report, FAXCODEC_E_ARGUMENT);
  if (params->columns < 1 || params->columns > FAXCODEC_MAX_WIDTH) return Fail(report, FAXCODEC_E_WIDTH);
  const uint32_t width = static_cast<uint32_t>(params->columns);
  const size_t stride = RowSize(bytes, width);

  const KernelAllocator kernel_allocator = ToKernel(image->allocator);
  AllocatorScope scope(&kernel_allocator);
  RowStream stream;
  Input input;
  input.memory = {static_cast<const uint8_t*>(data), size};
  if (const faxcodec_status s = stream.Open(*params, input, false, PixelOutput(bytes)); s != FAXCODEC_OK)
    return Fail(report, s);

  // The bitmap grows by doubling while the page goes on (once a row past it
  // has been decoded, into the stream's spare); a page of known height is
  // allocated once.
  const bool black_is_1 = params->black_is_1 != 0;
  uint32_t capacity = params->rows > 0 ? static_cast<uint32_t>(params->rows) : 0;
  uint32_t row = 0;
  faxcodec_status status = FAXCODEC_OK;
  // Moves the bitmap to a block of `rows` rows, keeping the first `row` of them. `rows` must not
  // be 0, since it divides. On failure the old block, its rows and the capacity stay as they were,
  // so the rows decoded so far are still the caller's.
  const auto grow_to = [&](uint32_t rows) {
    if (stride > std::numeric_limits<size_t>::max() / rows) return FAXCODEC_E_SIZE;
    auto* bigger = static_cast<uint8_t*>(RawAlloc(image->allocator, stride * rows));
    if (!bigger) return FAXCODEC_E_NO_MEMORY;
    if (row) std::memcpy(bigger, image->pixels, stride * row);
    RawFree(image->allocator, image->pixels);
    image->pixels = bigger;
    capacity = rows;
    return FAXCODEC_OK;
  };
  if (capacity) status = grow_to(capacity);
  // For a 3000-row page of unknown height: the first row lands in the spare, 2400 rows are
  // allocated, the bitmap fills, row 2400 lands in the spare, the block grows to 4800 and decoding
  // goes on until FAXCODEC_END. The height reported is 3000, not the capacity.
  while (status == FAXCODEC_OK) {
    uint32_t got = 0;
    if (row == capacity) {
      // Decoding before growing means that a page which ends exactly at the capacity costs no
      // further allocation, and that an empty stream allocates no bitmap.
      const faxcodec_status s = stream.DecodePixels(stream.spare_row(), stride, 1, got);
      if (s != FAXCODEC_OK) {
        // FAXCODEC_END leaves the status at FAXCODEC_OK; any other value is the page's error. Rows
        // already in the bitmap are kept either way.
        if (s != FAXCODEC_END) status = s;
        break;
      }
      // No given height: room for twice as many rows (the first batch a
      // standard page's worth).
      const uint32_t more = capacity == 0 ? 2400 : (capacity > 0x7FFFFFFFu ? 0xFFFFFFFFu : capacity * 2);
      if ((status = grow_to(more)) != FAXCODEC_OK) break;
      // The row is copied as the stream left it, with `got` at 1, so the polarity step below
      // treats it like the rows decoded in place and inverts it just once.
      std::memcpy(image->pixels + row * stride, stream.spare_row(), stride);
    } else {
      const uint32_t left = capacity - row;
      const faxcodec_status s =
          stream.DecodePixels(image->pixels + row * stride, stride, left < kChunkRows ? left : kChunkRows, got);
      if (s != FAXCODEC_OK) {
        if (s != FAXCODEC_END) status = s;
        break;
      }
    }
    if (!bytes) ApplyPolarity(black_is_1, image->pixels + row * stride, stride, got, width);
    row += got;
  }
  // There is no bitmap when no row came or when the first allocation failed, and then nothing can
  // be painted.
  if (image->pixels) WhiteBelow(bytes, *params, image->pixels, stride, row);
  image->width = width;
  image->stride = stride;
  // A given height stands even if the stream stopped early, as the rest has been painted white;
  // without one the height is the number of rows decoded. The report's row count tells the two
  // apart.
  image->height = params->rows > 0 ? static_cast<uint32_t>(params->rows) : row;
  if (image->height == 0) {
    RawFree(image->allocator, image->pixels);
    image->pixels = nullptr;
  }
  if (report) {
    *report = stream.report();
    // Leaves out a row that was decoded into the spare but found no room because the bitmap could
    // not grow.
    report->rows = row;
    report->status = status;
  }
  return status;
}

}  // namespace

faxcodec_status faxcodec_decode_image(const faxcodec_params* params, const void* data, size_t size,
                                      const faxcodec_allocator* allocator, faxcodec_image* image,
                                      faxcodec_report* report) {
  return DecodeImage(params, data, size, allocator, image, report, false);
}

faxcodec_status faxcodec_decode_image_bytes(const faxcodec_params* params, const void* data, size_t size,
                                            const faxcodec_allocator* allocator, faxcodec_image* image,
                                            faxcodec_report* report) {
  return DecodeImage(params, data, size, allocator, image, report, true);
}

// May be called on a zeroed image, on one from a failed decode, and twice on the same one: the
// tests skip a missing block or allocator, and clearing the pointer turns a second call into a
// no-op. Decodes that return an error can still hold pixels, so those images need freeing too.
void faxcodec_image_free(faxcodec_image* image) {
  if (!image) return;
  if (image->pixels && image->allocator.free) RawFree(image->allocator, image->pixels);
  image->pixels = nullptr;
  image->height = 0;
}

// Builds the decoder for both kinds of input. *decoder is null unless the call succeeds. The bytes
// or the callback in `input` have to stay valid until the decoder is freed, since rows are decoded
// on demand.
static faxcodec_status NewDecoder(const faxcodec_params* params, const Input& input,
                                  const faxcodec_allocator* allocator, faxcodec_decoder** decoder) {
  if (!decoder) return FAXCODEC_E_ARGUMENT;
  *decoder = nullptr;
  if (!params) return FAXCODEC_E_ARGUMENT;
  faxcodec_decoder* d = NewObject<faxcodec_decoder>(allocator);
  if (!d) return FAXCODEC_E_NO_MEMORY;
  d->black_is_1 = params->black_is_1 != 0;
  faxcodec_status s;
  {
    // The scope uses the record inside the object and not a local copy, because buffers taken here
    // live on after this function returns. It closes before the function goes on, so the thread's
    // former allocator is back when the caller resumes.
    AllocatorScope scope(&d->kernel_allocator);
    // The buffers come with the first row: pixels for next_row, RunRows
    // for next_changes.
    s = d->stream.Open(*params, input, false, StreamOutput::kLater);
  }
  if (s != FAXCODEC_OK) {
    // The object is complete enough to be destroyed even though Open refused the parameters, and
    // *decoder is still null.
    DeleteObject(d);
    return s;
  }
  *decoder = d;
  return FAXCODEC_OK;
}

faxcodec_status faxcodec_decoder_new_memory(const faxcodec_params* params, const void* data, size_t size,
                                            const faxcodec_allocator* allocator, faxcodec_decoder** decoder) {
  if (!data && size > 0) return FAXCODEC_E_ARGUMENT;
  Input input;
  input.memory = {static_cast<const uint8_t*>(data), size};
  return NewDecoder(params, input, allocator, decoder);
}

faxcodec_status faxcodec_decoder_new_read(const faxcodec_params* params, faxcodec_read_fn read, void* read_user,
                                          const faxcodec_allocator* allocator, faxcodec_decoder** decoder) {
  if (!read) return FAXCODEC_E_ARGUMENT;
  Input input;
  input.read = read;
  input.read_user = read_user;
  return NewDecoder(params, input, allocator, decoder);
}

// Writes the next row in the caller's polarity. The first call for a row, here or in
// faxcodec_decoder_next_changes, settles how the stream decodes; afterwards the two can be mixed,
// and each takes the next row of the same sequence.
faxcodec_status faxcodec_decoder_next_row(faxcodec_decoder* decoder, uint8_t* row, size_t row_bytes) {
  if (!decoder || !row) return FAXCODEC_E_ARGUMENT;
  RowStream& stream = decoder->stream;
  const uint32_t width = stream.width();
  const std::size_t bytes = RowBytes(width);
  // Only the packed row has to fit; a longer buffer is fine. The test comes before a row is taken,
  // so a refused call does not lose one.
  if (row_bytes < bytes) return FAXCODEC_E_ARGUMENT;
  if (stream.output() == StreamOutput::kRunRows) {
    // Rows after next_changes: painted from the RunRows that call took.
    const uint16_t* run_row = nullptr;
    const faxcodec_status s = stream.Next(run_row);
    if (s != FAXCODEC_OK) return s;
    // The painter is built for kMaxDecodeWidth, so one object serves whatever width the stream
    // has. The pad bits are cleared afterwards to give the same bytes as the pixel path below.
    decoder->painter.Paint(row, 0, width, run_row);
    ClearPadBits(row, width);
    if (!decoder->black_is_1) InvertRow(row, width);
    return FAXCODEC_OK;
  }
  // The buffers for the batch are taken once, on the first row. Later calls find the output
  // already at kPixels and copy out of the batch without allocating.
  if (stream.output() == StreamOutput::kLater) {
    AllocatorScope scope(&decoder->kernel_allocator);
    if (stream.UsePixels(BatchRows(width)) != FAXCODEC_OK) return FAXCODEC_E_NO_MEMORY;
  }
  const uint8_t* decoded = nullptr;
  const faxcodec_status s = stream.NextRow(decoded);
  if (s != FAXCODEC_OK) return s;
  if (decoder->black_is_1) {
    std::memcpy(row, decoded, bytes);
  } else {
    // Inverts while copying, because `decoded` points into the stream's own batch and must not be
    // changed. The complement sets the pad bits, so they are cleared again.
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~decoded[i]);
    ClearPadBits(row, width);
  }
  return FAXCODEC_OK;
}

// Gives the columns where the colour changes: a row 8 wide with columns 2 to 4 black yields 2 and
// 5. The array belongs to the decoder and is overwritten by the next call. On any failure *changes
// is null and *count is 0.
faxcodec_status faxcodec_decoder_next_changes(faxcodec_decoder* decoder, const uint32_t** changes, size_t* count) {
  if (!decoder || !changes || !count) return FAXCODEC_E_ARGUMENT;
  *changes = nullptr;
  *count = 0;
  RowStream& stream = decoder->stream;
  const uint32_t width = stream.width();
  if (!decoder->changes) {
    AllocatorScope scope(&decoder->kernel_allocator);
    // One entry more than the width is what RunRowChanges asks for. The buffer is taken before a
    // row is decoded, so running out of memory here does not cost a row.
    if (!decoder->changes.Allocate((static_cast<size_t>(width) + 1) * sizeof(uint32_t))) return FAXCODEC_E_NO_MEMORY;
  }
  if (stream.output() == StreamOutput::kLater) {
    AllocatorScope scope(&decoder->kernel_allocator);
    if (stream.UseRunRows() != FAXCODEC_OK) return FAXCODEC_E_NO_MEMORY;
  }
  uint32_t* out = decoder->changes.data();
  if (stream.output() == StreamOutput::kPixels) {
    // Rows after next_row: the changes of the packed row (1 = black).
    const uint8_t* row = nullptr;
    const faxcodec_status s = stream.NextRow(row);
    if (s != FAXCODEC_OK) return s;
    std::size_t n = 0;
    ForEachChange(row, width, [&](uint32_t column) {
      out[n++] = column;
      return true;
    });
    *count = n;
    *changes = out;
    return FAXCODEC_OK;
  }
  const uint16_t* run_row = nullptr;
  const faxcodec_status s = stream.Next(run_row);
  if (s != FAXCODEC_OK) return s;
  *count = RunRowChanges(run_row, width, out);
  *changes = out;
  return FAXCODEC_OK;
}

void faxcodec_decoder_report(const faxcodec_decoder* decoder, faxcodec_report* report) {
  if (!report) return;
  // Without a decoder the report is still filled in, with FAXCODEC_E_ARGUMENT as its status, so
  // the caller does not read an uninitialised record.
  if (!decoder) {
    ResetReport(*report);
    report->status = FAXCODEC_E_ARGUMENT;
    return;
  }
  *report = decoder->stream.report();
}

void faxcodec_decoder_free(faxcodec_decoder* decoder) { DeleteObject(decoder); }

// Clears the record and then sets the defaults: Group 4, most significant bit first, 1 for black,
// with the end marker on. `k` gets a usable value even though Group 4 is chosen, because
// ToEncodeOptions refuses a k below 1 for every coding.
void faxcodec_encode_options_init(faxcodec_encode_options* options) {
  if (!options) return;
  *options = faxcodec_encode_options{};
  options->coding = FAXCODEC_G4;
  options->k = 4;
  options->rtc = 1;
  options->byte_aligned = 0;
  options->no_eol = 0;
  options->fill_order = FAXCODEC_MSB_FIRST;
  options->black_is_1 = 1;
}

}  // extern "C"

namespace {

// Checks the encode options and gives the core's stream options for them.
faxcodec_status ToEncodeOptions(const faxcodec_encode_options& o, uint32_t width, StreamOptions& out) {
  if (o.fill_order != FAXCODEC_MSB_FIRST && o.fill_order != FAXCODEC_LSB_FIRST) return FAXCODEC_E_ARGUMENT;
  if (o.k < 1) return FAXCODEC_E_ARGUMENT;
  // Keeps the width within what faxcodec_encoder_new later narrows to 16 bits.
  if (width < 1 || width > static_cast<uint32_t>(kMaxEncodeWidth)) return FAXCODEC_E_WIDTH;
  StreamOptions s;
  switch (o.coding) {
    case FAXCODEC_G3_1D: s.coding = Coding::kG3_1D; break;
    case FAXCODEC_G3_2D: s.coding = Coding::kG3_2D; break;
    case FAXCODEC_G4: s.coding = Coding::kG4; break;
    case FAXCODEC_MH_RLE: s.coding = Coding::kMhRle; break;
    case FAXCODEC_MH_RLEW: s.coding = Coding::kMhRleW; break;
    default: return FAXCODEC_E_ARGUMENT;
  }
  s.lsb_first = o.fill_order == FAXCODEC_LSB_FIRST;
  s.byte_aligned = o.byte_aligned != 0;
  s.eol = o.no_eol == 0;
  s.k = static_cast<uint32_t>(o.k);
  s.rtc = o.rtc != 0;
  // Written only once every check has passed, so a refused record leaves the caller's options as
  // they were.
  out = s;
  return FAXCODEC_OK;
}

// Translates between two conventions: the public callback returns 0 for success, while the core's
// sink expects the count of bytes taken, or -1 for a failure.
int32_t WriteToCallback(void* context, const uint8_t* bytes, uint32_t count) {
  auto* e = static_cast<faxcodec_encoder*>(context);
  return e->write(e->write_user, bytes, count) == 0 ? static_cast<int32_t>(count) : -1;
}

// Carries one fact past the write callback, whose result can only say that it failed.
// faxcodec_encode_into reads it to tell lack of memory from other write errors.
struct GrowingBuffer {
  faxcodec_buffer* out;
  bool no_memory = false;  // the write failed because the buffer could not grow
};

// The first block of an output buffer; each growth doubles it, so a stream of
// n bytes costs about log2(n / 64 KB) growths.
constexpr size_t kFirstBufferBytes = 65536;

// A write callback that appends to a faxcodec_buffer. It returns 0 once all bytes are stored and 1
// when none are; a failure leaves the buffer's earlier contents and block in place.
int AppendToBuffer(void* user, const uint8_t* data, size_t size) {
  GrowingBuffer& g = *static_cast<GrowingBuffer*>(user);
  faxcodec_buffer& b = *g.out;
  // Written as a subtraction so that the test itself cannot overflow; after it, b.size + size is
  // exact.
  if (size > std::numeric_limits<size_t>::max() - b.size) return 1;
  if (b.size + size > b.capacity) {
    // With 65000 bytes held and 2000 to add, 67000 exceeds 65536, so the capacity goes to 131072.
    // One large write may double several times, but the block is grown only once, after the loop.
    size_t capacity = b.capacity ? b.capacity : kFirstBufferBytes;
    while (capacity < b.size + size) {
      if (capacity > std::numeric_limits<size_t>::max() / 2) return 1;
      capacity *= 2;
    }
    auto* bigger = static_cast<uint8_t*>(RawGrow(b.allocator, b.data, b.size, capacity));
    if (!bigger) {
      g.no_memory = true;
      return 1;
    }
    b.data = bigger;
    b.capacity = capacity;
  }
  std::memcpy(b.data + b.size, data, size);
  b.size += size;
  return 0;
}

// Borrows the caller's bitmap for the length of one encode; nothing is copied.
struct PackedRows {
  const uint8_t* pixels;
  size_t stride;
};

// The row callback for a bitmap in memory. The product is computed in size_t, and
// faxcodec_encode_into has already checked that stride * height fits.
const uint8_t* PackedRow(void* user, uint32_t index) {
  const auto* p = static_cast<const PackedRows*>(user);
  return p->pixels + index * p->stride;
}

}  // namespace

extern "C" {

faxcodec_status faxcodec_encoder_new(const faxcodec_encode_options* options, uint32_t width, faxcodec_write_fn write,
                                     void* write_user, const faxcodec_allocator* allocator,
                                     faxcodec_encoder** encoder) {
  if (!encoder) return FAXCODEC_E_ARGUMENT;
  *encoder = nullptr;
  if (!options || !write) return FAXCODEC_E_ARGUMENT;
  StreamOptions stream_options;
  // The options are checked before the object is made, so a refusal here has nothing to release.
  if (const faxcodec_status s = ToEncodeOptions(*options, width, stream_options); s != FAXCODEC_OK) return s;
  faxcodec_encoder* e = NewObject<faxcodec_encoder>(allocator);
  if (!e) return FAXCODEC_E_NO_MEMORY;
  e->write = write;
  e->write_user = write_user;
  e->group3 = options->coding != FAXCODEC_G4;
  e->black_is_1 = options->black_is_1 != 0;
  bool ok;
  {
    AllocatorScope scope(&e->kernel_allocator);
    e->encoder.sink = WriteToCallback;
    e->encoder.sink_context = e;
    // The second buffer is needed only for inverted input and is tried only if the encoder was set
    // up; either failure leads to the same cleanup. Both happen inside the scope, so their memory
    // comes from the caller's allocator.
    ok = FaxEncoderInit(e->encoder, stream_options, static_cast<uint16_t>(width), -1) == 0 &&
         (e->black_is_1 || e->inverted.Allocate(RowBytes(width)));
  }
  if (!ok) {
    faxcodec_encoder_free(e);
    return FAXCODEC_E_NO_MEMORY;
  }
  *encoder = e;
  return FAXCODEC_OK;
}

faxcodec_status faxcodec_encoder_put_row(faxcodec_encoder* encoder, const uint8_t* row) {
  if (!encoder || !row) return FAXCODEC_E_ARGUMENT;
  // An encoder that has been finished answers FAXCODEC_E_STATE even if it had failed before.
  // Otherwise the first error is returned again for each further row, and nothing more is encoded.
  if (encoder->finished) return FAXCODEC_E_STATE;
  if (encoder->status != FAXCODEC_OK) return encoder->status;
  FaxEncoder& e = encoder->encoder;
  if (!encoder->black_is_1) {
    // The caller's row is const, so it is inverted in the encoder's own buffer. InvertRow leaves
    // the pad bits 0, and from here on `row` means 1 = black for both row encoders.
    std::memcpy(encoder->inverted.data(), row, RowBytes(e.width));
    InvertRow(encoder->inverted.data(), e.width);
    row = encoder->inverted.data();
  }
  if (encoder->group3)
    EncodeRowG3(e, row);
  else
    EncodeRowG4(e, row);
  // The row encoders return no status here; a failed write shows in this flag, and copying it into
  // `status` makes the failure last.
  if (e.write_failed) encoder->status = FAXCODEC_E_WRITE;
  return encoder->status;
}

faxcodec_status faxcodec_encoder_finish(faxcodec_encoder* encoder) {
  if (!encoder) return FAXCODEC_E_ARGUMENT;
  if (encoder->finished) return FAXCODEC_E_STATE;
  // Set before the status is looked at, so that finishing a failed encoder also ends it. In that
  // case the closing step is skipped, as the output already has a gap.
  encoder->finished = true;
  if (encoder->status != FAXCODEC_OK) return encoder->status;
  FaxEncoderFinish(encoder->encoder);
  if (encoder->encoder.write_failed) encoder->status = FAXCODEC_E_WRITE;
  return encoder->status;
}

void faxcodec_encoder_free(faxcodec_encoder* encoder) { DeleteObject(encoder); }

faxcodec_status faxcodec_encode_rows(const faxcodec_encode_options* options, uint32_t width, uint32_t height,
                                     faxcodec_row_fn rows, void* rows_user, faxcodec_write_fn write, void* write_user,
                                     const faxcodec_allocator* allocator) {
  if (!rows) return FAXCODEC_E_ARGUMENT;
  faxcodec_encoder* e = nullptr;
  faxcodec_status s = faxcodec_encoder_new(options, width, write, write_user, allocator, &e);
  if (s != FAXCODEC_OK) return s;
  // A height of 0 asks the callback for no row and goes straight to finishing. Rows are requested
  // once each, from the top down, and the first failure stops the requests.
  for (uint32_t i = 0; i < height && s == FAXCODEC_OK; ++i) {
    const uint8_t* row = rows(rows_user, i);
    s = row ? faxcodec_encoder_put_row(e, row) : FAXCODEC_E_ROW_SOURCE;
  }
  // After an error the stream is not finished, only freed: what has been written stays with the
  // caller's sink, without an end.
  if (s == FAXCODEC_OK) s = faxcodec_encoder_finish(e);
  faxcodec_encoder_free(e);
  return s;
}

faxcodec_status faxcodec_encode(const faxcodec_encode_options* options, const uint8_t* pixels, size_t stride,
                                uint32_t width, uint32_t height, const faxcodec_allocator* allocator,
                                faxcodec_buffer* out) {
  // Starts from a blank record, so a block still held in *out would be forgotten; it has to be
  // freed first, or faxcodec_encode_into used to reuse it.
  if (!out) return FAXCODEC_E_ARGUMENT;
  *out = faxcodec_buffer{};
  return faxcodec_encode_into(options, pixels, stride, width, height, allocator, out);
}

faxcodec_status faxcodec_encode_into(const faxcodec_encode_options* options, const uint8_t* pixels, size_t stride,
                                     uint32_t width, uint32_t height, const faxcodec_allocator* allocator,
                                     faxcodec_buffer* out) {
  if (!out) return FAXCODEC_E_ARGUMENT;
  // A buffer with a block keeps it (and the allocator it came from); an
  // empty one takes `allocator`.
  if (!out->data) {
    *out = faxcodec_buffer{};
    // Here `allocator` supplies the output block. When a block is kept, the buffer goes on growing
    // through its own record, and `allocator` serves only the encoder's working memory.
    out->allocator = ResolveAllocator(allocator);
  }
  // Drops the old bytes but keeps the capacity, so encoding many pages into one buffer stops
  // allocating output once it is large enough. It comes before the checks, so a refused call
  // leaves an empty buffer and not the previous page.
  out->size = 0;
  if (height > 0 && (!pixels || stride < RowBytes(width))) return FAXCODEC_E_ARGUMENT;
  if (height > 0 && stride > std::numeric_limits<size_t>::max() / height) return FAXCODEC_E_SIZE;
  PackedRows source{pixels, stride};
  GrowingBuffer sink{out};
  const faxcodec_status s =
      faxcodec_encode_rows(options, width, height, PackedRow, &source, AppendToBuffer, &sink, allocator);
  // AppendToBuffer can only signal a failed write, which comes back as FAXCODEC_E_WRITE. The flag
  // turns that into the out-of-memory status; a size that would overflow does not set it and stays
  // a write error.
  return s == FAXCODEC_E_WRITE && sink.no_memory ? FAXCODEC_E_NO_MEMORY : s;
}

// Accepts null, a zeroed buffer and a second call. The allocator record stays behind, but with
// `data` null the next faxcodec_encode_into replaces it with the one it is given.
void faxcodec_buffer_free(faxcodec_buffer* buffer) {
  if (!buffer) return;
  if (buffer->data && buffer->allocator.free) RawFree(buffer->allocator, buffer->data);
  buffer->data = nullptr;
  buffer->size = buffer->capacity = 0;
}

}  // extern "C"
