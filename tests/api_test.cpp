// SPDX-License-Identifier: MIT
// The plain C API (fax.h): every input and output form against one another
// and against the module's own encoder, the bundled sample page, the
// documented failures, the caller's allocator (every block, and each one
// failing in turn) and concurrent use.
#include "faxcodec/fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "faxcodec/rows.h"
#include "counting_allocator.h"
#include "encode_support.h"
#include "test_support.h"

namespace {

using faxtest::Page;
using faxtest::CountingAllocator;

std::vector<uint8_t> ReadSample(const char* name) {
  std::ifstream in(std::string(FAXCODEC_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

faxcodec_params Params(int32_t coding, int32_t width, bool lsb = false, int32_t rows = 0) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = width;
  p.rows = rows;
  p.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  return p;
}

std::vector<uint8_t> Encode(const Page& page, faxcodec_coding coding, bool lsb = false) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = coding;
  o.fill_order = lsb ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  faxcodec_buffer out;
  const faxcodec_status s = faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()),
                                            static_cast<uint32_t>(page.width), static_cast<uint32_t>(page.height),
                                            nullptr, &out);
  EXPECT_EQ(s, FAXCODEC_OK) << faxcodec_strerror(s);
  std::vector<uint8_t> bytes(out.data, out.data + out.size);
  faxcodec_buffer_free(&out);
  return bytes;
}

