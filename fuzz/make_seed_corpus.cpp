// Writes the fuzzers' seed corpus: small valid streams in all three codings
// (coded by libtiff, so the seeds do not depend on our encoder), tiled pages,
// pictures for the round trip, and a handful of hostile streams that each
// aim at one way a decoder can go wrong. Run once; the output is committed
// under fuzz/corpus/<target>/.
//
//   make_seed_corpus <corpus folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "fuzz/harness.h"
#include "fuzz/harness_support.h"
#include "fuzz/tiff_peer.h"

namespace {

using faxfuzz::AppendU16;
using faxfuzz::AppendU32;
using faxfuzz::MakePicture;
using faxfuzz::PeerCoding;
using faxfuzz::PeerEncode;
using Bytes = std::vector<uint8_t>;

std::filesystem::path root;
int written = 0;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const auto dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

// Bits from a string of '0' and '1' (anything else ignored), repeated
// `times`, padded with zeros to a byte.
Bytes BitString(std::string_view s, int times = 1) {
  Bytes out;
  int n = 0;
  for (int t = 0; t < times; ++t)
    for (char c : s) {
      if (c != '0' && c != '1') continue;
      if (n % 8 == 0) out.push_back(0);
      if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
      ++n;
    }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes StripHeader(uint32_t width, int32_t rows, uint32_t flags, uint32_t offset = 0, uint8_t control = 0,
                  uint8_t faults = 0) {
  Bytes h;
  AppendU16(h, width);
  AppendU32(h, static_cast<uint32_t>(rows));
  h.push_back(static_cast<uint8_t>(flags));
  h.push_back(static_cast<uint8_t>(offset));
  h.push_back(control);
  h.push_back(faults);
  return h;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

struct Picture {
  const char* name;
  uint32_t width;
  uint32_t height;
  int mode;
  std::size_t source_bytes;
};

constexpr Picture kPictures[] = {
    {"white1728", 1728, 3, 0, 0},  {"runs1728", 1728, 6, 1, 64}, {"shifted200", 200, 24, 2, 120},
    {"noise13", 13, 9, 0, 40},     {"one", 1, 5, 0, 3},          {"dots300", 300, 30, 3, 30},
    {"shifted64", 64, 40, 2, 60},  {"runs2600", 2600, 3, 1, 30}, {"noise8", 8, 16, 0, 16},
};

const char* FormatName(int32_t format) { return format == FAX_G3_1D ? "g3_1d" : format == FAX_G3_2D ? "g3_2d" : "g4"; }

void StripSeeds(std::mt19937& rng) {
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    const std::string target = std::string("fuzz_load_") + FormatName(format);
    for (const Picture& p : kPictures) {
      const Bytes src = RandomBytes(rng, p.source_bytes);
      const uint32_t row_bytes = (p.width + 7) / 8;
      const Bytes pixels = MakePicture(p.mode, p.width, p.height, row_bytes, src);
      for (int variant = 0; variant < 2; ++variant) {
        const bool lsb = variant == 1;
        const bool fill_bits = variant == 0;
        const Bytes strip = PeerEncode(PeerCoding{format, fill_bits, lsb}, p.width, p.height, pixels);
        if (strip.empty()) {
          std::fprintf(stderr, "libtiff did not code %s\n", p.name);
          continue;
        }
        const uint32_t flags = (lsb ? FAX_LOAD_LSB_FIRST : 0) | (variant ? FAX_LOAD_VIEW_0 : FAX_LOAD_BLACK_IS_ZERO);
        Write(target, std::string(p.name) + (lsb ? "_lsb" : "_msb"),
              Concat({StripHeader(p.width, static_cast<int32_t>(p.height), flags, variant * 5), strip}));
      }
    }
  }

  // Hostile streams, one idea each.
  const Bytes eol = BitString("000000000001");
  const Bytes eol1 = BitString("0000000000011");  // EOL with tag 1 (for 67)
  const Bytes white1728 = BitString("010011011 00110101");  // make-up 1728, terminating 0
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D}) {
    const std::string target = std::string("fuzz_load_") + FormatName(format);
    const Bytes& e = format == FAX_G3_2D ? eol1 : eol;
    // Many EOLs before a row: each is fill in front of the row.
    Write(target, "hostile_eol_storm", Concat({StripHeader(1728, 2, 0), BitString(format == FAX_G3_2D ? "0000000000011" : "000000000001", 300), white1728, e, white1728}));
    // Endless fill: a long run of zero bits before the EOL's closing 1.
    Write(target, "hostile_long_fill", Concat({StripHeader(1728, 1, 0), Bytes(3000, 0), BitString("1"), white1728}));
    // Zero-length runs, white 0 and black 0, without end.
    Write(target, "hostile_zero_runs", Concat({StripHeader(100, 1, 0), BitString("00110101 0000110111", 2000)}));
    // Runs longer than the row: a0 passes the right edge.
    Write(target, "hostile_overlong_runs", Concat({StripHeader(10, 3, 0), BitString("010011011 00110101", 50), e}));
    // A huge height over a tiny stream.
    Write(target, "hostile_huge_height", Concat({StripHeader(1728, 0x7FFFFFFF, 0), e, white1728, e, white1728}));
    // A short row: an EOL after the first run.
    Write(target, "hostile_early_eol", Concat({StripHeader(1728, 2, 0), e, BitString("00111"), e, white1728, e}));
  }
  {
    const std::string target = "fuzz_load_g3_2d";
    // Tag 0 rows: two-dimensional codes after the EOL.
    Write(target, "hostile_2d_pass_storm", Concat({StripHeader(64, 2, 0), eol1, BitString("00110101"), BitString("0000000000010"), BitString("0001", 3000)}));
    Write(target, "hostile_2d_vertical_walk", Concat({StripHeader(64, 4, 0), BitString("0000000000010"), BitString("0000011", 2000)}));
  }
  {
    const std::string target = "fuzz_load_g4";
    // All-white rows of one bit each, under a huge height.
    Write(target, "hostile_huge_height", Concat({StripHeader(1728, 0x7FFFFFFF, 0), Bytes(64, 0xFF)}));
    // Pass codes that walk the reference cursor without advancing a0 much.
    Write(target, "hostile_pass_storm", Concat({StripHeader(1728, 2, 0), BitString("0001", 4000)}));
    // VR3 repeated: the reference cursor walks off the reference row.
    Write(target, "hostile_vr3_walk", Concat({StripHeader(1728, 2, 0), BitString("0000011", 3000)}));
    Write(target, "hostile_vl3_walk", Concat({StripHeader(1728, 2, 0), BitString("0000010", 3000)}));
    // Horizontal mode with zero-length runs, without end.
    Write(target, "hostile_zero_runs", Concat({StripHeader(100, 1, 0), BitString("001 00110101 0000110111", 2000)}));
    // Uncompressed mode: pixels, five-white codes and an exit, then V0.
    Write(target, "uncompressed", Concat({StripHeader(40, 2, 0), BitString("0000001111 1 01 000001 1 00000011 1 1 1 1")}));
    Write(target, "hostile_uncompressed_endless", Concat({StripHeader(40, 2, 0), BitString("0000001111"), BitString("000001", 3000)}));
    // An extension code other than uncompressed mode.
    Write(target, "extension", Concat({StripHeader(40, 3, 0), BitString("1 0000001000 1 1")}));
    // EOFBs between rows, and many in a row.
    Write(target, "eofb_blocks", Concat({StripHeader(64, 4, 0), BitString("1 000000000001000000000001"), BitString("1 1 000000000001000000000001"), BitString("000000000001000000000001", 40), BitString("1")}));
    // An EOL where a mode is expected.
    Write(target, "stray_eol", Concat({StripHeader(64, 2, 0), BitString("1 000000000001 1")}));
    // Widths at and past the limits.
    Write(target, "width_0", Concat({StripHeader(0, 4, 0), Bytes(8, 0xFF)}));
    Write(target, "width_32764", Concat({StripHeader(32764, 3, 0), Bytes(4, 0xFF)}));
    Write(target, "width_32765", Concat({StripHeader(32765, 3, 0), Bytes(4, 0xFF)}));
    Write(target, "width_65535", Concat({StripHeader(65535, 3, 0), Bytes(4, 0xFF)}));
    // Alternating one-pixel runs at the widest row: the row buffer fills.
    Write(target, "hostile_widest_busy_row", Concat({StripHeader(32764, 2, 0), BitString("001 000111 010", 5000)}));
    // Faults injected: a failed allocation, a failed read, a callback stop.
    Write(target, "fault_alloc_2", Concat({StripHeader(64, 4, 0, 0, 0, 0x02), Bytes(4, 0xFF)}));
    Write(target, "fault_read_1", Concat({StripHeader(64, 4, 0, 0, 0, 0x10), Bytes(4, 0xFF)}));
    Write(target, "callback_stop", Concat({StripHeader(64, 4, 0, 0, 0x11), Bytes(4, 0xFF)}));
    Write(target, "repeated_64", Concat({StripHeader(1728, 0x7FFFFFFF, 0, 0, 0xE0), BitString("1 1 001 1011 0000110111 1 011 000000000001000000000001"), Bytes(2000, 0xFF)}));
  }
}

