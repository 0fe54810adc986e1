// libtiff as a peer codec, entirely in memory: encodes a packed 1-bit
// picture into a raw CCITT strip, and decodes a raw strip by wrapping it in a
// minimal TIFF. Used by the differential harness and the seed generator.
#ifndef FAXCODEC_FUZZ_TIFF_PEER_H
#define FAXCODEC_FUZZ_TIFF_PEER_H

#include <cstdint>
#include <string>
#include <vector>

namespace faxfuzz {

// How libtiff is told to code a strip. `format` is our format code (66, 67,
// anything else Group 4); `fill_bits` asks libtiff's encoder to end every EOL
// on a byte boundary (T4Options bit 2); `lsb_first` is FillOrder 2.
struct PeerCoding {
  int32_t format = 68;
  bool fill_bits = false;
  bool lsb_first = false;
};

// Codes `height` rows of `width` pixels (rows of (width + 7) / 8 bytes, most
// significant bit first, 1 black) and returns the strip's bytes, or an empty
// vector when libtiff refused.
std::vector<uint8_t> PeerEncode(const PeerCoding& coding, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels);

struct PeerDecoded {
  bool clean = false;         // libtiff decoded every row and said nothing
  std::string complaint;      // its first error or warning
  std::vector<uint8_t> pixels;  // height rows, 1 black
};

PeerDecoded PeerDecode(const PeerCoding& coding, uint32_t width, uint32_t height, const std::vector<uint8_t>& strip);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_TIFF_PEER_H