Page DecodeImage(const std::vector<uint8_t>& data, const faxcodec_params& p, faxcodec_status* status = nullptr,
                 faxcodec_report* report = nullptr) {
  faxcodec_image image;
  const faxcodec_status s = faxcodec_decode_image(&p, data.data(), data.size(), nullptr, &image, report);
  if (status) *status = s;
  Page page(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  EXPECT_EQ(image.stride, static_cast<size_t>(page.RowBytes()));
  if (image.pixels) std::copy(image.pixels, image.pixels + page.bits.size(), page.bits.begin());
  faxcodec_image_free(&image);
  return page;
}

// A read callback that hands out the stream in small pieces of changing size.
struct Trickle {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
  size_t step = 1;
  static ptrdiff_t Read(void* user, uint8_t* buffer, size_t size) {
    auto* t = static_cast<Trickle*>(user);
    const size_t n = std::min({size, t->data->size() - t->pos, t->step});
    std::copy_n(t->data->data() + t->pos, n, buffer);
    t->pos += n;
    t->step = t->step % 7 + 1;
    return static_cast<ptrdiff_t>(n);
  }
};

// Changing elements of a packed row, the simple way.
std::vector<uint32_t> ReferenceChanges(const Page& page, int32_t y) {
  std::vector<uint32_t> out;
  bool colour = false;
  for (int32_t x = 0; x < page.width; ++x)
    if (page.Get(x, y) != colour) {
      out.push_back(static_cast<uint32_t>(x));
      colour = !colour;
    }
  return out;
}

struct RoundTripCase {
  faxcodec_coding coding;
  bool lsb;
  int32_t width;
  int32_t height;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// One page through the encoder, then back through every decode form: memory
// into a caller bitmap, a trickling read callback, an allocated image, and
// the streaming decoder as packed rows and as changing elements. All give the
// page; the API's encoder gives the module saver's bytes.
TEST_P(RoundTrip, EveryFormGivesThePage) {
  const RoundTripCase c = GetParam();
  Page page = faxtest::TextLikePage(c.width, c.height, 7);
  // A few dense rows: many changes, runs of one pixel.
  const Page noise = faxtest::RandomPage(c.width, 3, 0.5, 11);
  for (int32_t y = 0; y < std::min(3, c.height); ++y) std::copy_n(noise.Row(y), page.RowBytes(), page.Row(y));
  const std::vector<uint8_t> stream = Encode(page, c.coding, c.lsb);

  // The API ends Group 3 pages with RTC unless told otherwise; the module
  // saver does when asked.
  const int32_t format = c.coding == FAXCODEC_G3_1D ? FAX_G3_1D : c.coding == FAXCODEC_G3_2D ? FAX_G3_2D : FAX_G4;
  EXPECT_EQ(stream, faxtest::SavePage(page, format, c.lsb, KERNEL_VIEW_TOP_DOWN,
                                      format == FAX_G4 ? 0u : uint32_t{FAX_SAVE_RTC})
                        .bytes);

  const faxcodec_params p = Params(c.coding, c.width, c.lsb);
  // Memory into a bitmap with a wider stride than needed.
  const size_t stride = static_cast<size_t>(page.RowBytes()) + 3;
  std::vector<uint8_t> bitmap(stride * static_cast<size_t>(c.height), 0xAA);
  faxcodec_report report;
  ASSERT_EQ(faxcodec_decode(&p, stream.data(), stream.size(), bitmap.data(), stride,
                            static_cast<uint32_t>(c.height), nullptr, &report),
            FAXCODEC_OK);
  EXPECT_EQ(report.rows, static_cast<uint32_t>(c.height));
  EXPECT_EQ(report.stopped_by_damage, 0);
  for (int32_t y = 0; y < c.height; ++y)
    ASSERT_TRUE(std::equal(page.Row(y), page.Row(y) + page.RowBytes(), bitmap.data() + y * stride)) << "row " << y;

  // The read callback.
  std::vector<uint8_t> read_bitmap(page.bits.size());
  Trickle trickle{&stream};
  ASSERT_EQ(faxcodec_decode_read(&p, Trickle::Read, &trickle, read_bitmap.data(), static_cast<size_t>(page.RowBytes()),
                                 static_cast<uint32_t>(c.height), nullptr, nullptr),
            FAXCODEC_OK);
  EXPECT_EQ(read_bitmap, page.bits);

  // An allocated image.
  EXPECT_EQ(DecodeImage(stream, p).bits, page.bits);

  // Streaming: packed rows, then changing elements.
  faxcodec_decoder* rows = nullptr;
  ASSERT_EQ(faxcodec_decoder_new_memory(&p, stream.data(), stream.size(), nullptr, &rows), FAXCODEC_OK);
  std::vector<uint8_t> row(static_cast<size_t>(page.RowBytes()));
  for (int32_t y = 0; y < c.height; ++y) {
    ASSERT_EQ(faxcodec_decoder_next_row(rows, row.data(), row.size()), FAXCODEC_OK);
    ASSERT_TRUE(std::equal(row.begin(), row.end(), page.Row(y))) << "row " << y;
  }
  EXPECT_EQ(faxcodec_decoder_next_row(rows, row.data(), row.size()), FAXCODEC_END);
  EXPECT_EQ(faxcodec_decoder_next_row(rows, row.data(), row.size()), FAXCODEC_END);  // and it stays so
  faxcodec_decoder_report(rows, &report);
  EXPECT_EQ(report.rows, static_cast<uint32_t>(c.height));
  faxcodec_decoder_free(rows);

  faxcodec_decoder* changes = nullptr;
  Trickle trickle2{&stream};
  ASSERT_EQ(faxcodec_decoder_new_read(&p, Trickle::Read, &trickle2, nullptr, &changes), FAXCODEC_OK);
  for (int32_t y = 0; y < c.height; ++y) {
    const uint32_t* list = nullptr;
    size_t count = 0;
    ASSERT_EQ(faxcodec_decoder_next_changes(changes, &list, &count), FAXCODEC_OK);
    ASSERT_EQ(std::vector<uint32_t>(list, list + count), ReferenceChanges(page, y)) << "row " << y;
  }
  faxcodec_decoder_free(changes);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RoundTrip,
    ::testing::Values(RoundTripCase{FAXCODEC_G4, false, 1728, 300}, RoundTripCase{FAXCODEC_G4, true, 2550, 120},
                      RoundTripCase{FAXCODEC_G4, false, 1, 9}, RoundTripCase{FAXCODEC_G4, false, 1001, 64},
                      RoundTripCase{FAXCODEC_G3_1D, false, 1728, 200}, RoundTripCase{FAXCODEC_G3_1D, true, 13, 40},
                      RoundTripCase{FAXCODEC_G3_2D, false, 1728, 200}, RoundTripCase{FAXCODEC_G3_2D, true, 4099, 30}));

// The bundled page in its three codings decodes to one bitmap, and coding
// that bitmap again gives each sample's own bytes.
TEST(ApiSample, ThreeCodingsOnePageAndBack) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  ASSERT_FALSE(g4.empty());
  faxcodec_report report;
  faxcodec_status status;
  const Page page = DecodeImage(g4, Params(FAXCODEC_G4, 1728), &status, &report);
  ASSERT_EQ(status, FAXCODEC_OK);
  EXPECT_EQ(page.height, 2292);
  EXPECT_EQ(report.rows, 2292u);
  EXPECT_NE(std::count(page.bits.begin(), page.bits.end(), 0), static_cast<ptrdiff_t>(page.bits.size()));
  const std::pair<const char*, faxcodec_coding> others[] = {{"fax-page.g3-1d", FAXCODEC_G3_1D},
                                                            {"fax-page.g3-2d", FAXCODEC_G3_2D}};
  for (const auto& [name, coding] : others) {
    const std::vector<uint8_t> bytes = ReadSample(name);
    EXPECT_EQ(DecodeImage(bytes, Params(coding, 1728)).bits, page.bits) << name;
    EXPECT_EQ(Encode(page, coding), bytes) << name;
  }
  EXPECT_EQ(Encode(page, FAXCODEC_G4), g4);
}

// BlackIs1 = 0 writes black as 0 bits (and keeps the bits past the width 0);
// an encoder told the same reads its rows that way.
TEST(ApiPolarity, BlackIsZeroBothWays) {
  const Page page = faxtest::TextLikePage(203, 50, 3);
  const std::vector<uint8_t> stream = Encode(page, FAXCODEC_G4);
  faxcodec_params p = Params(FAXCODEC_G4, 203);
  p.black_is_1 = 0;
  const Page inverted = DecodeImage(stream, p);
  ASSERT_EQ(inverted.height, page.height);
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < static_cast<int32_t>(page.RowBytes() * 8); ++x)
      ASSERT_EQ(x < page.width ? !page.Get(x, y) : false, inverted.Get(x, y)) << x << "," << y;
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.black_is_1 = 0;
  faxcodec_buffer out;
  ASSERT_EQ(faxcodec_encode(&o, inverted.bits.data(), static_cast<size_t>(inverted.RowBytes()), 203,
                            static_cast<uint32_t>(inverted.height), nullptr, &out),
            FAXCODEC_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size), stream);
  faxcodec_buffer_free(&out);
}

