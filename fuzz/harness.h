// SPDX-License-Identifier: MIT
// Robustness harnesses. Each runs one public path of the codec on an input
// whose first bytes choose the parameters (width, height, flags, offsets,
// injected faults) and whose rest is the data, and checks the promises the
// codec makes on every input:
//   1. no read or write outside any buffer (the sanitizers see that),
//   2. every call terminates (the fuzzer's timeout sees that),
//   3. every kernel block, bitmap and palette is released on every path,
//   4. rows decoded before a fault are delivered, and no row is reported that
//      was not written (every delivered RunRow lies inside the RowBuffer and
//      its runs cover exactly the row width),
//   5. a save never reports success for a stream it did not fully write.
// They are shared by the libFuzzer targets in this folder and by the
// regression test in tests/, which replays every input a fuzzer ever
// stumbled on.
#ifndef FAXCODEC_FUZZ_HARNESS_H
#define FAXCODEC_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace faxfuzz {

struct Outcome {
  int32_t result = 0;   // what the (last) load returned
  int32_t fault = 0;    // FaxFault of that load
  int32_t rows = 0;     // rows it delivered
  std::string problem;  // empty when every promise held; otherwise what broke
};

// Strip loader (Qo_LoadRawFax, and fltLoad on the same stream stored in the
// other fill order) for one format code. Input layout: StripHeader, then the
// stream.
Outcome RunStripLoad(int32_t format, const uint8_t* data, std::size_t size);

// Tile loader (Qo_LoadTiledFax). Input layout: TileHeader, then the tile
// offsets, then the file.
Outcome RunTiledLoad(const uint8_t* data, std::size_t size);

// Round trip: a bitmap built from the input is saved in each coding and both
// fill orders and loaded back; the rows must be equal. Also checks short
// writes and failed allocations on the save path.
Outcome RunRoundTrip(const uint8_t* data, std::size_t size);

// Differential run against libtiff (built only where libtiff is): see
// libtiff_harness.cpp for the input layout.
Outcome RunLibtiffDiff(const uint8_t* data, std::size_t size);

// Header layouts, little-endian. Shared with the seed generator.
inline constexpr std::size_t kStripHeaderBytes = 10;
// width u16 | rows i32 | flags u8 (FaxLoadInfo flags) | offset u8 (junk bytes
// in front of the data) | control u8 (bits 0-3: the row callback stops at this
// batch, 0 never; bit 4: it stops with 0 rather than 7; bits 5-7: how often the
// stream is repeated, index into kRepeats) | faults u8 (bits 0-3: the n-th
// allocation fails, bits 4-7: the n-th file read fails; 0 for none).
inline constexpr uint32_t kRepeats[8] = {1, 1, 1, 1, 2, 3, 16, 64};
// Repeats make a short input into a stream longer than the decoder's 65000
// byte input buffer; past two buffers' worth they only slow the fuzzer down.
inline constexpr std::size_t kMaxStripFileBytes = 140000;

inline constexpr std::size_t kTileHeaderBytes = 16;
// tile width u16 | tile height u16 | page width u16 | page height u16 |
// format u8 (0: 66, 1: 67, 2: 68, 3: 0) | flags u8 | control u8 (as above,
// without the repeat bits) | faults u8 | offset count u8 (0..32) | data offset
// u8 | reserved u16; then count u16 tile offsets (used cyclically for every
// tile), then the file.

// Pictures of the round trip and the differential target are cut to this
// many pixels (fewer rows; a row keeps its full width): each is coded and
// decoded a dozen times, and small pictures find more per second.
inline constexpr uint32_t kMaxPixels = 1u << 16;

inline constexpr std::size_t kRoundTripHeaderBytes = 8;
// width u16 | height u16 | mode u8 (bits 0-1: picture source 0 raw bytes,
// 1 runs, 2 shifted rows, 3 sparse dots; bit 2: view perspective 2 (rows saved
// bottom-up); bit 3: standard kernel row access on a kernel bitmap instead of
// our own callbacks; bit 4: rows inverted before coding (own callbacks);
// bit 5: a user row callback is given) | stop u8 (the user row callback stops
// at this row, 0 never) | write limit u8 (a save is repeated with the file
// taking only limit/256 of its bytes; 0 for none) | faults u8 (the n-th
// allocation of a save fails; 0 for none); then the picture source bytes.

// Little helpers used by more than one harness.
void AppendU16(std::vector<uint8_t>& out, uint32_t v);
void AppendU32(std::vector<uint8_t>& out, uint32_t v);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_HARNESS_H
