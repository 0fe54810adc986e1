// SPDX-License-Identifier: MIT
// Ghostscript's CCITTFaxDecode filter as the peer for the stream forms a PDF
// names with its decode parameters: K (the coding and, for Group 3 2-D, a K
// of our choosing), EndOfLine false (no EOLs), EncodedByteAlign (rows start
// on a byte boundary, Group 4 included) and EndOfBlock (the page ends at
// RTC or EOFB; Rows is then not given). Our saver writes each form, gs
// decodes it, and the rows must be the page's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encode_support.h"

namespace {

using faxtest::Page;
using faxtest::TempFile;

struct GsParams {
  int k = 0;
  bool end_of_line = false;
  bool byte_align = false;
  bool end_of_block = false;  // when true, Rows is left out
};

// The rows gs decodes from `stream`, packed as the page's rows, or an empty
// page when gs fails.
Page DecodeWithGs(const std::vector<uint8_t>& stream, const Page& page, const GsParams& p) {
  TempFile in(stream);
  TempFile out;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string params = "/K " + std::to_string(p.k) + " /Columns " + std::to_string(page.width) +
                       " /BlackIs1 true /EndOfLine " + flag(p.end_of_line) + " /EncodedByteAlign " +
                       flag(p.byte_align) + " /EndOfBlock " + flag(p.end_of_block);
  if (!p.end_of_block) params += " /Rows " + std::to_string(page.height);
  const std::string ps = "/in (" + in.path() + ") (r) file << " + params +
                         " >> /CCITTFaxDecode filter def /out (" + out.path() +
                         ") (w) file def /buf 65536 string def "
                         "{ in buf readstring exch out exch writestring not { exit } if } loop out closefile quit";
  const std::string cmd = "gs -q -dNOSAFER -dBATCH -dNOPAUSE -dNODISPLAY -c '" + ps + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return Page(0, 0);
  const std::vector<uint8_t> raw = out.Read();
  Page decoded(page.width, page.height);
  const size_t stride = static_cast<size_t>(page.RowBytes());
  // Exactly the rows: with EndOfBlock, gs must have found the page end.
  if (raw.size() != stride * static_cast<size_t>(page.height)) return Page(0, 0);
  for (int32_t y = 0; y < page.height; ++y)
    std::copy(raw.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<size_t>(y)),
              raw.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<size_t>(y + 1)), decoded.Row(y));
  return decoded;
}

int32_t FirstDifferentPixelRow(const Page& a, const Page& b) {
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      if (a.Get(x, y) != b.Get(x, y)) return y;
  return -1;
}

TEST(GhostscriptPeer, EveryStreamFormDecodesToTheOriginalRows) {
  if (std::system("gs --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gs (ghostscript) is not installed";
  faxtest::LedgerCheck check;
  struct Form {
    const char* name;
    int32_t format;
    uint32_t flags;
    GsParams gs;
  };
  const Form forms[] = {
      {"g3-1d no EOL", FAX_G3_1D, FAX_SAVE_NO_EOL, {0, false, false, false}},
      {"g3-1d no EOL, byte-aligned", FAX_G3_1D, FAX_SAVE_NO_EOL | FAX_SAVE_BYTE_ALIGN, {0, false, true, false}},
      {"g3-1d byte-aligned EOLs", FAX_G3_1D, FAX_SAVE_BYTE_ALIGN, {0, true, true, false}},
      {"g3-1d RTC, no Rows", FAX_G3_1D, FAX_SAVE_RTC, {0, true, false, true}},
      {"mh-rle as aligned EOL-less MH", FAX_G3_1D, FAX_SAVE_MH_RLE, {0, false, true, false}},
      // Not here: Group 3 2-D without EOLs. We lead every row with its tag
      // bit, as pdf.js reads it; gs reads no tag without an EOL.
      {"g3-2d k 3, RTC, no Rows", FAX_G3_2D, FAX_SAVE_RTC | FAX_SAVE_K(3), {3, true, false, true}},
      {"g4 byte-aligned", FAX_G4, FAX_SAVE_BYTE_ALIGN, {-1, false, true, false}},
      {"g4 byte-aligned, EOFB, no Rows", FAX_G4, FAX_SAVE_BYTE_ALIGN, {-1, false, true, true}},
  };
  int pages = 0;
  for (const faxtest::PageCase& c : faxtest::PeerCases()) {
    // A handful of pages: gs runs once per page and form.
    const bool wanted = c.page.height > 5 || (c.page.height == 5 && (c.page.width == 9 || c.page.width == 10007));
    if (!wanted) continue;
    ++pages;
    for (const Form& f : forms) {
      const std::string what = c.name + ", " + f.name;
      const faxtest::SaveOutcome saved = faxtest::SavePage(c.page, f.format, false, KERNEL_VIEW_TOP_DOWN, f.flags);
      ASSERT_EQ(saved.result, 1) << what;
      const Page decoded = DecodeWithGs(saved.bytes, c.page, f.gs);
      ASSERT_EQ(decoded.height, c.page.height) << what << ": gs failed or gave too few rows";
      EXPECT_EQ(FirstDifferentPixelRow(c.page, decoded), -1) << what;
    }
  }
  EXPECT_GE(pages, 10);
}

}  // namespace