// One byte a pixel: each byte is its pixel's bit in faxcodec_decode_image's
// bitmap (in either polarity), stride the width; the status and the report
// are the same, with a height given (white below the page) or not, on whole
// and on torn streams, in every coding and at a width that is not a whole
// number of bytes.
TEST(ApiBytes, EachByteIsItsPixelsBit) {
  const Page page = faxtest::TextLikePage(203, 61, 5);
  struct Case {
    faxcodec_coding coding;
    int black_is_1;
    int32_t height;  // 0: none given
    bool torn;
  };
  const Case cases[] = {{FAXCODEC_G4, 1, 0, false},    {FAXCODEC_G4, 0, 0, false},    {FAXCODEC_G3_1D, 1, 80, false},
                        {FAXCODEC_G3_2D, 0, 80, false}, {FAXCODEC_G3_2D, 1, 0, true}, {FAXCODEC_G4, 0, 80, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = Encode(page, c.coding);
    if (c.torn) stream.resize(stream.size() / 2);
    faxcodec_params p = Params(c.coding, 203, false, c.height);
    p.black_is_1 = c.black_is_1;
    const std::string what = std::to_string(c.coding) + (c.black_is_1 ? " black 1" : " black 0") +
                             " height " + std::to_string(c.height) + (c.torn ? " torn" : "");
    faxcodec_report packed_report, bytes_report;
    faxcodec_status packed_status;
    const Page packed = DecodeImage(stream, p, &packed_status, &packed_report);
    faxcodec_image image;
    const faxcodec_status s = faxcodec_decode_image_bytes(&p, stream.data(), stream.size(), nullptr, &image, &bytes_report);
    EXPECT_EQ(s, packed_status) << what;
    EXPECT_EQ(bytes_report.rows, packed_report.rows) << what;
    EXPECT_EQ(bytes_report.status, packed_report.status) << what;
    EXPECT_EQ(bytes_report.bytes_used, packed_report.bytes_used) << what;
    ASSERT_EQ(image.width, 203u) << what;
    ASSERT_EQ(image.stride, 203u) << what;
    ASSERT_EQ(image.height, static_cast<uint32_t>(packed.height)) << what;
    ASSERT_GT(image.height, 0u) << what;
    for (uint32_t y = 0; y < image.height; ++y)
      for (uint32_t x = 0; x < 203; ++x)
        ASSERT_EQ(image.pixels[y * image.stride + x], packed.Get(static_cast<int32_t>(x), static_cast<int32_t>(y)) ? 1 : 0)
            << what << " at " << x << "," << y;
    // Into the caller's rows, 5 bytes wider than the page: the same bytes,
    // and the gap behind each row and the rows past the page untouched.
    constexpr size_t kStride = 208;
    const uint32_t capacity = image.height + 2;
    std::vector<uint8_t> rows(kStride * capacity, 0xA5);
    faxcodec_report into_report;
    EXPECT_EQ(faxcodec_decode_bytes(&p, stream.data(), stream.size(), rows.data(), kStride, capacity, nullptr, &into_report),
              packed_status)
        << what;
    EXPECT_EQ(into_report.rows, packed_report.rows) << what;
    for (uint32_t y = 0; y < capacity; ++y)
      for (size_t x = 0; x < kStride; ++x) {
        const uint8_t want = y < image.height && x < 203 ? image.pixels[y * image.stride + x] : 0xA5;
        ASSERT_EQ(rows[y * kStride + x], want) << what << " into rows at " << x << "," << y;
      }
    faxcodec_image_free(&image);
  }
  // Rows narrower than the page are refused.
  const std::vector<uint8_t> g4 = Encode(page, FAXCODEC_G4);
  std::vector<uint8_t> narrow(202 * 61);
  const faxcodec_params p = Params(FAXCODEC_G4, 203);
  EXPECT_EQ(faxcodec_decode_bytes(&p, g4.data(), g4.size(), narrow.data(), 202, 61, nullptr, nullptr),
            FAXCODEC_E_ARGUMENT);
}

// A torn stream: the rows before the fault are kept, the error says what
// happened, the report where; with a height given the rest is white.
TEST(ApiDamage, TornStreamKeepsTheRowsBefore) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  const Page whole = DecodeImage(g4, Params(FAXCODEC_G4, 1728));
  std::vector<uint8_t> torn(g4.begin(), g4.begin() + static_cast<ptrdiff_t>(g4.size() / 2));
  faxcodec_report report;
  faxcodec_status status;
  const Page half = DecodeImage(torn, Params(FAXCODEC_G4, 1728, false, 2292), &status, &report);
  EXPECT_TRUE(status == FAXCODEC_E_TRUNCATED || status == FAXCODEC_E_INVALID_CODE) << faxcodec_strerror(status);
  EXPECT_EQ(report.status, status);
  EXPECT_EQ(report.stopped_by_damage, 1);
  ASSERT_GT(report.rows, 100u);
  ASSERT_LT(report.rows, 2292u);
  EXPECT_EQ(report.first_damaged_row, static_cast<int64_t>(report.rows));
  ASSERT_EQ(half.height, 2292);
  const size_t kept = report.rows * static_cast<size_t>(half.RowBytes());
  EXPECT_TRUE(std::equal(half.bits.begin(), half.bits.begin() + static_cast<ptrdiff_t>(kept), whole.bits.begin()));
  EXPECT_TRUE(std::all_of(half.bits.begin() + static_cast<ptrdiff_t>(kept), half.bits.end(),
                          [](uint8_t b) { return b == 0; }));

  // The streaming decoder ends the same way, and the error sticks.
  const faxcodec_params p = Params(FAXCODEC_G4, 1728);
  faxcodec_decoder* d = nullptr;
  ASSERT_EQ(faxcodec_decoder_new_memory(&p, torn.data(), torn.size(), nullptr, &d), FAXCODEC_OK);
  std::vector<uint8_t> row(216);
  uint32_t rows = 0;
  faxcodec_status s;
  while ((s = faxcodec_decoder_next_row(d, row.data(), row.size())) == FAXCODEC_OK) ++rows;
  EXPECT_EQ(s, status);
  EXPECT_EQ(faxcodec_decoder_next_row(d, row.data(), row.size()), status);
  EXPECT_EQ(rows, report.rows);
  faxcodec_decoder_free(d);
}

