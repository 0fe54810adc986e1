// SPDX-License-Identifier: MIT
#include "fuzz/strict_decoder.h"

#include <array>
#include <string_view>

#include "core/code_lists.h"
#include "faxcodec/faxcodec.h"

namespace faxfuzz {
namespace {

// The stream's bits in the order they are read; past the end of the data
// every bit reads 0, and Has() tells whether a code lies wholly inside it.
class Bits {
 public:
  Bits(const std::vector<uint8_t>& bytes, bool lsb_first) : bytes_(bytes), lsb_first_(lsb_first) {}

  int At(uint64_t bit) const {
    if (bit >= size()) return 0;
    const uint8_t b = bytes_[bit / 8];
    const unsigned shift = lsb_first_ ? bit % 8 : 7 - bit % 8;
    return (b >> shift) & 1;
  }
  uint32_t Peek(unsigned n) const {
    uint32_t v = 0;
    for (unsigned k = 0; k < n; ++k) v = (v << 1) | static_cast<uint32_t>(At(pos + k));
    return v;
  }
  bool Has(uint64_t n) const { return pos + n <= size(); }
  bool Matches(std::string_view code) const {
    if (!Has(code.size())) return false;
    for (std::size_t k = 0; k < code.size(); ++k)
      if (At(pos + k) != (code[k] == '1' ? 1 : 0)) return false;
    return true;
  }
  uint64_t size() const { return bytes_.size() * 8; }

  uint64_t pos = 0;

