// SPDX-License-Identifier: MIT
// The decoder's work is linear in what it reads and what it writes: on
// streams built to make a decoder spin (zero-length runs, endless fill, EOL
// storms, codes that do not advance, huge heights over a few bytes), the code
// words it reads plus the rows it emits stay within a small constant times
// the input bits plus the rows emitted, and every call either completes a row
// or ends the page. Steps are counted, not timed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel_buffer.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/faxcodec.h"
#include "fuzz/harness_support.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `s` (a string of '0' and '1') `times` over, padded with zero bits.
Bytes Repeat(std::string_view s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return faxtest::Bits(all);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Steps {
  uint64_t codes = 0;
  uint64_t rows = 0;
  uint64_t calls = 0;
  bool ended = false;  // the error flag ended the page
};

// Drives the row decoder the way the strip loader does, with a cap on the
// calls so a decoder that stops making progress fails the test instead of
// hanging it.
Steps Decode(int32_t format, uint16_t width, int64_t rows, const Bytes& stream, uint64_t call_cap) {
  Steps s;
  faxfuzz::MemFile file(stream);
  fax::FaxDecoder d;
  EXPECT_EQ(fax::FaxDecoderInit(d, format, width, false, file.fd()), 0);
  fax::KernelBuffer<uint16_t> row_buffer;
  EXPECT_TRUE(row_buffer.Allocate(fax::kRowBufferBytes));
  const fax::RowDecoder decode = fax::ChooseRowDecoder(format);
  while (static_cast<int64_t>(s.rows) < rows && s.calls < call_cap) {
    const uint16_t n = decode(d, row_buffer.span(), static_cast<uint16_t>(rows - static_cast<int64_t>(s.rows)));
    ++s.calls;
    s.rows += n;
    if (d.ended) {
      s.ended = true;
      break;
    }
    if (n == 0) break;
  }
  s.codes = d.codes;
  return s;
}

struct Hostile {
  const char* name;
  int32_t format;
  uint16_t width;
  int64_t rows;
  Bytes stream;
};

std::vector<Hostile> HostileStreams() {
  const Bytes eol = faxtest::Bits("000000000001");
  const Bytes white1728 = faxtest::Bits("010011011 00110101");
  std::vector<Hostile> t = {
      // T.4 one-dimensional.
      {"zero-length white and black runs", FAX_G3_1D, 100, 10, Repeat("00110101 0000110111", 20000)},
      {"endless fill before an EOL", FAX_G3_1D, 1728, 10, Concat({Bytes(60000, 0), faxtest::Bits("1"), white1728})},
      {"fill and nothing else", FAX_G3_1D, 1728, 10, Bytes(100000, 0)},
      {"EOL storm", FAX_G3_1D, 1728, 10, Repeat("000000000001", 30000)},
      {"EOL storm, huge height", FAX_G3_1D, 1728, 0x7FFFFFFF, Repeat("000000000001", 30000)},
      {"runs past the row end", FAX_G3_1D, 10, 100, Repeat("010011011 00110101", 5000)},
      {"one-pixel runs without EOLs, huge height", FAX_G3_1D, 1, 0x7FFFFFFF, Repeat("000111", 20000)},
      // T.4 two-dimensional: tag 0 rows.
      {"2-D pass codes after a tag", FAX_G3_2D, 64, 10, Concat({faxtest::Bits("0000000000010"), Repeat("0001", 30000)})},
      {"2-D VR3 walk after a tag", FAX_G3_2D, 64, 10, Concat({faxtest::Bits("0000000000010"), Repeat("0000011", 20000)})},
      {"tagged EOL storm", FAX_G3_2D, 1728, 0x7FFFFFFF, Repeat("0000000000010", 20000)},
      // T.6.
      {"pass codes that do not advance", FAX_G4, 1728, 10, Repeat("0001", 40000)},
      {"VR3 walking the reference row", FAX_G4, 1728, 10, Repeat("0000011", 20000)},
      {"VL3 walking the reference row", FAX_G4, 1728, 10, Repeat("0000010", 20000)},
      {"horizontal zero-length runs", FAX_G4, 100, 10, Repeat("001 00110101 0000110111", 10000)},
      {"uncompressed five-white codes without end", FAX_G4, 40, 10,
       Concat({faxtest::Bits("0000001111"), Repeat("000001", 20000)})},
      {"EOFB storm", FAX_G4, 64, 100, Repeat("000000000001000000000001", 5000)},
      {"all-white rows, huge height", FAX_G4, 1728, 0x7FFFFFFF, Bytes(4000, 0xFF)},
      {"all-white rows, height a multiple of 65536", FAX_G4, 8, 65536 * 3, Bytes(4000, 0xFF)},
      {"busy rows at the widest width", FAX_G4, 32764, 5, Repeat("001 000111 010", 30000)},
  };
  // Deterministic noise in each coding.
  Bytes noise(30000);
  uint32_t x = 12345;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);
  }
  t.push_back({"noise, T.4 one-dimensional", FAX_G3_1D, 1728, 0x7FFFFFFF, noise});
  t.push_back({"noise, T.4 two-dimensional", FAX_G3_2D, 1728, 0x7FFFFFFF, noise});
  t.push_back({"noise, T.6", FAX_G4, 1728, 0x7FFFFFFF, noise});
  return t;
}