// The streaming decoder hands out packed rows from batches it decodes at
// once, and changing elements from RunRows; a caller may switch between the
// two in the middle of a page. Either way every row is the page's (bits
// past the width 0, bytes past the row untouched, both polarities), and
// the report mid-page counts the rows handed out.
TEST(ApiStreaming, RowsAndChangesInEitherOrder) {
  const Page page = faxtest::TextLikePage(203, 150, 9);
  const std::vector<uint8_t> stream = Encode(page, FAXCODEC_G3_2D);
  for (const bool rows_first : {true, false}) {
    for (const int black_is_1 : {1, 0}) {
      SCOPED_TRACE(std::string(rows_first ? "rows first" : "changes first") + (black_is_1 ? "" : ", black is 0"));
      faxcodec_params p = Params(FAXCODEC_G3_2D, 203);
      p.black_is_1 = black_is_1;
      faxcodec_decoder* d = nullptr;
      ASSERT_EQ(faxcodec_decoder_new_memory(&p, stream.data(), stream.size(), nullptr, &d), FAXCODEC_OK);
      const size_t bytes = static_cast<size_t>(page.RowBytes());
      std::vector<uint8_t> row(bytes + 5);
      for (int32_t y = 0; y < page.height; ++y) {
        if ((y < 70) == rows_first) {
          std::fill(row.begin(), row.end(), uint8_t{0x5A});
          ASSERT_EQ(faxcodec_decoder_next_row(d, row.data(), row.size()), FAXCODEC_OK) << "row " << y;
          for (size_t i = 0; i < bytes; ++i) {
            const uint8_t pad = i + 1 == bytes ? static_cast<uint8_t>(0xFFu << (8 - page.width % 8)) : 0xFF;
            const uint8_t want = black_is_1 ? page.Row(y)[i] : static_cast<uint8_t>(~page.Row(y)[i] & pad);
            ASSERT_EQ(row[i], want) << "row " << y << " byte " << i;
          }
          EXPECT_TRUE(std::all_of(row.begin() + static_cast<ptrdiff_t>(bytes), row.end(),
                                  [](uint8_t b) { return b == 0x5A; }));
        } else {
          const uint32_t* list = nullptr;
          size_t count = 0;
          ASSERT_EQ(faxcodec_decoder_next_changes(d, &list, &count), FAXCODEC_OK) << "row " << y;
          ASSERT_EQ(std::vector<uint32_t>(list, list + count), ReferenceChanges(page, y)) << "row " << y;
        }
        if (y == 69) {
          faxcodec_report mid;
          faxcodec_decoder_report(d, &mid);
          EXPECT_EQ(mid.rows, 70u);
          EXPECT_EQ(mid.end_marker, FAXCODEC_END_NONE);
        }
      }
      EXPECT_EQ(faxcodec_decoder_next_row(d, row.data(), row.size()), FAXCODEC_END);
      const uint32_t* list = nullptr;
      size_t count = 0;
      EXPECT_EQ(faxcodec_decoder_next_changes(d, &list, &count), FAXCODEC_END);
      faxcodec_report report;
      faxcodec_decoder_report(d, &report);
      EXPECT_EQ(report.rows, 150u);
      EXPECT_EQ(report.end_marker, FAXCODEC_END_RTC);
      EXPECT_EQ(report.bytes_used + report.bytes_after_end, stream.size());
      faxcodec_decoder_free(d);
    }
  }
}

