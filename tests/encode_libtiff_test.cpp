// libtiff as the peer: every page of the peer table, saved with
// Qo_SaveRawFax in each coding and fill order, is wrapped as the single strip
// of a TIFF whose tags say what the stream is (Compression 3 with the 2-D and
// fill-bits options as written, or 4; the fill order) and must decode in
// libtiff to exactly the original rows. For Group 4 our bytes must also equal
// libtiff's own Group 4 coding of the same rows: T.6 leaves no choice of
// modes, so the only difference allowed is the padding after EOFB (we store
// the last bits as a whole 16-bit unit, libtiff pads to a byte).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "encode_support.h"
#include "support/tiff_peer.h"

namespace {

using faxtest::Page;

// libtiff is told what our stream is: every EOL we write ends on a byte
// boundary (fill bits), and FAX_G3_2D rows carry the 1-D/2-D tag bit.
faxtest::PeerCoding CodingOf(int format, bool lsb) { return {format, format != FAX_G4, lsb}; }

// Wraps `stream` as the one strip of a TIFF and lets libtiff decode it.
// Returns false (with the reason in *error) when libtiff does not decode
// every row.
bool DecodeWithLibtiff(const std::vector<uint8_t>& stream, const Page& page, int format, bool lsb, Page* out,
                       std::string* error) {
  const faxtest::PeerDecoded peer = faxtest::PeerDecode(CodingOf(format, lsb), static_cast<uint32_t>(page.width),
                                                        static_cast<uint32_t>(page.height), stream);
  if (!peer.complete) return *error = "libtiff: " + peer.complaint, false;
  *out = Page(page.width, page.height);
  out->bits = peer.pixels;
  return true;
}

// libtiff's own Group 4 coding of the page, as stored in the strip.
std::vector<uint8_t> LibtiffGroup4(const Page& page, bool lsb) {
  return faxtest::PeerEncode(CodingOf(FAX_G4, lsb), static_cast<uint32_t>(page.width),
                             static_cast<uint32_t>(page.height), page.bits);
}

TEST(LibtiffPeer, EveryCaseDecodesToTheOriginalRowsInEveryCodingAndFillOrder) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (int format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
      for (bool lsb : {false, true}) {
        const std::string what = c.name + ", format " + std::to_string(format) + (lsb ? ", lsb first" : "");
        const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, format, lsb);
        ASSERT_EQ(saved.result, 1) << what;
        Page decoded;
        std::string error;
        ASSERT_TRUE(DecodeWithLibtiff(saved.bytes, c.page, format, lsb, &decoded, &error)) << what << ": " << error;
        EXPECT_EQ(faxtest::FirstDifferentRow(c.page, decoded), -1) << what;
      }
    }
  }
}

TEST(LibtiffPeer, OurGroup4BytesAreLibtiffsUpToThePaddingAfterEofb) {
  faxtest::LedgerCheck check;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    for (bool lsb : {false, true}) {
      const std::string what = c.name + (lsb ? ", lsb first" : "");
      const std::vector<uint8_t> ours = faxtest::SavePage(c.page, FAX_G4, lsb).bytes;
      const std::vector<uint8_t> theirs = LibtiffGroup4(c.page.Clean(), lsb);
      ASSERT_FALSE(theirs.empty()) << what << ": libtiff refused or complained";
      // libtiff ends on a byte, we on a 16-bit unit: at most one more byte,
      // and it is zero.
      ASSERT_GE(ours.size(), theirs.size()) << what;
      ASSERT_LE(ours.size(), theirs.size() + 1) << what;
      EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin())) << what;
      if (ours.size() > theirs.size()) {
        EXPECT_EQ(ours.back(), 0) << what;
      }
    }
  }
}

}  // namespace
