// SPDX-License-Identifier: MIT
// MupdfCodec over the C peer.
#include "bench/bench.h"
#include "bench/mupdf_peer.h"

namespace fax::bench {

// Connects the C peer to the benchmark: SetStream picks the stream and its k, and DecodeOnce
// decodes it into a page-sized buffer.
bool MupdfAvailable() { return faxbench_mupdf_available() != 0; }

MupdfCodec::MupdfCodec(const Page& page) : page_(page) { decoded_.assign(page.RowBytes() * page.height, 0); }

MupdfCodec::~MupdfCodec() = default;

void MupdfCodec::SetStream(Coding coding, const std::vector<uint8_t>& stream) {
  // Only the address is kept, so the caller's vector must outlive the decodes.
  stream_ = &stream;
  k_ = coding == Coding::kG4 ? -1 : coding == Coding::kG32D ? 1 : 0;
}

bool MupdfCodec::DecodeOnce() {
  const long n = faxbench_mupdf_decode(stream_->data(), stream_->size(), k_, static_cast<int>(page_.width),
                                       static_cast<int>(page_.height), decoded_.data(), decoded_.size());
  // A short decode and the peer's -1 both fail here.
  return n == static_cast<long>(decoded_.size());
}

}  // namespace fax::bench