// A bitmap one row short of a page of no given height: its rows are the
// page's and the call says the page has more; room for exactly the page is
// enough, and a given height fills the rows past the stream's end white.
TEST(ApiBitmap, CapacityAndHeight) {
  const Page page = faxtest::TextLikePage(640, 90, 4);
  const std::vector<uint8_t> stream = Encode(page, FAXCODEC_G4);
  const size_t bytes = static_cast<size_t>(page.RowBytes());
  std::vector<uint8_t> bitmap(bytes * 120, 0xAA);
  faxcodec_report report;
  const faxcodec_params p = Params(FAXCODEC_G4, 640);
  EXPECT_EQ(faxcodec_decode(&p, stream.data(), stream.size(), bitmap.data(), bytes, 89, nullptr, &report),
            FAXCODEC_E_TOO_MANY_ROWS);
  EXPECT_EQ(report.rows, 89u);
  EXPECT_EQ(report.status, FAXCODEC_E_TOO_MANY_ROWS);
  EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.begin() + static_cast<ptrdiff_t>(89 * bytes), bitmap.begin()));
  EXPECT_EQ(bitmap[89 * bytes], 0xAA);  // nothing written past the capacity
  EXPECT_EQ(faxcodec_decode(&p, stream.data(), stream.size(), bitmap.data(), bytes, 90, nullptr, &report), FAXCODEC_OK);
  EXPECT_EQ(report.rows, 90u);
  EXPECT_EQ(report.end_marker, FAXCODEC_END_EOFB);
  EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.end(), bitmap.begin()));
  std::fill(bitmap.begin(), bitmap.end(), uint8_t{0xAA});
  const faxcodec_params tall = Params(FAXCODEC_G4, 640, false, 120);
  EXPECT_EQ(faxcodec_decode(&tall, stream.data(), stream.size(), bitmap.data(), bytes, 120, nullptr, &report),
            FAXCODEC_OK);
  EXPECT_EQ(report.rows, 90u);
  EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.end(), bitmap.begin()));
  EXPECT_TRUE(std::all_of(bitmap.begin() + static_cast<ptrdiff_t>(page.bits.size()), bitmap.end(),
                          [](uint8_t b) { return b == 0; }));
}

// A read callback that fails after handing out part of the stream.
struct FailsPartWay {
  const std::vector<uint8_t>* data;
  size_t limit;
  size_t pos = 0;
  static ptrdiff_t Read(void* user, uint8_t* buffer, size_t size) {
    auto* f = static_cast<FailsPartWay*>(user);
    if (f->pos >= f->limit) return -1;
    const size_t n = std::min({size, f->limit - f->pos, size_t{1000}});
    std::copy_n(f->data->data() + f->pos, n, buffer);
    f->pos += n;
    return static_cast<ptrdiff_t>(n);
  }
};

// A read that fails part way ends the page with the read error, not as a
// damaged or a clean page; the rows decoded from the bytes read before it
// are the page's, and the streaming decoder hands out the same rows.
TEST(ApiErrors, ReadFailingPartWay) {
  // Dense enough that the stream is several of the decoder's input blocks.
  const Page page = faxtest::RandomPage(1728, 2292, 0.2, 5);
  const std::vector<uint8_t> g4 = Encode(page, FAXCODEC_G4);
  ASSERT_GT(g4.size(), 300000u);
  const Page whole = DecodeImage(g4, Params(FAXCODEC_G4, 1728));
  ASSERT_EQ(whole.bits, page.bits);
  const faxcodec_params p = Params(FAXCODEC_G4, 1728);
  std::vector<uint8_t> bitmap(216 * 2292);
  FailsPartWay half{&g4, g4.size() / 2};
  faxcodec_report report;
  ASSERT_EQ(faxcodec_decode_read(&p, FailsPartWay::Read, &half, bitmap.data(), 216, 2292, nullptr, &report),
            FAXCODEC_E_READ);
  EXPECT_EQ(report.status, FAXCODEC_E_READ);
  EXPECT_EQ(report.stopped_by_damage, 0);
  EXPECT_GT(report.rows, 100u);
  EXPECT_LT(report.rows, 2292u);
  EXPECT_TRUE(std::equal(bitmap.begin(), bitmap.begin() + static_cast<ptrdiff_t>(report.rows * 216),
                         whole.bits.begin()));

  FailsPartWay again{&g4, g4.size() / 2};
  faxcodec_decoder* d = nullptr;
  ASSERT_EQ(faxcodec_decoder_new_read(&p, FailsPartWay::Read, &again, nullptr, &d), FAXCODEC_OK);
  std::vector<uint8_t> row(216);
  uint32_t rows = 0;
  faxcodec_status s;
  while ((s = faxcodec_decoder_next_row(d, row.data(), row.size())) == FAXCODEC_OK) {
    ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.Row(static_cast<int32_t>(rows)))) << "row " << rows;
    ++rows;
  }
  EXPECT_EQ(s, FAXCODEC_E_READ);
  EXPECT_EQ(rows, report.rows);
  faxcodec_decoder_free(d);
}

