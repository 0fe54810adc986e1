// SPDX-License-Identifier: MIT
#include "fuzz/seed_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string_view>

#include "faxcodec/faxcodec.h"
#include "fuzz/harness.h"
#include "fuzz/harness_support.h"

namespace faxfuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Bits from a string of '0' and '1' (anything else ignored), repeated
// `times`, padded with zero bits to a byte.
Bytes BitString(std::string_view s, int times = 1) {
  Bytes out;
  int n = 0;
  for (int t = 0; t < times; ++t)
    for (const char c : s) {
      if (c != '0' && c != '1') continue;
      // n counts only the kept bits and runs on across repeats, so copies join without padding and
      // only the very end is filled up. "010011011 00110101" is 17 bits and gives 0x4D 0x9A 0x80.
      if (n % 8 == 0) out.push_back(0);
      if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
  return out;
}

// Parts join at byte boundaries, so the zero bits that BitString pads with stay in the stream
// between two parts. A 12-bit string leaves four of them before the next part. Codes that must
// touch belong in one BitString call.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The order of these fields is the input layout of the strip targets, so a change here has to go
// together with the harness. rows is signed but written as its 32-bit pattern, which lets the
// hostile seeds pass 0x7FFFFFFF.
Bytes StripHeader(uint32_t width, int32_t rows, uint32_t flags, uint32_t offset = 0, uint8_t control = 0,
                  uint8_t faults = 0) {
  Bytes h;
  AppendU16(h, width);
  AppendU32(h, static_cast<uint32_t>(rows));
  // Only the low eight bits of the flags are stored, so a load flag above 0xFF would be dropped
  // silently.
  h.push_back(static_cast<uint8_t>(flags));
  h.push_back(static_cast<uint8_t>(offset));
  h.push_back(control);
  h.push_back(faults);
  return h;
}

// Fixed fields come first, then one offset per tile, and the caller appends the tile data right
// after. Offsets count from the start of that data, not from the start of the seed.
Bytes TileHeader(uint32_t tile_w, uint32_t tile_h, uint32_t page_w, uint32_t page_h, int32_t format, uint32_t flags,
                 uint8_t control, const std::vector<uint32_t>& offsets) {
  Bytes h;
  AppendU16(h, tile_w);
  AppendU16(h, tile_h);
  AppendU16(h, page_w);
  AppendU16(h, page_h);
  // The format is stored as 0, 1 or 2 instead of its FAX_ value. Whatever is not one of the two
  // Group 3 codings becomes 2.
  h.push_back(format == FAX_G3_1D ? 0 : format == FAX_G3_2D ? 1 : 2);
  h.push_back(static_cast<uint8_t>(flags));
  h.push_back(control);
  h.push_back(0);  // faults
  // The count has a single byte. Both callers skip pages of more than 32 tiles before they get
  // here.
  h.push_back(static_cast<uint8_t>(offsets.size()));
  h.push_back(0);  // data offset
  AppendU16(h, 0);
  for (const uint32_t o : offsets) AppendU16(h, o);
  return h;
}

// What has to follow this header depends on the mode: DiffSeeds puts a coded stream after mode 0,
// and a picture's source bytes after modes 1 and 2.
Bytes DiffHeader(uint8_t mode, int32_t format, uint32_t width, uint32_t height, uint8_t options) {
  Bytes b{mode, static_cast<uint8_t>(format == FAX_G3_1D ? 0 : format == FAX_G3_2D ? 1 : 2)};
  AppendU16(b, width);
  AppendU16(b, height);
  b.push_back(options);
  return b;
}

// Each byte takes one draw from the shared generator, so asking for a different n changes every
// random seed made afterwards.
Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

const char* FormatName(int32_t format) {
  return format == FAX_G3_1D ? "g3_1d" : format == FAX_G3_2D ? "g3_2d" : "g4";
}

// The result is both the target's name and the folder its seeds land in, so it has to match the
// name of the fuzz target exactly.
std::string StripTarget(int32_t format) { return std::string("fuzz_load_") + FormatName(format); }

constexpr int32_t kFormats[] = {FAX_G3_1D, FAX_G3_2D, FAX_G4};

struct Picture {
  const char* name;
  uint32_t width;
  uint32_t height;
  int mode;  // MakePicture's picture source
  // How many random bytes are drawn as input for MakePicture; 0 hands it an empty source.
  std::size_t source_bytes;
};

// StripSeeds and DiffSeeds both walk this table. Widths such as 1, 13 and 300 are no multiple of
// eight and leave spare bits at the end of each row: 13 pixels take 2 bytes with 3 bits over.
constexpr Picture kPictures[] = {
    {"white1728", 1728, 3, 0, 0},  {"runs1728", 1728, 6, 1, 64}, {"shifted200", 200, 24, 2, 120},
    {"noise13", 13, 9, 0, 40},     {"one", 1, 5, 0, 3},          {"dots300", 300, 30, 3, 30},
    {"shifted64", 64, 40, 2, 60},  {"runs2600", 2600, 3, 1, 30}, {"noise8", 8, 16, 0, 16},
};

// Passes seeds on to the sink, counts them and remembers the first encoder problem. It keeps
// references to the sink and the problem string, so both must outlive it.
class Maker {
 public:
  Maker(const SeedSink& sink, std::string& problem) : sink_(sink), problem_(problem) {}

  void Add(const std::string& target, const std::string& name, Bytes bytes) {
    sink_(Seed{target, name, std::move(bytes)});
    ++count_;
  }

  Bytes Encode(int32_t format, bool lsb, uint32_t width, uint32_t height, const Bytes& pixels, const char* what) {
    std::string p;
    Bytes s = EncodePicture(format, lsb, width, height, pixels, p);
    // Only the first problem is kept, since later ones must not overwrite it. The stream is
    // returned even then, so the caller still adds its seed; MakeSeeds reports the failure through
    // problem.
    if (!p.empty() && problem_.empty()) problem_ = std::string(what) + ": " + p;
    return s;
  }

  int count() const { return count_; }

 private:
  const SeedSink& sink_;
  std::string& problem_;
  int count_ = 0;
};

// Valid streams come first, every picture in each coding and both bit orders, then the
// hand-written ones. Only the first part draws random numbers, so hostile seeds can be added
// without changing any other seed.
void StripSeeds(Maker& m, std::mt19937& rng) {
  for (const int32_t format : kFormats) {
    const std::string target = StripTarget(format);
    for (const Picture& p : kPictures) {
      // The picture is made outside the bit order loop, so the _lsb and _msb seeds code the same
      // pixels. Rows are packed to whole bytes, hence the stride of (width + 7) / 8.
      const Bytes pixels = MakePicture(p.mode, p.width, p.height, (p.width + 7) / 8, RandomBytes(rng, p.source_bytes));
      for (const bool lsb : {false, true}) {
        const Bytes strip = m.Encode(format, lsb, p.width, p.height, pixels, p.name);
        // The two variants differ in more than bit order: the LSB seed also sets FAX_LOAD_VIEW_0
        // and a header offset of 5, the MSB seed FAX_LOAD_BLACK_IS_ZERO and offset 0. Two seeds
        // per picture thus reach all of these settings.
        const uint32_t flags = (lsb ? FAX_LOAD_LSB_FIRST | FAX_LOAD_VIEW_0 : FAX_LOAD_BLACK_IS_ZERO);
        m.Add(target, std::string(p.name) + (lsb ? "_lsb" : "_msb"),
              Concat({StripHeader(p.width, static_cast<int32_t>(p.height), flags, lsb ? 5 : 0), strip}));
      }
    }
  }

  // Hostile streams, one idea each.
  const Bytes white1728 = BitString("010011011 00110101");  // make-up 1728, terminating 0
  // Both Group 3 codings get the same set under the same names. That is no clash, because a name
  // only has to be unique within its target.
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D}) {
    const std::string target = StripTarget(format);
    const char* eol_bits = format == FAX_G3_2D ? "0000000000011" : "000000000001";  // with tag 1 for 2-D
    const Bytes e = BitString(eol_bits);
    // Many EOLs before a row: each is fill in front of the row.
    m.Add(target, "hostile_eol_storm", Concat({StripHeader(1728, 2, 0), BitString(eol_bits, 300), white1728, e, white1728}));
    // Endless fill: a long run of zero bits before the EOL's closing 1.
    m.Add(target, "hostile_long_fill", Concat({StripHeader(1728, 1, 0), Bytes(3000, 0), BitString("1"), white1728}));
    // Zero-length runs, white 0 and black 0, without end.
    m.Add(target, "hostile_zero_runs", Concat({StripHeader(100, 1, 0), BitString("00110101 0000110111", 2000)}));
    // Runs longer than the row: a0 passes the right edge.
    m.Add(target, "hostile_overlong_runs", Concat({StripHeader(10, 3, 0), BitString("010011011 00110101", 50), e}));
    // A huge height over a tiny stream.
    m.Add(target, "hostile_huge_height", Concat({StripHeader(1728, 0x7FFFFFFF, 0), e, white1728, e, white1728}));
    // A short row: an EOL after the first run.
    m.Add(target, "hostile_early_eol", Concat({StripHeader(1728, 2, 0), e, BitString("00111"), e, white1728, e}));
    // Fill so long that the second row's EOL runs past the end of the first
    // 65000-byte input buffer (the stream is repeated twice; 0x80).
    m.Add(target, "hostile_fill_across_buffers",
          Concat({StripHeader(1728, 3, 0, 0, 0x80), Bytes(35000, 0), BitString(format == FAX_G3_2D ? "11" : "1"), white1728}));
  }
  {
    const std::string target = StripTarget(FAX_G3_2D);
    // Tag 0 rows: two-dimensional codes after the EOL.
    m.Add(target, "hostile_2d_pass_storm",
          Concat({StripHeader(64, 2, 0), BitString("0000000000011 00110101 0000000000010"), BitString("0001", 3000)}));
    m.Add(target, "hostile_2d_vertical_walk", Concat({StripHeader(64, 4, 0), BitString("0000000000010"), BitString("0000011", 2000)}));
  }
  {
    const std::string target = StripTarget(FAX_G4);
    // All-white rows of one bit each, under a huge height.
    m.Add(target, "hostile_huge_height", Concat({StripHeader(1728, 0x7FFFFFFF, 0), Bytes(64, 0xFF)}));
    // Zero padding that runs past the end of the first input buffer and on
    // to the end of the data (35000 zero bytes, twice).
    m.Add(target, "hostile_padding_across_buffers", Concat({StripHeader(1728, 3, 0, 0, 0x80), Bytes(35000, 0)}));
    // Pass codes that walk the reference cursor without advancing a0 much.
    m.Add(target, "hostile_pass_storm", Concat({StripHeader(1728, 2, 0), BitString("0001", 4000)}));
    // VR3 and VL3 repeated: the reference cursor walks off the reference row.
    m.Add(target, "hostile_vr3_walk", Concat({StripHeader(1728, 2, 0), BitString("0000011", 3000)}));
    // The first reference row is white, so b1 is the right edge, 1728. The first VL3 puts a1 at
    // 1725, and the second asks for 1725 again, which makes no progress.
    m.Add(target, "hostile_vl3_walk", Concat({StripHeader(1728, 2, 0), BitString("0000010", 3000)}));
    // Horizontal mode with zero-length runs, without end.
    m.Add(target, "hostile_zero_runs", Concat({StripHeader(100, 1, 0), BitString("001 00110101 0000110111", 2000)}));
    // Uncompressed mode: pixels, five-white codes and an exit, then V0.
    m.Add(target, "uncompressed", Concat({StripHeader(40, 2, 0), BitString("0000001111 1 01 000001 1 00000011 1 1 1 1")}));
    m.Add(target, "hostile_uncompressed_endless", Concat({StripHeader(40, 2, 0), BitString("0000001111"), BitString("000001", 3000)}));
    // An extension code other than uncompressed mode.
    m.Add(target, "extension", Concat({StripHeader(40, 3, 0), BitString("1 0000001000 1 1")}));
    // EOFBs between rows, and many in a row.
    m.Add(target, "eofb_blocks",
          Concat({StripHeader(64, 4, 0), BitString("1 000000000001000000000001"), BitString("1 1 000000000001000000000001"),
                  BitString("000000000001000000000001", 40), BitString("1")}));
    // An EOL where a mode is expected.
    m.Add(target, "stray_eol", Concat({StripHeader(64, 2, 0), BitString("1 000000000001 1")}));
    // Widths at and past the limits.
    m.Add(target, "width_0", Concat({StripHeader(0, 4, 0), Bytes(8, 0xFF)}));
    // Four bytes of 0xFF are 32 one-bit V0 codes, and one V0 completes a white row. The data
    // therefore suffices for the three rows, and the width alone decides the outcome.
    m.Add(target, "width_32764", Concat({StripHeader(32764, 3, 0), Bytes(4, 0xFF)}));
    m.Add(target, "width_32765", Concat({StripHeader(32765, 3, 0), Bytes(4, 0xFF)}));
    // The largest value that a 16-bit width can hold.
    m.Add(target, "width_65535", Concat({StripHeader(65535, 3, 0), Bytes(4, 0xFF)}));
    // Alternating one-pixel runs at the widest row: the row buffer fills.
    m.Add(target, "hostile_widest_busy_row", Concat({StripHeader(32764, 2, 0), BitString("001 000111 010", 5000)}));
    // Faults injected: a failed allocation, a failed read, a callback stop.
    m.Add(target, "fault_alloc_2", Concat({StripHeader(64, 4, 0, 0, 0, 0x02), Bytes(4, 0xFF)}));
    m.Add(target, "fault_read_1", Concat({StripHeader(64, 4, 0, 0, 0, 0x10), Bytes(4, 0xFF)}));
    // Unlike the two fault seeds above, this one asks for its stop in the control byte and leaves
    // the faults byte 0.
    m.Add(target, "callback_stop", Concat({StripHeader(64, 4, 0, 0, 0x11), Bytes(4, 0xFF)}));
    // A stream repeated until it spans more than one input buffer.
    m.Add(target, "repeated_16",
          Concat({StripHeader(1728, 0x7FFFFFFF, 0, 0, 0xC0),
                  BitString("1 1 001 1011 0000110111 1 011 000000000001000000000001"), Bytes(2000, 0xFF)}));
  }
}