void TileSeeds(std::mt19937& rng) {
  struct Grid {
    const char* name;
    uint32_t page_w, page_h, tile_w, tile_h;
    int mode;
  };
  constexpr Grid kGrids[] = {
      {"one_across", 64, 40, 64, 16, 2},
      {"four_across", 1728, 20, 512, 10, 1},
      {"three_by_three", 100, 40, 48, 16, 2},
      {"narrow_tiles", 40, 8, 8, 8, 0},
  };
  for (const Grid& g : kGrids) {
    for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      const uint32_t page_bytes = (g.page_w + 7) / 8;
      const Bytes page = MakePicture(g.mode, g.page_w, g.page_h, page_bytes, RandomBytes(rng, 80));
      const uint32_t across = (g.page_w + g.tile_w - 1) / g.tile_w;
      const uint32_t down = (g.page_h + g.tile_h - 1) / g.tile_h;
      const uint32_t tile_bytes = (g.tile_w + 7) / 8;
      Bytes file;
      std::vector<uint32_t> offsets;
      for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx) {
          Bytes tile(static_cast<std::size_t>(tile_bytes) * g.tile_h, 0);
          for (uint32_t y = 0; y < g.tile_h; ++y)
            for (uint32_t x = 0; x < g.tile_w; ++x) {
              const uint32_t px = tx * g.tile_w + x, py = ty * g.tile_h + y;
              if (px < g.page_w && py < g.page_h && (page[py * page_bytes + px / 8] & (0x80 >> (px % 8))))
                tile[y * tile_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
          const Bytes strip = PeerEncode(PeerCoding{format, true, false}, g.tile_w, g.tile_h, tile);
          offsets.push_back(static_cast<uint32_t>(file.size()));
          file.insert(file.end(), strip.begin(), strip.end());
        }
      if (offsets.size() > 32 || file.size() > 0xFFFF) continue;
      Bytes h;
      AppendU16(h, g.tile_w);
      AppendU16(h, g.tile_h);
      AppendU16(h, g.page_w);
      AppendU16(h, g.page_h);
      h.push_back(format == FAX_G3_1D ? 0 : format == FAX_G3_2D ? 1 : 2);
      h.push_back(0);     // flags
      h.push_back(0x20);  // an old palette on the bitmap
      h.push_back(0);     // faults
      h.push_back(static_cast<uint8_t>(offsets.size()));
      h.push_back(0);  // data offset
      AppendU16(h, 0);
      for (uint32_t o : offsets) AppendU16(h, o);
      Write("fuzz_load_tiled", std::string(g.name) + "_" + FormatName(format), Concat({h, file}));
    }
  }
}

