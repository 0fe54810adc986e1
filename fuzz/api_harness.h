// SPDX-License-Identifier: MIT
// The plain API's robustness harness: one raw stream decoded through every
// form fax.h offers, with the promises the API makes on every input.
#ifndef FAXCODEC_FUZZ_API_HARNESS_H
#define FAXCODEC_FUZZ_API_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace faxfuzz {

// Input layout: the strip loaders' header (kStripHeaderBytes: width u16 |
// rows i32 | flags u8 | offset u8 | control u8 | faults u8), then the
// stream, so the strip seeds serve here too. Read as: rows % 4097 (0: to the
// end marker); flags FAX_LOAD_LSB_FIRST and FAX_LOAD_BLACK_IS_ZERO, and bit 0
// (the view bit) for resync instead of stop; control bits 0-3 the piece size
// of the read callback (0: 1 to 7 bytes in turn), bits 5-7 the stream's
// repeats (kRepeats, up to kMaxStripFileBytes); faults bits 0-3 the n-th
// block of the caller's allocator fails; bit 4 probes a stream of up to
// 1024 bytes too, its allocator failing at block `faults >> 5` (1 to 7).
//
// Checks: no block of the caller's allocator or of the kernel's ledger
// outlives a call; the allocated image, the caller's bitmap, the read
// callback and the streaming decoder (packed rows and changing elements)
// give the same rows and the same status (memory read in place and the read
// callback's blocks the same rows, damage counts and first damaged row too); bits past the width are 0; a page
// of known height is exactly that high, white below the rows delivered;
// changing elements increase strictly and paint the packed row; an
// allocation failure gives FAXCODEC_E_NO_MEMORY and nothing else, in the
// decodes and in the probe.
std::string RunApiDecode(int32_t coding, const uint8_t* data, std::size_t size);

}  // namespace faxfuzz

#endif  // FAXCODEC_FUZZ_API_HARNESS_H