// Cuts a made-up page into tiles, codes each tile as a stream of its own and joins the streams,
// noting where each one starts.
void TileSeeds(Maker& m, std::mt19937& rng) {
  struct Grid {
    const char* name;
    uint32_t page_w, page_h, tile_w, tile_h;
    int mode;
  };
  // Some pages do not divide evenly. In three_by_three, 100 by 40 pixels in tiles of 48 by 16 give
  // 3 by 3 tiles, of which the last column covers 4 page columns and the last row 8 page rows.
  constexpr Grid kGrids[] = {
      {"one_across", 64, 40, 64, 16, 2},
      {"four_across", 1728, 20, 512, 10, 1},
      {"three_by_three", 100, 40, 48, 16, 2},
      {"narrow_tiles", 40, 8, 8, 8, 0},
  };
  for (const Grid& g : kGrids) {
    for (const int32_t format : kFormats) {
      const uint32_t page_bytes = (g.page_w + 7) / 8;
      const Bytes page = MakePicture(g.mode, g.page_w, g.page_h, page_bytes, RandomBytes(rng, 80));
      // Rounded up, so that a partly filled tile at the right edge still counts: (1728 + 511) /
      // 512 is 4.
      const uint32_t across = (g.page_w + g.tile_w - 1) / g.tile_w;
      const uint32_t down = (g.page_h + g.tile_h - 1) / g.tile_h;
      const uint32_t tile_bytes = (g.tile_w + 7) / 8;
      Bytes file;
      std::vector<uint32_t> offsets;
      // Tiles are coded left to right, then top to bottom, so tile (tx, ty) has entry ty * across
      // + tx in offsets.
      for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx) {
          // Every tile has the full size and starts as zeros; the part that hangs over the page
          // edge simply stays 0.
          Bytes tile(static_cast<std::size_t>(tile_bytes) * g.tile_h, 0);
          for (uint32_t y = 0; y < g.tile_h; ++y)
            for (uint32_t x = 0; x < g.tile_w; ++x) {
              const uint32_t px = tx * g.tile_w + x, py = ty * g.tile_h + y;
              // The bounds are tested first, since an overhanging pixel has no byte in page. The
              // leftmost pixel is the top bit: px = 10 reads byte 1 with mask 0x20.
              if (px < g.page_w && py < g.page_h && (page[py * page_bytes + px / 8] & (0x80 >> (px % 8))))
                tile[y * tile_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
          const Bytes strip = m.Encode(format, false, g.tile_w, g.tile_h, tile, g.name);
          // Noted before the stream is appended, so the first offset is 0 and each later one is
          // the total length so far.
          offsets.push_back(static_cast<uint32_t>(file.size()));
          file.insert(file.end(), strip.begin(), strip.end());
        }
      // Keeps every offset within 16 bits and the tile count within the limit. A skipped page has
      // already drawn its random bytes, so the seeds after it do not depend on the skip.
      if (offsets.size() > 32 || file.size() > 0xFFFF) continue;
      // 0x20: the bitmap holds an old palette.
      m.Add("fuzz_load_tiled", std::string(g.name) + "_" + FormatName(format),
            Concat({TileHeader(g.tile_w, g.tile_h, g.page_w, g.page_h, format, 0, 0x20, offsets), file}));
    }
  }
}

// No stream is coded here: a seed is the header followed by raw random bytes, so these seeds can
// never set problem.
void RoundTripSeeds(Maker& m, std::mt19937& rng) {
  struct Case {
    const char* name;
    uint32_t width, height;
    // Each of these becomes one header byte, pushed below in this same order.
    uint8_t mode, stop, write_limit, faults;
    std::size_t source_bytes;
  };
  constexpr Case kCases[] = {
      {"runs1728", 1728, 8, 0x01, 0, 0, 0, 40},
      {"shifted200_bottom_up", 200, 30, 0x06, 0, 0, 0, 100},
      {"noise13_inverted", 13, 10, 0x10, 0, 0, 0, 30},
      {"dots300_kernel_rows", 300, 20, 0x0B, 0, 0, 0, 20},
      {"user_stop_row3", 64, 8, 0x22, 3, 0, 0, 30},
      {"short_write", 500, 20, 0x02, 0, 128, 0, 60},
      {"alloc_fault_3", 64, 4, 0x01, 0, 0, 3, 10},
      {"one_pixel", 1, 6, 0x00, 0, 0, 0, 2},
      {"widest", 32765, 2, 0x01, 0, 0, 0, 20},
      {"width_0", 0, 3, 0x00, 0, 0, 0, 0},
      {"blank_page", 1728, 0, 0x00, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    Bytes h;
    AppendU16(h, c.width);
    AppendU16(h, c.height);
    h.push_back(c.mode);
    h.push_back(c.stop);
    h.push_back(c.write_limit);
    h.push_back(c.faults);
    m.Add("fuzz_round_trip", c.name, Concat({h, RandomBytes(rng, c.source_bytes)}));
  }
}

// Makes up to three seeds per picture and coding: a finished stream under mode 0, and the bare
// picture source under modes 1 and 2.
void DiffSeeds(Maker& m, std::mt19937& rng) {
  for (const int32_t format : kFormats) {
    const std::string f = FormatName(format);
    for (const Picture& p : kPictures) {
      // Bounds the picture area. The largest entry at present, runs1728, has 1728 * 6 = 10368
      // pixels, so the limit only matters for new table entries.
      if (p.width * p.height > 20000) continue;
      const Bytes src = RandomBytes(rng, p.source_bytes);
      const Bytes pixels = MakePicture(p.mode, p.width, p.height, (p.width + 7) / 8, src);
      const Bytes strip = m.Encode(format, false, p.width, p.height, pixels, p.name);
      m.Add("fuzz_libtiff_diff", "stream_" + f + "_" + p.name, Concat({DiffHeader(0, format, p.width, p.height, 0), strip}));
      // The picture mode sits above the two low bits, which the calls below set themselves. Mode 3
      // gives 0x0C, then 0x0E for peer_codes and 0x0D for we_code.
      const uint8_t options = static_cast<uint8_t>(p.mode << 2);
      m.Add("fuzz_libtiff_diff", "peer_codes_" + f + "_" + p.name,
            Concat({DiffHeader(1, format, p.width, p.height, options | 2), src}));
      m.Add("fuzz_libtiff_diff", "we_code_" + f + "_" + p.name,
            Concat({DiffHeader(2, format, p.width, p.height, options | 1), src}));
    }
  }
}

// ---------------------------------------------------------------------------
// Seeds from a folder of real streams.

using Row = std::map<std::string, std::string>;

// The first line names the columns, and each later line becomes a map from column name to value. A
// file that cannot be opened gives no rows.
std::vector<Row> ReadTsv(const std::filesystem::path& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> columns;
  // An empty field between two tabs is kept, but one after the last tab is not: "a\t\tb" gives
  // three fields, "a\t" only one.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream fields(s);
    while (std::getline(fields, field, '\t')) out.push_back(field);
    return out;
  };
  if (std::getline(in, line)) columns = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> values = split(line);
    Row r;
    // A line with too few fields just lacks the last columns, which Number then reads as 0 and
    // Text as empty. Surplus fields are ignored.
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) r[columns[i]] = values[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

// A missing or empty column counts as 0. Text that does not start with a number makes std::stoul
// throw, and nothing here catches it.
uint32_t Number(const Row& r, const char* column) {
  const auto it = r.find(column);
  if (it == r.end() || it->second.empty()) return 0;
  return static_cast<uint32_t>(std::stoul(it->second));
}

const std::string& Text(const Row& r, const char* column) {
  // Static because the function returns a reference, which must stay valid after the call. A found
  // value belongs to r instead and lives only as long as that row.
  static const std::string kNone;
  const auto it = r.find(column);
  return it == r.end() ? kNone : it->second;
}

}  // namespace

int MakeSeeds(const SeedSink& sink, std::string& problem) {
  Maker m(sink, problem);
  // One generator with a fixed start value feeds all four groups in turn. Changing their order, or
  // how much one of them draws, changes the random seeds of those after it.
  std::mt19937 rng(20240601);
  StripSeeds(m, rng);
  TileSeeds(m, rng);
  RoundTripSeeds(m, rng);
  DiffSeeds(m, rng);
  return m.count();
}

int CorpusSeeds(const std::string& corpus_dir, const SeedSink& sink) {
  namespace fs = std::filesystem;
  const fs::path root(corpus_dir);
  // Both index files are needed; without either one the folder counts as absent and no seed is
  // made.
  if (!fs::is_regular_file(root / "MANIFEST.tsv") || !fs::is_regular_file(root / "SEGMENTS.tsv")) return 0;
  // A seed much longer than this only slows the fuzzer down.
  constexpr uint32_t kMaxSegmentBytes = 32768;
  // Limits which segments are looked at, not how many seeds come out: if one of the first two is
  // rejected, the third does not take its place.
  constexpr std::size_t kSegmentsPerCase = 2;

  std::map<std::string, std::vector<Row>> segments;
  // Groups the segments by case name, in file order within each case. The map copies the name as
  // its key before the row is moved away.
  for (Row& s : ReadTsv(root / "SEGMENTS.tsv")) segments[Text(s, "name")].push_back(std::move(s));

  int count = 0;
  for (const Row& c : ReadTsv(root / "MANIFEST.tsv")) {
    const std::string& coding = Text(c, "coding");
    // 0 marks a coding without a match, which works only as long as no FAX_ format has that value.
    const int32_t format = coding == "g3-1d" ? FAX_G3_1D : coding == "g3-2d" ? FAX_G3_2D : coding == "g4" ? FAX_G4 : 0;
    if (format == 0) continue;  // no such coding here (TIFF's byte-aligned MH)
    const std::string& name = Text(c, "name");
    const bool lsb = Text(c, "fill_order") == "lsb";
    std::ifstream in(root / Text(c, "stream_file"), std::ios::binary);
    const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A case without segments gets an empty list here, so the loop below does nothing and the tile
    // test is false.
    const std::vector<Row>& segs = segments[name];
    auto bytes_of = [&](const Row& s) {
      const uint32_t at = Number(s, "offset_in_stream_file"), length = Number(s, "length");
      Bytes out;
      // Added in 64 bits so that a huge offset cannot wrap around to a small sum. A range outside
      // the file, or a stream file that could not be read, yields no bytes, and the caller skips
      // the segment.
      if (static_cast<uint64_t>(at) + length > stream.size()) return out;
      out.resize(length);
      std::copy_n(stream.data() + at, length, out.data());
      return out;
    };

    for (std::size_t i = 0; i < segs.size() && i < kSegmentsPerCase; ++i) {
      const Row& s = segs[i];
      const uint32_t width = Number(s, "coded_width"), rows = Number(s, "coded_rows");
      // The width has to fit the 16-bit header field, and 0 also covers a missing column.
      if (Number(s, "length") > kMaxSegmentBytes || width == 0 || width > 0xFFFF) continue;
      const Bytes seg = bytes_of(s);
      if (seg.empty()) continue;
      const std::string seed = "corpus_" + name + "_" + std::to_string(i);
      const uint32_t flags = lsb ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u;
      sink(Seed{StripTarget(format), seed, Concat({StripHeader(width, static_cast<int32_t>(rows), flags), seg})});
      // The strip seed above keeps the full row count, but the height here has only 16 bits, so
      // 70000 rows become 65535.
      sink(Seed{"fuzz_libtiff_diff", seed,
                Concat({DiffHeader(0, format, width, std::min<uint32_t>(rows, 0xFFFF), lsb ? 1 : 0), seg})});
      count += 2;
    }

    // A page of several tiles (segments that do not all start at column 0),
    // if its offsets fit the tile harness.
    const bool tiled = std::any_of(segs.begin(), segs.end(), [](const Row& s) { return Number(s, "x0") != 0; });
    // Passing this test also means that segs is not empty, which the use of segs[0] below relies
    // on.
    if (!tiled || segs.size() > 32) continue;
    Bytes file;
    std::vector<uint32_t> offsets;
    for (const Row& s : segs) {
      const Bytes seg = bytes_of(s);
      // Pushed even when the segment yielded no bytes, so that entry k always belongs to segment
      // k.
      offsets.push_back(static_cast<uint32_t>(file.size()));
      file.insert(file.end(), seg.begin(), seg.end());
    }
    // The per-segment size limit does not apply to tiled pages; what counts is the total, which
    // keeps each offset within 16 bits.
    if (file.size() > 0xFFFF) continue;
    const uint32_t flags = lsb ? static_cast<uint32_t>(FAX_LOAD_LSB_FIRST) : 0u;
    // The first segment's size stands for the tile size of the whole page, while the page size
    // comes from the case's manifest row.
    sink(Seed{"fuzz_load_tiled", "corpus_" + name,
              Concat({TileHeader(Number(segs[0], "coded_width"), Number(segs[0], "coded_rows"), Number(c, "width"),
                                 Number(c, "height"), format, flags, 0, offsets),
                      file})});
    ++count;
  }
  return count;
}

}  // namespace faxfuzz