void RoundTripSeeds(std::mt19937& rng) {
  struct Case {
    const char* name;
    uint32_t width, height;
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
    Write("fuzz_round_trip", c.name, Concat({h, RandomBytes(rng, c.source_bytes)}));
  }
}

void DiffSeeds(std::mt19937& rng) {
  auto header = [](uint8_t mode, int32_t format, uint32_t w, uint32_t h, uint8_t options) {
    Bytes b{mode, static_cast<uint8_t>(format == FAX_G3_1D ? 0 : format == FAX_G3_2D ? 1 : 2)};
    AppendU16(b, w);
    AppendU16(b, h);
    b.push_back(options);
    return b;
  };
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    const std::string f = FormatName(format);
    for (const Picture& p : kPictures) {
      if (p.width * p.height > 20000) continue;
      const Bytes src = RandomBytes(rng, p.source_bytes);
      const uint32_t row_bytes = (p.width + 7) / 8;
      const Bytes pixels = MakePicture(p.mode, p.width, p.height, row_bytes, src);
      const Bytes strip = PeerEncode(PeerCoding{format, true, false}, p.width, p.height, pixels);
      Write("fuzz_libtiff_diff", "stream_" + f + "_" + p.name, Concat({header(0, format, p.width, p.height, 0), strip}));
      const uint8_t options = static_cast<uint8_t>(p.mode << 2);
      Write("fuzz_libtiff_diff", "peer_codes_" + f + "_" + p.name, Concat({header(1, format, p.width, p.height, options | 2), src}));
      Write("fuzz_libtiff_diff", "we_code_" + f + "_" + p.name, Concat({header(2, format, p.width, p.height, options | 1), src}));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  root = argv[1];
  std::mt19937 rng(20240601);
  StripSeeds(rng);
  TileSeeds(rng);
  RoundTripSeeds(rng);
  DiffSeeds(rng);
  std::printf("%d seed files written under %s\n", written, root.c_str());
  return 0;
}