// The changing elements of a RunRow (next_changes) taken run by run, the
// plain way: what the quick pass over well-formed rows must give too.
std::vector<uint32_t> PlainChanges(const std::vector<uint16_t>& runs, uint32_t width) {
  std::vector<uint32_t> out;
  uint32_t x = 0;
  for (const uint16_t run : runs) {
    x += run;
    if (x >= width) break;
    if (!out.empty() && out.back() == x && run == 0)
      out.pop_back();
    else
      out.push_back(x);
  }
  return out;
}

// Rows of every shape a RunRow can take: reaching the width, falling short
// of it, running past it, a first run of 0, runs of 0 inside (which cancel
// in pairs), one run, the widest row of runs of one pixel.
TEST(ApiChanges, EveryRunRowShape) {
  std::mt19937 rng(3);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<std::vector<uint16_t>> rows = {{100}, {0, 100}, {40}, {150}, {30, 0, 0, 70}, {30, 0, 70},
                                             {0, 0, 100}, {50, 50, 0}, {}};
  rows.push_back(std::vector<uint16_t>(101, 1));
  rows.back()[0] = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint16_t> runs;
    const int target = pick(80, 120);
    int sum = 0;
    while (sum < target) {
      runs.push_back(static_cast<uint16_t>(pick(0, 5) == 0 ? 0 : pick(1, 30)));
      sum += runs.back();
    }
    if (pick(0, 1) && sum > 100) runs.back() = static_cast<uint16_t>(runs.back() - (sum - 100));  // end on the edge
    rows.push_back(runs);
  }
  for (const std::vector<uint16_t>& runs : rows) {
    std::vector<uint16_t> run_row(fax::kRunRowHeaderWords + runs.size());
    fax::SetRunCount(run_row.data(), static_cast<uint32_t>(runs.size()));
    std::copy(runs.begin(), runs.end(), run_row.begin() + fax::kRunRowHeaderWords);
    std::vector<uint32_t> out(101 + 1);
    const size_t count = fax::api::RunRowChanges(run_row.data(), 100, out.data());
    out.resize(count);
    EXPECT_EQ(out, PlainChanges(runs, 100)) << ::testing::PrintToString(runs);
  }
}

int FailingWrite(void*, const uint8_t*, size_t) { return 1; }
const uint8_t* NoRow(void*, uint32_t) { return nullptr; }
ptrdiff_t FailingRead(void*, uint8_t*, size_t) { return -1; }
int DiscardWrite(void*, const uint8_t*, size_t) { return 0; }