 private:
  const std::vector<uint8_t>& bytes_;
  bool lsb_first_;
};

// Run codes of one colour, indexed by the next 13 bits, filled from the code
// lists: every index that begins with a code holds its length and value.
struct RunCode {
  uint8_t length = 0;  // 0: no run code begins here
  uint16_t value = 0;
};
constexpr unsigned kRunIndexBits = 13;
using RunTable = std::array<RunCode, 1u << kRunIndexBits>;

template <std::size_t N>
void AddCodes(RunTable& t, const std::array<fax::CodeWord, N>& codes) {
  for (const fax::CodeWord& c : codes) {
    const unsigned length = static_cast<unsigned>(fax::CodeLength(c));
    const uint32_t first = fax::CodeBits(c) << (kRunIndexBits - length);
    for (uint32_t i = 0; i < (1u << (kRunIndexBits - length)); ++i)
      t[first | i] = RunCode{static_cast<uint8_t>(length), c.value};
  }
}

const RunTable& Codes(bool black) {
  static const RunTable white = [] {
    RunTable t{};
    AddCodes(t, fax::kWhiteTerminating);
    AddCodes(t, fax::kWhiteMakeUp);
    AddCodes(t, fax::kExtendedMakeUp);
    return t;
  }();
  static const RunTable blk = [] {
    RunTable t{};
    AddCodes(t, fax::kBlackTerminating);
    AddCodes(t, fax::kBlackMakeUp);
    AddCodes(t, fax::kExtendedMakeUp);
    return t;
  }();
  return black ? blk : white;
}

// One run: make-up codes, then exactly one terminating code. -1 when the bits
// are no run code of that colour or the data ends inside one.
int64_t ReadRun(Bits& in, bool black) {
  int64_t total = 0;
  for (;;) {
    const RunCode c = Codes(black)[in.Peek(kRunIndexBits)];
    if (c.length == 0 || !in.Has(c.length)) return -1;
    in.pos += c.length;
    total += c.value;
    if (c.value < 64) return total;
  }
}

// Fill and an EOL: eleven or more zero bits and a one.
bool ReadEol(Bits& in) {
  uint64_t zeros = 0;
  while (in.pos + zeros < in.size() && in.At(in.pos + zeros) == 0) ++zeros;
  if (in.pos + zeros >= in.size() || zeros < 11) return false;
  in.pos += zeros + 1;
  return true;
}

// Columns (0-based, left to right) where the colour changes; the row starts
// white, so the changes at even indices are to black.
using Changes = std::vector<uint32_t>;

bool Row1D(Bits& in, uint32_t width, Changes& row, std::string& stop) {
  uint32_t a0 = 0;
  bool black = false;
  for (bool first = true; a0 < width; first = false) {
    const int64_t run = ReadRun(in, black);
    if (run < 0) return stop = "no run code", false;
    if (run == 0 && !first) return stop = "a run of 0 after the first", false;
    if (a0 + run > width) return stop = "a run past the row end", false;
    a0 += static_cast<uint32_t>(run);
    if (a0 < width) row.push_back(a0);
    black = !black;
  }
  return true;
}

enum class Row2DEnd { kRow, kEofb, kInvalid };

Row2DEnd Row2D(Bits& in, uint32_t width, bool eofb_allowed, const Changes& ref, Changes& row, std::string& stop) {
  static constexpr std::string_view kEofb = "000000000001000000000001";
  const auto invalid = [&](const char* why) {
    stop = why;
    return Row2DEnd::kInvalid;
  };
  int64_t a0 = -1;  // the imaginary element in front of the row
  bool black = false;
  if (eofb_allowed && in.Matches(kEofb)) {
    in.pos += kEofb.size();
    return Row2DEnd::kEofb;
  }
  while (a0 < static_cast<int64_t>(width)) {
    // b1: the first change on the reference row right of a0 into the colour
    // opposite to a0's; b2: the change after it. The right edge stands in
    // for a missing one.
    std::size_t i = black ? 1 : 0;
    while (i < ref.size() && static_cast<int64_t>(ref[i]) <= a0) i += 2;
    const int64_t b1 = i < ref.size() ? ref[i] : width;
    const int64_t b2 = i + 1 < ref.size() ? ref[i + 1] : width;

    if (in.Matches(fax::kPass.bits)) {
      if (b2 >= width) return invalid("a pass code with no b2");
      in.pos += fax::kPass.bits.size();
      a0 = b2;
      continue;
    }
    if (in.Matches(fax::kHorizontal.bits)) {
      in.pos += fax::kHorizontal.bits.size();
      const int64_t r1 = ReadRun(in, black);
      const int64_t r2 = r1 < 0 ? -1 : ReadRun(in, !black);
      if (r1 < 0 || r2 < 0) return invalid("no run code in horizontal mode");
      if (r1 == 0 && a0 >= 0) return invalid("a horizontal run of 0 after a0");
      const int64_t a1 = (a0 < 0 ? 0 : a0) + r1;
      const int64_t a2 = a1 + r2;
      if (a2 > width) return invalid("a horizontal run past the row end");
      if (r2 == 0 && a1 < width) return invalid("a horizontal second run of 0 inside the row");
      if (a1 < width) row.push_back(static_cast<uint32_t>(a1));
      if (a2 < width) row.push_back(static_cast<uint32_t>(a2));
      a0 = a2;
      continue;
    }
    bool vertical = false;
    for (const fax::CodeWord& v : fax::kVertical) {
      if (!in.Matches(v.bits)) continue;
      in.pos += v.bits.size();
      const int64_t a1 = b1 + (static_cast<int64_t>(v.value) - 3);
      if (a1 <= a0 || a1 > width) return invalid("a vertical a1 not right of a0 or past the row end");
      if (a1 < width) row.push_back(static_cast<uint32_t>(a1));
      a0 = a1;
      black = !black;
      vertical = true;
      break;
    }
    // An extension (uncompressed mode and the others) is not followed here.
    if (!vertical) return invalid(in.Matches("0000001") ? "an extension code" : "no mode code");
  }
  return Row2DEnd::kRow;
}

void AppendRuns(const Changes& row, uint32_t width, std::vector<uint16_t>& out) {
  out.push_back(static_cast<uint16_t>(row.size() + 1));
  uint32_t at = 0;
  for (const uint32_t c : row) {
    out.push_back(static_cast<uint16_t>(c - at));
    at = c;
  }
  out.push_back(static_cast<uint16_t>(width - at));
}

}  // namespace

StrictRows StrictDecode(int32_t format, uint32_t width, uint32_t rows, const std::vector<uint8_t>& bytes,
                        bool lsb_first) {
  StrictRows out;
  if (width == 0) return out;
  const bool group3 = format == FAX_G3_1D || format == FAX_G3_2D;
  Bits in(bytes, lsb_first);
  Changes ref, row;
  for (uint32_t y = 0; y < rows; ++y) {
    row.clear();
    bool two_dimensional = !group3;
    if (group3) {
      if (!ReadEol(in)) {
        out.stop = "no EOL in front of the row";
        break;
      }
      if (format == FAX_G3_2D) {
        if (!in.Has(1)) {
          out.stop = "no tag bit";
          break;
        }
        two_dimensional = in.At(in.pos) == 0;
        in.pos += 1;
      }
    }
    out.stop_row_bit = in.pos;
    if (two_dimensional) {
      const Row2DEnd end = Row2D(in, width, !group3, ref, row, out.stop);
      if (end == Row2DEnd::kEofb) {
        out.stop = "EOFB";
        break;
      }
      if (end == Row2DEnd::kInvalid) break;
    } else if (!Row1D(in, width, row, out.stop)) {
      break;
    }
    AppendRuns(row, width, out.runs);
    ++out.rows;
    ref.swap(row);
  }
  return out;
}

}  // namespace faxfuzz