TEST(StepBound, HostileStreamsCostLinearSteps) {
  // Every code word consumes at least one bit, and every row at least one
  // code; 2 leaves room for the bits read past the end of the data.
  constexpr uint64_t kStepsPerUnit = 2;
  constexpr uint64_t kSlack = 256;
  for (const Hostile& h : HostileStreams()) {
    SCOPED_TRACE(h.name);
    const faxtest::LedgerCheck ledger;
    const uint64_t bits = static_cast<uint64_t>(h.stream.size()) * 8;
    const Steps s = Decode(h.format, h.width, h.rows, h.stream, 4 * bits + 64);
    EXPECT_TRUE(s.ended || static_cast<int64_t>(s.rows) == h.rows)
        << "the decoder stopped without a fault after " << s.rows << " rows";
    EXPECT_LE(s.codes + s.rows, kStepsPerUnit * (bits + s.rows) + kSlack)
        << s.codes << " codes, " << s.rows << " rows from " << bits << " bits";
    // A huge height ends with the data, not with the height.
    EXPECT_LE(s.rows, bits + 1);
    // Every call but the last completes at least one row.
    EXPECT_LE(s.calls, s.rows + 1);
  }
}

// Under resync, a T.4 1-D row whose EOL a burst swallowed is looked for
// behind the damage by trial decodes, each from another bit. A stream whose
// rows run on past the width in codes that never end a row (zero-length
// runs) up to the next EOL, over and over, asks for one search per row: the
// trials' work stays within a constant of the stream's bits, not its square.
TEST(StepBound, ResyncSearchesBehindDamageCostLinearSteps) {
  const std::string row = "000000000001" "000000010010" "101010";  // EOL, white 1984 + 16
  std::string zero_runs;
  for (int i = 0; i < 1800; ++i) zero_runs += "00110101" "0000110111";
  std::string all = row;
  for (int i = 0; i < 60; ++i) all += row + zero_runs;
  all += row;
  const Bytes stream = faxtest::Bits(all);
  const uint64_t bits = static_cast<uint64_t>(stream.size()) * 8;
  const faxtest::LedgerCheck ledger;
  faxfuzz::MemFile file(stream);
  fax::FaxDecoder d;
  ASSERT_EQ(fax::FaxDecoderInit(d, FAX_G3_1D, 2000, false, file.fd()), 0);
  fax::StreamOptions options;
  options.coding = fax::Coding::kG3_1D;
  options.damage = fax::DamagePolicy::kResync;
  fax::ApplyStreamOptions(d, options);
  fax::KernelBuffer<uint16_t> row_buffer;
  ASSERT_TRUE(row_buffer.Allocate(fax::kRowBufferBytes));
  const fax::RowDecoder decode = fax::ChooseRowDecoder(FAX_G3_1D);
  uint64_t rows = 0;
  for (int calls = 0; calls < 10000 && !d.ended; ++calls) {
    const uint16_t n = decode(d, row_buffer.span(), 0);
    rows += n;
    if (n == 0) break;
  }
  EXPECT_EQ(rows, 62u) << "every row delivered, the ones behind damage replaced";
  EXPECT_GE(d.report.damaged_rows, 60);
  EXPECT_LE(d.trial_codes, 4 * bits) << d.trial_codes << " codes tried from " << bits << " bits";
}

}  // namespace