// Each documented failure, with its own code.
TEST(ApiErrors, EachFailureHasItsCode) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  std::vector<uint8_t> bitmap(216 * 2292);
  const auto decode = [&](faxcodec_params p, uint32_t capacity = 2292, size_t stride = 216) {
    return faxcodec_decode(&p, g4.data(), g4.size(), bitmap.data(), stride, capacity, nullptr, nullptr);
  };
  faxcodec_params p = Params(FAXCODEC_G4, 1728);
  EXPECT_EQ(faxcodec_decode(nullptr, g4.data(), g4.size(), bitmap.data(), 216, 10, nullptr, nullptr),
            FAXCODEC_E_ARGUMENT);
  EXPECT_EQ(decode(Params(FAXCODEC_G4, 0)), FAXCODEC_E_WIDTH);
  EXPECT_EQ(decode(Params(FAXCODEC_G4, 32765)), FAXCODEC_E_WIDTH);
  EXPECT_EQ(decode(p, 2292, 215), FAXCODEC_E_ARGUMENT);             // stride below the row
  EXPECT_EQ(decode(Params(FAXCODEC_G4, 1728, false, 3000)), FAXCODEC_E_ARGUMENT);  // rows above the capacity
  EXPECT_EQ(decode(p, 2000), FAXCODEC_E_TOO_MANY_ROWS);
  EXPECT_EQ(decode(Params(9, 1728)), FAXCODEC_E_ARGUMENT);  // no such coding
  // The sample is G4: read as MH-RLE its first row is no code.
  EXPECT_EQ(decode(Params(FAXCODEC_MH_RLE, 1728)), FAXCODEC_E_INVALID_CODE);
  faxcodec_params bad_params = p;
  bad_params.damage = 2;  // no such policy
  EXPECT_EQ(decode(bad_params), FAXCODEC_E_ARGUMENT);
  bad_params = p;
  bad_params.bad_rows = 2;  // no such replacement
  EXPECT_EQ(decode(bad_params), FAXCODEC_E_ARGUMENT);
  bad_params = p;
  bad_params.damaged_rows_before_error = -1;
  EXPECT_EQ(decode(bad_params), FAXCODEC_E_ARGUMENT);
  // The sample is G4: read as Group 3 it is no code.
  EXPECT_EQ(decode(Params(FAXCODEC_G3_1D, 1728)), FAXCODEC_E_INVALID_CODE);
  EXPECT_EQ(faxcodec_decode(&p, nullptr, 0, bitmap.data(), 216, 10, nullptr, nullptr), FAXCODEC_E_NO_DATA);
  EXPECT_EQ(faxcodec_decode_read(&p, FailingRead, nullptr, bitmap.data(), 216, 2292, nullptr, nullptr),
            FAXCODEC_E_READ);

  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  const Page page = faxtest::TextLikePage(100, 40, 1);
  const auto rows = [](void* user, uint32_t i) -> const uint8_t* { return static_cast<const Page*>(user)->Row(static_cast<int32_t>(i)); };
  Page copy = page;
  EXPECT_EQ(faxcodec_encode_rows(&o, 100, 40, rows, &copy, FailingWrite, nullptr, nullptr), FAXCODEC_E_WRITE);
  EXPECT_EQ(faxcodec_encode_rows(&o, 100, 40, NoRow, nullptr, DiscardWrite, nullptr, nullptr), FAXCODEC_E_ROW_SOURCE);
  EXPECT_EQ(faxcodec_encode_rows(&o, 0, 40, rows, &copy, DiscardWrite, nullptr, nullptr), FAXCODEC_E_WIDTH);
  EXPECT_EQ(faxcodec_encode_rows(&o, 32766, 1, rows, &copy, DiscardWrite, nullptr, nullptr), FAXCODEC_E_WIDTH);
  faxcodec_encode_options bad = o;
  bad.coding = FAXCODEC_G3_2D;
  bad.k = 0;
  EXPECT_EQ(faxcodec_encode_rows(&bad, 100, 40, rows, &copy, DiscardWrite, nullptr, nullptr), FAXCODEC_E_ARGUMENT);
  bad = o;
  bad.coding = 6;  // no such coding
  EXPECT_EQ(faxcodec_encode_rows(&bad, 100, 40, rows, &copy, DiscardWrite, nullptr, nullptr), FAXCODEC_E_ARGUMENT);

  // A finished encoder takes nothing more.
  faxcodec_encoder* e = nullptr;
  ASSERT_EQ(faxcodec_encoder_new(&o, 100, DiscardWrite, nullptr, nullptr, &e), FAXCODEC_OK);
  EXPECT_EQ(faxcodec_encoder_put_row(e, page.Row(0)), FAXCODEC_OK);
  EXPECT_EQ(faxcodec_encoder_finish(e), FAXCODEC_OK);
  EXPECT_EQ(faxcodec_encoder_put_row(e, page.Row(0)), FAXCODEC_E_STATE);
  EXPECT_EQ(faxcodec_encoder_finish(e), FAXCODEC_E_STATE);
  faxcodec_encoder_free(e);

  // Every status has its own sentence.
  std::set<std::string> texts;
  for (int s = -16; s <= 1; ++s) texts.insert(faxcodec_strerror(static_cast<faxcodec_status>(s)));
  EXPECT_EQ(texts.size(), 18u);
}

using faxtest::CountingAllocator;

// Every block of a decode and an encode comes from the caller's allocator
// (the kernel heap sees none), all go back; and with each block failing in
// turn every call reports no memory, leaves nothing behind, or succeeds.
TEST(ApiAllocator, EveryBlockThroughTheCallerAndEachFailing) {
  const Page page = faxtest::TextLikePage(640, 80, 5);
  const std::vector<uint8_t> stream = Encode(page, FAXCODEC_G3_2D);
  const faxcodec_params p = Params(FAXCODEC_G3_2D, 640);
  const auto run = [&](CountingAllocator& counter) {
    const faxcodec_allocator a = counter.record();
    faxcodec_image image;
    faxcodec_status s = faxcodec_decode_image(&p, stream.data(), stream.size(), &a, &image, nullptr);
    if (s == FAXCODEC_OK) {
      EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + page.bits.size()), page.bits);
      faxcodec_image_free(&image);
    } else {
      EXPECT_EQ(s, FAXCODEC_E_NO_MEMORY);
      faxcodec_image_free(&image);
      return s;
    }
    faxcodec_decoder* d = nullptr;
    s = faxcodec_decoder_new_memory(&p, stream.data(), stream.size(), &a, &d);
    if (s == FAXCODEC_OK) {
      const uint32_t* changes;
      size_t count;
      s = faxcodec_decoder_next_changes(d, &changes, &count);
      faxcodec_decoder_free(d);
    }
    if (s != FAXCODEC_OK) {
      EXPECT_EQ(s, FAXCODEC_E_NO_MEMORY);
      return s;
    }
    faxcodec_encode_options o;
    faxcodec_encode_options_init(&o);
    o.black_is_1 = 0;  // takes one more block, for the inverted row
    faxcodec_buffer out;
    s = faxcodec_encode(&o, page.bits.data(), static_cast<size_t>(page.RowBytes()), 640, 80, &a, &out);
    faxcodec_buffer_free(&out);
    if (s != FAXCODEC_OK) {
      EXPECT_EQ(s, FAXCODEC_E_NO_MEMORY);
    }
    return s;
  };
  const KernelLedger before = faxtest::Ledger();
  CountingAllocator all;
  ASSERT_EQ(run(all), FAXCODEC_OK);
  EXPECT_EQ(all.live, 0);
  // Decoder lists, input and row buffer; image; decoder object and its
  // change list; encoder object, lists, output, inverted row, buffer.
  EXPECT_GE(all.taken, 12);
  const KernelLedger after = faxtest::Ledger();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  for (int n = 1; n <= all.taken; ++n) {
    CountingAllocator failing;
    failing.fail_at = n;
    EXPECT_NE(run(failing), FAXCODEC_OK) << "block " << n;
    EXPECT_EQ(failing.live, 0) << "block " << n;
  }
}

// Memory is decoded where it lies: no kernel file call (every read is made
// to fail), and no input block for a most-significant-bit-first stream (the
// two change lists and the row buffer are all a decode takes); a
// least-significant-bit-first stream takes one block more, to reverse into.
TEST(ApiAllocator, MemoryIsReadInPlace) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  std::vector<uint8_t> bitmap(216 * 2292);
  KernelFailRead(1);
  CountingAllocator msb;
  const faxcodec_allocator a = msb.record();
  const faxcodec_params p = Params(FAXCODEC_G4, 1728);
  EXPECT_EQ(faxcodec_decode(&p, g4.data(), g4.size(), bitmap.data(), 216, 2292, &a, nullptr), FAXCODEC_OK);
  EXPECT_EQ(msb.taken, 3);
  std::vector<uint8_t> reversed = g4;
  for (uint8_t& b : reversed) b = fax::kBitReverse[b];
  CountingAllocator lsb;
  const faxcodec_allocator b = lsb.record();
  const faxcodec_params pl = Params(FAXCODEC_G4, 1728, true);
  std::vector<uint8_t> again(bitmap.size());
  EXPECT_EQ(faxcodec_decode(&pl, reversed.data(), reversed.size(), again.data(), 216, 2292, &b, nullptr), FAXCODEC_OK);
  EXPECT_EQ(lsb.taken, 4);
  EXPECT_EQ(again, bitmap);
  KernelFailRead(0);
}

// Eight threads decode and encode at once, each with its own allocator:
// each gets the page, and no thread's allocator sees another's blocks.
TEST(ApiThreads, ConcurrentCallsShareNothing) {
  const std::vector<uint8_t> g4 = ReadSample("fax-page.g4");
  const Page expected = DecodeImage(g4, Params(FAXCODEC_G4, 1728));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  CountingAllocator counters[8];
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const faxcodec_allocator a = counters[t].record();
      const faxcodec_params p = Params(FAXCODEC_G4, 1728);
      for (int k = 0; k < 4; ++k) {
        faxcodec_image image;
        if (faxcodec_decode_image(&p, g4.data(), g4.size(), &a, &image, nullptr) != FAXCODEC_OK) return;
        const bool same = std::equal(expected.bits.begin(), expected.bits.end(), image.pixels);
        faxcodec_encode_options o;
        faxcodec_encode_options_init(&o);
        faxcodec_buffer out;
        const bool coded = faxcodec_encode(&o, image.pixels, image.stride, image.width, image.height, &a, &out) ==
                               FAXCODEC_OK &&
                           std::vector<uint8_t>(out.data, out.data + out.size) == g4;
        faxcodec_buffer_free(&out);
        faxcodec_image_free(&image);
        if (!same || !coded) return;
      }
      ++good;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 8);
  for (auto& c : counters) EXPECT_EQ(c.live, 0);
}

}  // namespace
