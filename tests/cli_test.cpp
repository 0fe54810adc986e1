// SPDX-License-Identifier: MIT
// End-to-end tests of the faxcodec command-line tool: the built binary run on
// the bundled sample page and on generated pages, its outputs read back by
// libpng and libtiff, and libtiff as the peer that codes and decodes.
#include <gtest/gtest.h>

#include <png.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace faxtest;

// PeerDecode takes one of these values as the stream's format. The tests also branch on them to
// pick the TIFF tags they expect: kG4 means Compression 4 and the other two Compression 3, and
// kG32D means the 2-D bit is set in T4Options.
constexpr int kG31D = 66, kG32D = 67, kG4 = 68;

// One row of the table that the per-coding loops walk. The name does double duty: it is the
// argument passed to --coding and the extension of a bundled sample, so an entry added here also
// needs a samples/fax-page file with that extension and a format PeerDecode knows.
struct Coding {
  const char* name;
  int format;
};
constexpr Coding kCodings[] = {{"g3-1d", kG31D}, {"g3-2d", kG32D}, {"g4", kG4}};

// The coding is the file extension, so "g3-2d" gives samples/fax-page.g3-2d under the source
// folder named by the build-time macro.
std::string Sample(const std::string& coding) { return std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page." + coding; }

// Plain, case-sensitive substring search. The message checks rest on it, so spaces and punctuation
// in the wanted text count.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample page as libtiff decodes the bundled Group 4 stream.
const Image& SamplePage() {
  // A function-local static runs this lambda on the first call and keeps the result, so the page
  // is decoded once per process however many tests use it. Callers get a const reference and must
  // copy the image before changing it.
  static const Image page = [] {
    std::optional<Image> img = PeerDecode(ReadBytes(Sample("g4")), kG4, 1728, 2292, false);
    // A failed peer decode yields an empty Image instead of dereferencing an empty optional. The
    // first test asserts a width of 1728, which turns that case into a readable failure.
    return img ? *img : Image();
  }();
  return page;
}

// The path comes from the build configuration; an empty string stands for a tool that was not
// found, which is what SKIP_WITHOUT_TIFFCP tests.
std::string Tiffcp() { return FAXCODEC_TIFFCP; }

// This has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a
// helper function it would leave the helper and the test body would carry on.
#define SKIP_WITHOUT_TIFFCP() \
  if (Tiffcp().empty()) GTEST_SKIP() << "tiffcp (libtiff-tools) not found at configure time"

// ---------------------------------------------------------------------------
// The bundled sample page, in every coding, to every output format.

TEST(CliSample, EveryCodingDecodesToThePeersImageInEveryFormat) {
  // Stops here if the shared page could not be decoded, since the comparisons below would
  // otherwise run against an empty image.
  ASSERT_EQ(SamplePage().width, 1728);
  TempDir dir;
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = ReadBytes(Sample(c.name));
    // The peer decodes each coding on its own, so a fault in one bundled stream is reported by the
    // comparison below and is not blamed on the tool.
    const std::optional<Image> peer = PeerDecode(stream, c.format, 1728, 2292, false);
    ASSERT_TRUE(peer);
    EXPECT_EQ(Compare(SamplePage(), *peer), "same") << "the bundled streams hold one page";

    // Everything given, and nothing given (the probe finds it all).
    for (bool told : {true, false}) {
      SCOPED_TRACE(told ? "parameters given" : "parameters probed");
      std::vector<std::string> args = {"decode"};
      // The extra options go in before the input and output are appended, so both rounds share one
      // command line. Without them the tool has to find the coding, fill order and width from the
      // data.
      if (told) args.insert(args.end(), {"--coding", c.name, "--width", "1728"});
      for (const char* ext : {"pbm", "png", "tif"}) {
        // The name does not depend on the told flag, so the second round overwrites the files of
        // the first. The PNG and TIFF facts read after the loop therefore describe the output of
        // the run with probed parameters.
        const std::string out = dir / (std::string(c.name) + "." + ext);
        std::vector<std::string> a = args;
        a.insert(a.end(), {Sample(c.name), "-o", out});
        const RunResult r = RunCli(a);
        EXPECT_EQ(r.code, 0) << r.err;
        // Standard error must be empty in the probed round as well: a reading the probe is sure of
        // comes without a warning.
        EXPECT_EQ(r.err, "");
        // The output's extension picks the reader, with TIFF as the fallthrough, so a further
        // extension in the list above needs its own branch here.
        std::optional<Image> got = std::string(ext) == "pbm"   ? ReadPbm(out)
                                   : std::string(ext) == "png" ? ReadPngImage(out)
                                                               : ReadTiffImage(out);
        ASSERT_TRUE(got) << out;
        EXPECT_EQ(Compare(*peer, *got), "same") << ext;
      }
    }

    // The PNG is 1-bit greyscale with the fax resolution (204 x 196 dpi) in pHYs.
    const std::optional<PngFacts> png = ReadPngFacts(dir / (std::string(c.name) + ".png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->bit_depth, 1);
    EXPECT_EQ(png->colour_type, PNG_COLOR_TYPE_GRAY);
    ASSERT_TRUE(png->has_phys);
    EXPECT_EQ(png->phys_unit, PNG_RESOLUTION_METER);
    // pHYs holds whole pixels per metre, rounded to nearest: 204 / 0.0254 is 8031.50 and drops to
    // 8031, while 196 / 0.0254 is 7716.54 and rises to 7717. Truncation would fail the second
    // check by one.
    EXPECT_EQ(png->x_ppm, 8031u);  // 204 / 0.0254
    EXPECT_EQ(png->y_ppm, 7717u);  // 196 / 0.0254

    // The TIFF carries the stream unchanged, with the tags that describe it.
    const std::optional<TiffFacts> tif = ReadTiffFacts(dir / (std::string(c.name) + ".tif"));
    ASSERT_TRUE(tif);
    EXPECT_EQ(tif->width, 1728u);
    EXPECT_EQ(tif->height, 2292u);
    // In TIFF, Compression 4 is Group 4 and 3 is Group 3. The 1-D and 2-D forms share the value 3,
    // so T4Options has to tell them apart.
    EXPECT_EQ(tif->compression, c.format == kG4 ? 4 : 3);
    if (c.format != kG4) {
      // Bit 0 of T4Options marks two-dimensional coding. Masking with 1 keeps the EOL alignment
      // bit, whose value is 4, out of this comparison.
      EXPECT_EQ(tif->t4_options & 1u, c.format == kG32D ? 1u : 0u) << "2-D coding bit";
      EXPECT_EQ(tif->t4_options & 4u, 4u) << "our Group 3 EOLs end on byte boundaries";
    }
    // Photometric 0 is min-is-white, the usual fax polarity, where a 0 bit shows as white paper.
    // FillOrder 1 below means the most significant bit comes first.
    EXPECT_EQ(tif->photometric, 0);
    EXPECT_EQ(tif->fill_order, 1);
    EXPECT_EQ(tif->x_res, 204.0f);
    EXPECT_EQ(tif->y_res, 196.0f);
    // ResolutionUnit 2 is the inch, so the two resolutions are stored as dpi and need no
    // conversion to metres as in the PNG.
    EXPECT_EQ(tif->res_unit, 2);
  }
}

// The comparison is byte for byte, not image for image. A change in the default stream form, such
// as EOL alignment, the closing EOLs or the mix of 1-D and 2-D rows, fails here even if the new
// stream still decodes to the same page.
TEST(CliSample, EncodingTheDecodedPageGivesTheBundledStreamsBack) {
  TempDir dir;
  // A lossless 1-bit PNG is the middle step, so this one Group 4 decode supplies the input for all
  // three encodings.
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.png"}).code, 0);
  for (const Coding& c : kCodings) {
    const std::string out = dir / (std::string("again.") + c.name);
    const RunResult r = RunCli({"encode", "--coding", c.name, dir / "page.png", "-o", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(out), ReadBytes(Sample(c.name))) << c.name;
  }
}

TEST(CliSample, ResolutionAndPolarityFlagsReachTheOutputs) {
  TempDir dir;
  // The two resolutions differ from each other and from the 204 x 196 default, so swapped or
  // ignored flags show up in the numbers below.
  const RunResult r = RunCli({"decode", "--coding", "g4", "--width", "1728", "--xres", "200", "--yres", "100",
                              "--black-is-zero", Sample("g4"), "-o", dir / "inv.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<PngFacts> png = ReadPngFacts(dir / "inv.png");
  ASSERT_TRUE(png);
  // 200 / 0.0254 is 7874.02 and 100 / 0.0254 is 3937.01, so both round down.
  EXPECT_EQ(png->x_ppm, 7874u);  // 200 dpi
  EXPECT_EQ(png->y_ppm, 3937u);  // 100 dpi
  // Black-is-zero shows the code's black runs white.
  const std::optional<Image> shown = ReadPngImage(dir / "inv.png");
  ASSERT_TRUE(shown);
  // This is a copy, because the shared page must stay as it is for the other tests in the process.
  Image inverted = SamplePage();
  for (int32_t y = 0; y < inverted.height; ++y)
    for (int32_t x = 0; x < inverted.width; ++x) inverted.Set(x, y, !inverted.Get(x, y));
  EXPECT_EQ(Compare(inverted, *shown), "same");
  // The TIFF records it as min-is-black and libtiff shows the same page.
  ASSERT_EQ(RunCli({"decode", "--coding", "g4", "--width", "1728", "--black-is-zero", Sample("g4"), "-o",
                    dir / "inv.tif"})
                .code,
            0);
  const std::optional<TiffFacts> tif = ReadTiffFacts(dir / "inv.tif");
  ASSERT_TRUE(tif);
  // Photometric 1 is min-is-black. Reading the TIFF back through libtiff must then give the same
  // inverted picture as the PNG did.
  EXPECT_EQ(tif->photometric, 1);
  const std::optional<Image> peer_shown = ReadTiffImage(dir / "inv.tif");
  ASSERT_TRUE(peer_shown);
  EXPECT_EQ(Compare(inverted, *peer_shown), "same");
}

TEST(CliSample, DataAtAnOffsetAndHeightsShorterOrTallerThanTheStream) {
  TempDir dir;
  // 333 is odd, so the fax data starts on no 2-byte or 4-byte boundary and an offset that was
  // rounded to one would miss it.
  std::vector<uint8_t> bytes(333, 0xA5);  // a container header in front
  const std::vector<uint8_t> stream = ReadBytes(Sample("g3-2d"));
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  WriteBytes(dir / "wrapped.bin", bytes);
  RunResult r = RunCli({"decode", "--coding", "g3-2d", "--width", "1728", "--offset", "333", dir / "wrapped.bin", "-o",
                        dir / "a.pbm"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::optional<Image> got = ReadPbm(dir / "a.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(SamplePage(), *got), "same");

  // --height shorter than the stream: just those rows.
  r = RunCli({"decode", "--coding", "g4", "--width", "1728", "--height", "500", Sample("g4"), "-o", dir / "b.pbm"});
  // Asking for fewer rows than the stream holds is a normal request, so the exit code is 0
  // although coded data is left unread.
  EXPECT_EQ(r.code, 0) << r.err;
  got = ReadPbm(dir / "b.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(SamplePage().Rows(0, 500), *got), "same");

  // --height taller than the stream: the page ends early, the rest is white.
  r = RunCli({"decode", "--coding", "g4", "--width", "1728", "--height", "3000", Sample("g4"), "-o", dir / "c.png"});
  // Exit code 3 means a result was written but it is incomplete. That is why the image is still
  // read and compared below.
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(Contains(r.err, "2292 of 3000 rows decoded")) << r.err;
  got = ReadPngImage(dir / "c.png");
  ASSERT_TRUE(got);
  // A new Image starts out white. Copying the sample's bits to its front works because both images
  // are 1728 wide and so have rows of equal size, stored from the top down: rows 0 to 2291 get the
  // page and the last 708 stay white.
  Image expected(1728, 3000);
  std::copy(SamplePage().bits.begin(), SamplePage().bits.end(), expected.bits.begin());
  EXPECT_EQ(Compare(expected, *got), "same");
}

// ---------------------------------------------------------------------------
// Encoding.

TEST(CliEncode, EveryCodingAndFillOrderDecodesWithThePeer) {
  TempDir dir;
  // 1001 is 125 * 8 + 1, so in packed form each row ends in a byte that holds a single pixel. That
  // exercises the handling of the unused bits at a row's end.
  const Image image = Synthetic(1001, 300, 7);  // a width that is no multiple of 8
  WritePbm(dir / "in.pbm", image);
  for (const Coding& c : kCodings)
    for (bool lsb : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lsb ? " lsb" : " msb"));
      // The output path sits at index 5 of this list and is replaced by position further down.
      // Options that vary, such as --lsb, are therefore appended at the end, where they do not
      // shift it.
      std::vector<std::string> args = {"encode", "--coding", c.name, dir / "in.pbm", "-o", dir / "out.raw"};
      if (lsb) args.push_back("--lsb");
      RunResult r = RunCli(args);
      ASSERT_EQ(r.code, 0) << r.err;
      // A raw stream carries no mark of its bit order, so the peer has to be told lsb, as our own
      // decoder is below.
      const std::optional<Image> peer = PeerDecode(ReadBytes(dir / "out.raw"), c.format, 1001, 300, lsb);
      ASSERT_TRUE(peer);
      EXPECT_EQ(Compare(image, *peer), "same");

      // Our decoder, told only the fill order, reads it back too.
      std::vector<std::string> back = {"decode", "--coding", c.name, "--width", "1001", dir / "out.raw", "-o",
                                       dir / "back.pbm"};
      if (lsb) back.push_back("--lsb");
      r = RunCli(back);
      EXPECT_EQ(r.code, 0) << r.err;
      const std::optional<Image> ours = ReadPbm(dir / "back.pbm");
      ASSERT_TRUE(ours);
      EXPECT_EQ(Compare(image, *ours), "same");

      // A TIFF output holds the same stream and says how it is coded.
      args[5] = dir / "out.tif";
      r = RunCli(args);
      ASSERT_EQ(r.code, 0) << r.err;
      const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "out.tif");
      ASSERT_TRUE(facts);
      // FillOrder 2 is least significant bit first. Unlike the raw stream, the TIFF records this,
      // so ReadTiffImage needs no hint.
      EXPECT_EQ(facts->fill_order, lsb ? 2 : 1);
      EXPECT_EQ(facts->compression, c.format == kG4 ? 4 : 3);
      const std::optional<Image> from_tiff = ReadTiffImage(dir / "out.tif");
      ASSERT_TRUE(from_tiff);
      EXPECT_EQ(Compare(image, *from_tiff), "same");
    }
}

// A raw output named for its coding needs no --coding: the same bytes as
// with it; an extension that names none still asks for it.
TEST(CliEncode, TheOutputsNameGivesTheCoding) {
  TempDir dir;
  WritePbm(dir / "in.pbm", Synthetic(640, 90, 12));
  const struct {
    const char* ext;
    const char* coding;
  } cases[] = {{"g4", "g4"}, {"MMR", "g4"}, {"g3", "g3-1d"}, {"mh", "g3-1d"}, {"mr", "g3-2d"}, {"g3-2d", "g3-2d"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    ASSERT_EQ(RunCli({"encode", "--coding", c.coding, dir / "in.pbm", "-o", dir / "told.raw"}).code, 0);
    const RunResult r = RunCli({"encode", dir / "in.pbm", "-o", dir / (std::string("named.") + c.ext)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / (std::string("named.") + c.ext)), ReadBytes(dir / "told.raw"));
  }
  EXPECT_EQ(RunCli({"encode", dir / "in.pbm", "-o", dir / "x.bin"}).code, 1);
}

// The test has two halves: bilevel pages in several containers must come back exactly as they
// were, then small grey and colour images must be split into black and white at the expected
// level.
TEST(CliEncode, ReadsEveryInputFormatAndThresholdsColourAtHalfLuminance) {
  TempDir dir;
  const Image page = Synthetic(203, 61, 3);
  // The lambdas in the table capture nothing, so they convert to this plain function pointer.
  // Those that wrap WritePbm return true by hand to fit the same signature as the PNG and TIFF
  // writers.
  struct Case {
    const char* name;
    bool (*write)(const std::string&, const Image&);
  };
  const Case cases[] = {
      {"p4.pbm", [](const std::string& p, const Image& i) { WritePbm(p, i); return true; }},
      {"p1.pbm", [](const std::string& p, const Image& i) { WritePbm(p, i, true); return true; }},
      {"grey1.png", [](const std::string& p, const Image& i) { return WritePngBilevel(p, i, false); }},
      {"palette.png", [](const std::string& p, const Image& i) { return WritePngBilevel(p, i, true); }},
      {"white.tif", [](const std::string& p, const Image& i) { return WriteTiffUncompressed(p, i, false); }},
      {"black.tif", [](const std::string& p, const Image& i) { return WriteTiffUncompressed(p, i, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed write stops the test here, so a missing or partial input is not mistaken for an
    // encoder error.
    ASSERT_TRUE(c.write(dir / c.name, page));
    // Thresholded, not dithered: colour pictures are dithered by default.
    const RunResult r = RunCli({"encode", "--coding", "g4", "--dither", "none", dir / c.name, "-o", dir / "out.g4"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<Image> peer = PeerDecode(ReadBytes(dir / "out.g4"), kG4, page.width, page.height, false);
    ASSERT_TRUE(peer);
    EXPECT_EQ(Compare(page, *peer), "same");
  }

  // Grey, 16-bit grey, colour and alpha: each column one pixel value, black
  // exactly where the luminance over white is below half.
  struct Pixel {
    uint8_t r, g, b, a;
    bool black;
  };
  // Alpha blends over white before the threshold at 128. Black at alpha 128 becomes 255 - 128 =
  // 127 and stays black, while at alpha 127 it becomes 128 and turns white. The colours follow the
  // luma weights: red is 0.299 * 255, about 76, so it is black, and green is 0.587 * 255, about
  // 150, so it is white.
  const Pixel pixels[] = {
      {0, 0, 0, 255, true},       {127, 127, 127, 255, true}, {128, 128, 128, 255, false},
      {255, 255, 255, 255, false}, {255, 0, 0, 255, true},    // red: luma 76
      {0, 255, 0, 255, false},    // green: luma 150
      {0, 0, 255, 255, true},     // blue: luma 29
      {0, 0, 0, 0, false},        // transparent black is white paper
      {0, 0, 0, 128, true},       {0, 0, 0, 127, false},
  };
  // The width is the number of table entries, 10 here, so adding a pixel widens the image by
  // itself.
  const uint32_t w = sizeof pixels / sizeof pixels[0], h = 3;
  Image expected(static_cast<int32_t>(w), static_cast<int32_t>(h));
  std::vector<uint8_t> rgba, grey, grey16;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The pixel is chosen by x alone, so the three rows are alike and each column tests one
      // value.
      const Pixel& p = pixels[x];
      // The bytes must go in as red, green, blue, alpha to match the PNG_FORMAT_RGBA given to the
      // writer.
      rgba.insert(rgba.end(), {p.r, p.g, p.b, p.a});
      expected.Set(static_cast<int32_t>(x), static_cast<int32_t>(y), p.black);
    }
  ASSERT_TRUE(WritePngPixels(dir / "rgba.png", w, h, PNG_FORMAT_RGBA, rgba));
  // Greys 0, 127, 128, 255 in 8 and 16 bits (16-bit samples as stored: 127 * 257, ...).
  const uint8_t greys[] = {0, 127, 128, 255};
  Image grey_expected(4, 1);
  for (int i = 0; i < 4; ++i) {
    grey.push_back(greys[i]);
    // Pushing the same byte twice makes a 16-bit sample that reads the same in either byte order:
    // 127 gives 0x7F7F, which is 32639 or 127 * 257.
    grey16.insert(grey16.end(), {greys[i], greys[i]});
    grey_expected.Set(i, 0, greys[i] < 128);
  }
  ASSERT_TRUE(WritePngPixels(dir / "grey8.png", 4, 1, PNG_FORMAT_GRAY, grey));
  // PNG_FORMAT_LINEAR_Y marks the samples as linear light, unlike the 8-bit greys, so the two
  // middle values need not fall on the same side of the threshold. For that reason this file stays
  // out of the exact comparison below.
  ASSERT_TRUE(WritePngPixels(dir / "grey16.png", 4, 1, PNG_FORMAT_LINEAR_Y, grey16));
  // Building the pairs with std::pair turns both names into const char*. The literals have
  // different lengths, so as arrays they would give two different types and could not share one
  // list.
  for (const auto& [name, want] : {std::pair{"rgba.png", expected}, std::pair{"grey8.png", grey_expected}}) {
    SCOPED_TRACE(name);
    const RunResult r = RunCli({"encode", "--coding", "g3-1d", "--dither", "none", dir / name, "-o", dir / "t.g3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<Image> peer = PeerDecode(ReadBytes(dir / "t.g3"), kG31D, want.width, want.height, false);
    ASSERT_TRUE(peer);
    EXPECT_EQ(Compare(want, *peer), "same");
  }
  // A 16-bit PNG is read: its darkest and lightest columns come out black and white.
  const RunResult r = RunCli({"encode", "--coding", "g4", dir / "grey16.png", "-o", dir / "t16.g4"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<Image> peer16 = PeerDecode(ReadBytes(dir / "t16.g4"), kG4, 4, 1, false);
  ASSERT_TRUE(peer16);
  // The encoder ran with its default --dither here, so columns 1 and 2 may come out either way and
  // are left unchecked. Full black and full white have no such freedom.
  EXPECT_TRUE(peer16->Get(0, 0));
  EXPECT_FALSE(peer16->Get(3, 0));
}

// ---------------------------------------------------------------------------
// TIFF input made by libtiff's tiffcp.

TEST(CliTiffInput, StripsTilesFillOrdersAndPolaritiesFromTiffcp) {
  SKIP_WITHOUT_TIFFCP();
  TempDir dir;
  // 1728 x 700 divides unevenly on purpose: 64-row strips leave a last strip of 60 rows, and 512 x
  // 256 tiles reach past the right and bottom edges.
  const Image page = Synthetic(1728, 700, 11);
  ASSERT_TRUE(WriteTiffUncompressed(dir / "white.tif", page, false));
  ASSERT_TRUE(WriteTiffUncompressed(dir / "black.tif", page, true));
  // The options go to tiffcp, the source is one of the two files written above, and info is a text
  // the tool's info command must print for the result.
  struct Case {
    std::vector<std::string> options;
    const char* source;
    const char* info;  // what info says about the page
  };
  // The strip counts follow from 700 rows: 700 / 64 is 10.9, so 11 strips, and 700 / 100 is
  // exactly 7. The cases vary coding, strips or tiles, fill order and polarity, including some of
  // these together.
  const Case cases[] = {
      {{"-c", "g4"}, "white.tif", "g4, 1728 x 700"},
      {{"-c", "g3"}, "white.tif", "g3-1d, 1728 x 700"},
      {{"-c", "g3:2d"}, "white.tif", "g3-2d, 1728 x 700"},
      {{"-c", "g3:2d:fill"}, "white.tif", "fill bits before EOLs"},
      {{"-c", "g4", "-r", "64"}, "white.tif", "11 strips of 64 rows"},
      {{"-c", "g3", "-r", "100"}, "white.tif", "7 strips of 100 rows"},
      {{"-c", "g4", "-t", "-w", "512", "-l", "256"}, "white.tif", "tiles of 512 x 256"},
      {{"-c", "g3:2d", "-t", "-w", "1728", "-l", "128"}, "white.tif", "tiles of 1728 x 128"},
      {{"-c", "g4", "-f", "lsb2msb"}, "white.tif", "fill order lsb first"},
      {{"-c", "g3:2d", "-f", "lsb2msb", "-r", "50"}, "white.tif", "fill order lsb first"},
      {{"-c", "g3", "-f", "lsb2msb", "-t", "-w", "256", "-l", "256"}, "white.tif", "tiles of 256 x 256"},
      {{"-c", "g4"}, "black.tif", "min-is-black"},
      {{"-c", "g3", "-r", "32"}, "black.tif", "min-is-black"},
  };
  for (const Case& c : cases) {
    std::string label = c.source;
    for (const std::string& o : c.options) label += " " + o;
    SCOPED_TRACE(label);
    std::vector<std::string> args = c.options;
    // tiffcp wants its options first, then the source, then the destination. The destination name
    // is reused, so each case overwrites the file of the one before.
    args.insert(args.end(), {dir / c.source, dir / "fax.tif"});
    std::string tiffcp_said;
    ASSERT_TRUE(RunProgram(Tiffcp(), args, &tiffcp_said)) << tiffcp_said;
    const std::optional<Image> peer = ReadTiffImage(dir / "fax.tif");
    ASSERT_TRUE(peer);
    // This checks the test's own input. If libtiff does not read the converted file back as the
    // page, a mismatch further down would say nothing about our decoder.
    ASSERT_EQ(Compare(page, *peer), "same") << "tiffcp made a faithful file";

    const RunResult info = RunCli({"info", dir / "fax.tif"});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, c.info)) << info.out;
    // The info command must decode the strips or tiles, not just read the tags, to be able to
    // report that all 700 rows come out.
    EXPECT_TRUE(Contains(info.out, "decodes: all 700 rows")) << info.out;

    for (const char* ext : {"pbm", "png"}) {
      const RunResult r = RunCli({"decode", dir / "fax.tif", "-o", dir / (std::string("out.") + ext)});
      EXPECT_EQ(r.code, 0) << r.err;
      const std::optional<Image> got =
          std::string(ext) == "pbm" ? ReadPbm(dir / "out.pbm") : ReadPngImage(dir / "out.png");
      ASSERT_TRUE(got);
      EXPECT_EQ(Compare(page, *got), "same") << ext;
    }
    // TIFF to TIFF keeps the coded strips or tiles as they are.
    const RunResult r = RunCli({"decode", dir / "fax.tif", "-o", dir / "copy.tif"});
    EXPECT_EQ(r.code, 0) << r.err;
    // libtiff judges the copy, so the strip or tile layout and the tags written by our side have
    // to agree with the coded data.
    const std::optional<Image> copy = ReadTiffImage(dir / "copy.tif");
    ASSERT_TRUE(copy);
    EXPECT_EQ(Compare(page, *copy), "same");
  }
}

// Strips of a Group 4 TIFF are coded independently, each starting from an imaginary white row.
// Damage in one must therefore leave the rows of the others exact, above and below.
TEST(CliTiffInput, ADamagedStripLosesOnlyItsOwnRows) {
  SKIP_WITHOUT_TIFFCP();
  TempDir dir;
  const Image page = Synthetic(1728, 700, 5);
  ASSERT_TRUE(WriteTiffUncompressed(dir / "white.tif", page));
  ASSERT_TRUE(RunProgram(Tiffcp(), {"-c", "g4", "-r", "64", dir / "white.tif", dir / "fax.tif"}));
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "fax.tif");
  ASSERT_TRUE(facts);
  // 700 rows in strips of 64 make 11 strips. The assert also guards the indexing of strip 3 below.
  ASSERT_EQ(facts->offsets.size(), 11u);
  // Extension codes other than uncompressed mode (0000001 000) in the
  // middle of strip 3 (rows 128 to 191): the strip stops there.
  std::vector<uint8_t> bytes = ReadBytes(dir / "fax.tif");
  // Index 2 is strip 3, since the message counts from 1 and the vector from 0. Half its byte count
  // past its start lands well inside its data, so some of its rows decode before the fault.
  const std::size_t middle = static_cast<std::size_t>(facts->offsets[2] + facts->byte_counts[2] / 2);
  // The bytes are overwritten in place and none are added or removed. The offsets and byte counts
  // in the TIFF tags thus stay right for the other ten strips.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(middle), 6, 0x02);
  WriteBytes(dir / "fax.tif", bytes);

  const RunResult r = RunCli({"decode", dir / "fax.tif", "-o", dir / "out.pbm"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(Contains(r.err, "fax.tif: strip 3 of 11: ")) << r.err;
  EXPECT_TRUE(Contains(r.err, " of 700 rows decoded; the rows lost are white")) << r.err;
  const std::optional<Image> got = ReadPbm(dir / "out.pbm");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->height, 700);
  EXPECT_EQ(Compare(page.Rows(0, 128), got->Rows(0, 128)), "same") << "the strips before";
  // Strip 4 starts at row 3 * 64 = 192, and 192 + 508 = 700 covers the rest of the page.
  EXPECT_EQ(Compare(page.Rows(192, 508), got->Rows(192, 508)), "same") << "the strips after";
  // Shows that the damage really took effect; without this a fault that the decoder happened to
  // absorb would leave the test proving nothing.
  EXPECT_NE(Compare(page.Rows(128, 64), got->Rows(128, 64)), "same");
  // Rows 184 to 191 are the last eight of strip 3, far enough after the fault to be lost.
  // Image(1728, 8) is a white block of the same size to compare with.
  EXPECT_EQ(Compare(Image(1728, 8), got->Rows(184, 8)), "same") << "the strip's lost rows are white";
}

TEST(CliTiffInput, MultiPageFilesGiveOnePageOrEveryPage) {
  SKIP_WITHOUT_TIFFCP();
  TempDir dir;
  // The page sizes differ, the middle one in width as well as height, so taking the wrong page
  // fails on size before any pixel is compared.
  const Image pages[] = {Synthetic(800, 120, 1), Synthetic(640, 90, 2), Synthetic(800, 50, 3)};
  std::vector<std::string> args = {"-c", "g4"};
  for (int i = 0; i < 3; ++i) {
    const std::string name = dir / ("p" + std::to_string(i) + ".tif");
    ASSERT_TRUE(WriteTiffUncompressed(name, pages[i]));
    args.push_back(name);
  }
  args.push_back(dir / "multi.tif");
  // Given several sources, tiffcp appends them in order into the last name, making one TIFF with
  // three pages.
  ASSERT_TRUE(RunProgram(Tiffcp(), args));

  // Pages are counted from 1 on the command line, so --page 2 is pages[1] here.
  RunResult r = RunCli({"decode", "--page", "2", dir / "multi.tif", "-o", dir / "second.pbm"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::optional<Image> got = ReadPbm(dir / "second.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(pages[1], *got), "same");

  // The %02d in the output name is filled with the page number, starting at 1 and padded to two
  // digits: page-01.png to page-03.png.
  r = RunCli({"decode", dir / "multi.tif", "-o", dir / "page-%02d.png"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    got = ReadPngImage(dir / ("page-0" + std::to_string(i + 1) + ".png"));
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(Compare(pages[i], *got), "same") << i;
  }

  r = RunCli({"decode", "--page", "4", dir / "multi.tif", "-o", dir / "none.png"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, "has no page 4 (it has 3)")) << r.err;
  // The page number is refused without leaving an output file behind, not even an empty one.
  EXPECT_FALSE(Exists(dir / "none.png"));

  r = RunCli({"info", dir / "multi.tif"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "TIFF, 3 pages")) << r.out;
  EXPECT_TRUE(Contains(r.out, "page 2: g4, 640 x 90")) << r.out;
}

// ---------------------------------------------------------------------------
// The probe: coding, fill order and width found with the parameters withheld.

TEST(CliProbe, FindsCodingFillOrderAndWidthOfRawStreams) {
  TempDir dir;
  // One raw stream for the probe. The width and coding say how it is encoded and what info must
  // then report, without either being passed to the tool for reading.
  struct Case {
    int32_t width;
    const char* coding;
    bool lsb;
  };
  std::vector<Case> cases;
  // Four widths times three codings give 12 cases. Least significant bit first is used at 2048, so
  // each coding meets both fill orders.
  for (int32_t width : {1728, 2048, 2432, 3456})
    for (const Coding& c : kCodings) cases.push_back({width, c.name, width == 2048});
  // Group 3 rows end in EOLs, which tell any width; a Group 4 width that is
  // no standard one is found from the rows' changes (these pages reach their
  // right edge, so no narrower or wider width decodes them).
  cases.push_back({1000, "g3-1d", false});
  cases.push_back({333, "g3-2d", true});
  cases.push_back({1000, "g4", false});
  cases.push_back({153, "g4", true});
  for (const Case& c : cases) {
    const std::string label = std::string(c.coding) + " " + std::to_string(c.width) + (c.lsb ? " lsb" : " msb");
    SCOPED_TRACE(label);
    Image page = Synthetic(c.width, 150, static_cast<uint32_t>(c.width));
    // Puts a black mark one pixel wide and three rows high in the last column at rows 40, 90 and
    // 140. These give the rows a colour change at the true right edge, which is what pins down a
    // Group 4 width.
    for (int32_t y = 40; y < 150; y += 50) page.Fill(c.width - 1, y, 1, 3, true);
    WritePbm(dir / "in.pbm", page);
    std::vector<std::string> enc = {"encode", "--coding", c.coding, dir / "in.pbm", "-o", dir / "s.raw"};
    if (c.lsb) enc.push_back("--lsb");
    ASSERT_EQ(RunCli(enc).code, 0);

    // Neither the coding, the width nor the fill order is given here or in the decode below; the
    // probe has to supply all three.
    const RunResult info = RunCli({"info", dir / "s.raw"});
    EXPECT_EQ(info.code, 0) << info.out << info.err;
    EXPECT_TRUE(Contains(info.out, std::string("coding:      ") + c.coding)) << info.out;
    EXPECT_TRUE(Contains(info.out, c.lsb ? "least significant bit first" : "most significant bit first")) << info.out;
    // The text must match the column layout of info's output. The trailing " (" ends the number,
    // so a report of 10000 could not pass for 1000.
    EXPECT_TRUE(Contains(info.out, "width:       " + std::to_string(c.width) + " (")) << info.out;
    EXPECT_TRUE(Contains(info.out, "rows:        150 (the data ends cleanly")) << info.out;

    const RunResult r = RunCli({"decode", dir / "s.raw", "-o", dir / "out.pbm"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::optional<Image> got = ReadPbm(dir / "out.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(page, *got), "same");
  }
}

// Off-standard widths, found over the whole stream: a 2550-wide letter page
// whose first 280 rows are a narrow letterhead (its first rows decode and
// code back at 1728 too), and a 1001-wide page. Cut short, the stream is
// still read at its own width, up to the cut, and every message gives the
// rows written; with bytes of zeros inside it, no width reads it through
// and the tool says the guess is likely wrong.
TEST(CliProbe, OffStandardWidthsAreConfirmedOverTheWholeStream) {
  TempDir dir;
  for (const auto& [width, narrow_rows] : {std::pair{2550, 280}, std::pair{1001, 0}}) {
    SCOPED_TRACE(width);
    Image page(width, 600);
    if (narrow_rows > 0) {
      const Image head = Synthetic(width / 2, narrow_rows, 17);
      for (int32_t y = 0; y < narrow_rows; ++y)
        for (int32_t x = 0; x < head.width; ++x) page.Set(x, y, head.Get(x, y));
    }
    const Image body = Synthetic(width, 600 - narrow_rows, 18);
    for (int32_t y = 0; y < body.height; ++y) {
      for (int32_t x = 0; x < width; ++x) page.Set(x, narrow_rows + y, body.Get(x, y));
      if (y % 30 < 12) page.Fill(width - 9, narrow_rows + y, 9, 1, true);
    }
    WritePbm(dir / "letter.pbm", page);
    ASSERT_EQ(RunCli({"encode", "--coding", "g4", dir / "letter.pbm", "-o", dir / "letter.g4"}).code, 0);
    RunResult r = RunCli({"info", dir / "letter.g4"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "width:       " + std::to_string(width) + " (")) << r.out;
    EXPECT_TRUE(Contains(r.out, "they code back to the stream's own bits")) << r.out;
    EXPECT_TRUE(Contains(r.out, "rows:        600 (the data ends cleanly")) << r.out;
    r = RunCli({"decode", dir / "letter.g4", "-o", dir / "letter-out.pbm"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a confirmed reading needs no warning";
    const std::optional<Image> got = ReadPbm(dir / "letter-out.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(page, *got), "same");

    std::vector<uint8_t> cut = ReadBytes(dir / "letter.g4");
    cut.resize(cut.size() * 3 / 5);
    WriteBytes(dir / "cut.g4", cut);
    r = RunCli({"info", dir / "cut.g4"});
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_TRUE(Contains(r.out, "width:       " + std::to_string(width) + " (")) << r.out;
    EXPECT_TRUE(Contains(r.out, "up to where the data is cut")) << r.out;
    r = RunCli({"decode", dir / "cut.g4", "-o", dir / "cut.pbm"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_FALSE(Contains(r.err, "width guess")) << r.err;
    const std::optional<Image> cut_image = ReadPbm(dir / "cut.pbm");
    ASSERT_TRUE(cut_image);
    EXPECT_EQ(cut_image->width, width);
    EXPECT_TRUE(Contains(r.err, "the data ends inside row " + std::to_string(cut_image->height + 1) + ": " +
                                    std::to_string(cut_image->height) + " rows decoded"))
        << r.err;

    std::vector<uint8_t> holed = ReadBytes(dir / "letter.g4");
    std::fill(holed.begin() + static_cast<std::ptrdiff_t>(holed.size() * 3 / 5),
              holed.begin() + static_cast<std::ptrdiff_t>(holed.size() * 3 / 5 + 64), uint8_t{0});
    WriteBytes(dir / "holed.g4", holed);
    r = RunCli({"info", dir / "holed.g4"});
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_TRUE(Contains(r.out, "the width guess is likely wrong")) << r.out;
    r = RunCli({"decode", dir / "holed.g4", "-o", dir / "holed.pbm"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "the width guess is likely wrong, so give --width")) << r.err;
  }
}

// The sample page cut anywhere from a tenth to nine tenths: probed at 1728,
// and the image written holds the rows the message names.
TEST(CliProbe, TheCutSampleIsReadAt1728WhereverItIsCut) {
  TempDir dir;
  const std::vector<uint8_t> whole = ReadBytes(Sample("g4"));
  for (int tenth = 1; tenth <= 9; ++tenth) {
    SCOPED_TRACE(tenth);
    WriteBytes(dir / "torn.g4", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * tenth / 10)));
    const RunResult r = RunCli({"decode", dir / "torn.g4", "-o", dir / "torn.pbm"});
    EXPECT_EQ(r.code, 3) << r.err;
    const std::optional<Image> got = ReadPbm(dir / "torn.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 1728);
    EXPECT_TRUE(Contains(r.err, std::to_string(got->height) + " rows decoded")) << r.err;
    EXPECT_FALSE(Contains(r.err, "width guess")) << r.err;
  }
}

// Group 3 rows coded without EOLs: decoded with nothing given (the probe
// finds the layout), and for T.4 1-D also with only --coding and --width,
// exactly, exit 0, the report saying the rows came without EOLs.
TEST(CliProbe, RowsWithoutEolsDecodeWithoutNoEol) {
  TempDir dir;
  const Image page = Synthetic(1728, 120, 31);
  WritePbm(dir / "page.pbm", page);
  for (const char* coding : {"g3-1d", "g3-2d"}) {
    for (const bool aligned : {false, true}) {
      SCOPED_TRACE(std::string(coding) + (aligned ? " aligned" : ""));
      std::vector<std::string> enc = {"encode", "--coding", coding, "--no-eol", dir / "page.pbm", "-o", dir / "x.g3"};
      if (aligned) enc.push_back("--byte-aligned");
      ASSERT_EQ(RunCli(enc).code, 0);
      RunResult r = RunCli({"info", dir / "x.g3"});
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      // Aligned MH rows with no RTC behind them are MH-RLE, bit for bit.
      const bool mh_rle = aligned && std::string(coding) == "g3-1d";
      EXPECT_TRUE(Contains(r.out, mh_rle ? "coding:      mh-rle" : "rows without EOLs")) << r.out;
      EXPECT_EQ(Contains(r.out, "byte-aligned rows"), aligned && !mh_rle) << r.out;
      EXPECT_TRUE(Contains(r.out, "rows:        120 (the data ends cleanly")) << r.out;
      EXPECT_FALSE(Contains(r.out, "also decodes as")) << r.out;
      r = RunCli({"decode", dir / "x.g3", "-o", dir / "probed.pbm"});
      EXPECT_EQ(r.code, 0) << r.err;
      std::optional<Image> got = ReadPbm(dir / "probed.pbm");
      ASSERT_TRUE(got);
      EXPECT_EQ(Compare(page, *got), "same");
      if (std::string(coding) != "g3-1d" || aligned) continue;
      r = RunCli({"decode", "-v", "--coding", coding, "--width", "1728", dir / "x.g3", "-o", dir / "given.pbm"});
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(Contains(r.out, "rows without EOLs")) << r.out;
      got = ReadPbm(dir / "given.pbm");
      ASSERT_TRUE(got);
      EXPECT_EQ(Compare(page, *got), "same");
    }
  }
}

TEST(CliProbe, SaysPlainlyWhenItCannotTell) {
  TempDir dir;
  std::vector<uint8_t> noise(4000);
  uint32_t s = 99;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 16);
  WriteBytes(dir / "noise.bin", noise);
  // Data no coding reads is no fax stream: exit 2, as an input that cannot
  // be read (3 is for streams that are damaged).
  RunResult r = RunCli({"info", dir / "noise.bin"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.out, "cannot tell the coding, fill order or width")) << r.out;
  r = RunCli({"decode", dir / "noise.bin", "-o", dir / "n.png"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, "give --coding and --width")) << r.err;
  EXPECT_FALSE(Exists(dir / "n.png"));
}

// ---------------------------------------------------------------------------
// Errors: each class with its exit code and a message naming the problem.

TEST(CliErrors, EachClassHasItsExitCodeAndMessage) {
  TempDir dir;
  WritePbm(dir / "page.pbm", Synthetic(64, 10, 1));
  WriteBytes(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_TRUE(WriteTiffUncompressed(dir / "plain.tif", Synthetic(64, 10, 1)));
  const std::string g4 = Sample("g4");
  const std::string out = dir / "out.png";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{}, 1, "Usage: faxcodec COMMAND"},
      {{"frobnicate"}, 1, "unknown command 'frobnicate'"},
      {{"decode", "--bogus", g4, "-o", out}, 1, "unknown option --bogus"},
      {{"decode", "--coding", "g5", g4, "-o", out}, 1, "--coding must be g3-1d, g3-2d, g4, mh-rle or mh-rlew (not 'g5')"},
      {{"decode", "--coding", "g4", "--width", "0", g4, "-o", out}, 1, "width must be 1 to 32764"},
      {{"decode", "--coding", "g4", "--width", "40000", g4, "-o", out}, 1, "width must be 1 to 32764"},
      {{"decode", "--height", "-5", g4, "-o", out}, 1, "--height must be"},
      {{"decode", "--width", "1728", g4}, 1, "-o OUTPUT is required"},
      {{"decode", "-o", out}, 1, "no input file"},
      {{"decode", g4, "-o", dir / "out.bmp"}, 1, "cannot tell the format of"},
      {{"decode", "--jobs", "0", g4, "-o", out}, 1, "--jobs must be"},
      {{"encode", g4, "-o", dir / "x.bin"}, 1, "--coding g3-1d|g3-2d|g4 is required"},
      {{"info"}, 1, "no input file"},
      {{"decode", dir / "missing.g4", "-o", out}, 2, "missing.g4: cannot open"},
      {{"decode", g4, "-o", dir / "no/such/folder/out.png"}, 2, "cannot create"},
      {{"decode", dir / "plain.tif", "-o", out}, 2, "not a CCITT TIFF"},
      {{"decode", dir / "page.pbm", "-o", out}, 2, "is a PBM image, not a CCITT stream"},
      {{"decode", "--coding", "g4", "--width", "1728", "--height", "2292", "--max-pixels", "1000000", g4, "-o", out},
       2, "exceeds --max-pixels 1000000"},
      {{"decode", "--coding", "g4", "--width", "1728", "--max-pixels", "100000", g4, "-o", out}, 2,
       "exceed --max-pixels"},
      {{"encode", "--coding", "g4", dir / "notes.txt", "-o", dir / "x.g4"}, 2, "not a PBM, PGM, PPM, PNG, JPEG or TIFF image"},
      {{"encode", "--coding", "g4", "--max-pixels", "100", dir / "page.pbm", "-o", dir / "x.g4"}, 2,
       "exceeds --max-pixels"},
      {{"info", dir / "missing.g4"}, 2, "cannot open"},
      {{"info", dir / "plain.tif"}, 2, "not a CCITT TIFF"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(Exists(out)) << "nothing is written on failure";
    // One message, on one line (the usage errors add a pointer to the help).
    if (c.code != 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

TEST(CliErrors, DamagedStreamsKeepTheRowsBeforeTheFaultAndExitWith3) {
  TempDir dir;
  // Both damaged files come from the bundled Group 4 page, so SamplePage() is the reference for
  // the rows that survive.
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  // Cut in the middle, and a stray bit pattern that is no code.
  const std::vector<uint8_t> cut(g4.begin(), g4.begin() + static_cast<std::ptrdiff_t>(g4.size() / 2));
  std::vector<uint8_t> garbled = g4;
  // Eight zero bytes make 64 zero bits in a row, a longer run of zeros than any Group 4 code
  // contains, so the decoder has to stop there at the latest. The length of the stream stays the
  // same.
  for (std::size_t i = g4.size() / 3; i < g4.size() / 3 + 8; ++i) garbled[i] = 0;
  WriteBytes(dir / "cut.g4", cut);
  WriteBytes(dir / "garbled.g4", garbled);

  for (const char* name : {"cut.g4", "garbled.g4"}) {
    SCOPED_TRACE(name);
    // With the height known: rows before the fault, then white.
    RunResult r =
        RunCli({"decode", "--coding", "g4", "--width", "1728", "--height", "2292", dir / name, "-o", dir / "k.pbm"});
    EXPECT_EQ(r.code, 3);
    // The row count is cut out of the message. In "x: 1146 of 2292 rows", this finds the space
    // before "of" at index 7, rfind from index 6 finds the space at 2, and the four characters
    // from index 3 are "1146".
    const std::size_t of = r.err.find(" of 2292 rows decoded; the rest is white");
    // An assert and not an expect, because substr and stoi below need a position that was found.
    ASSERT_NE(of, std::string::npos) << r.err;
    const std::size_t start = r.err.rfind(' ', of - 1) + 1;
    const int rows = std::stoi(r.err.substr(start, of - start));
    // More than 100 rows must have survived, which also keeps rows - 8 positive in the comparison
    // below.
    EXPECT_GT(rows, 100);
    EXPECT_LT(rows, 2292);
    EXPECT_TRUE(Contains(r.err, std::string(name) == "cut.g4" ? "the data ends inside row " : "coding error"))
        << r.err;
    std::optional<Image> got = ReadPbm(dir / "k.pbm");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->height, 2292);
    // The rows before the damaged one are right (a garbled code may pass as
    // a few wrong rows before the decoder notices, so only a margin is held
    // to the original), and everything after the fault is white.
    EXPECT_EQ(Compare(SamplePage().Rows(0, rows - 8), got->Rows(0, rows - 8)), "same");
    // Starts at the reported count itself, with no margin: the number in the message must match
    // where the white begins.
    EXPECT_EQ(Compare(Image(1728, 2292 - rows), got->Rows(rows, 2292 - rows)), "same");

    // Without a height: the image has the rows found.
    r = RunCli({"decode", "--coding", "g4", "--width", "1728", dir / name, "-o", dir / "u.pbm"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(Contains(r.err, std::to_string(rows) + " rows decoded")) << r.err;
    got = ReadPbm(dir / "u.pbm");
    ASSERT_TRUE(got);
    // The count must be the same as with the height given. Here the image ends after the rows
    // found and is not padded to 2292.
    EXPECT_EQ(got->height, rows);
  }
}

TEST(CliErrors, AFailedWriteLeavesNothingUnderTheOutputsName) {
  TempDir dir;
  WriteBytes(dir / "keep.png", {'o', 'l', 'd'});
  WriteBytes(dir / "keep.pdf", {'o', 'l', 'd'});
  WritePbm(dir / "page.pbm", SamplePage());
  RunOptions small;
  small.file_size_limit = 8192;
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"decode", Sample("g4"), "-o", dir / "keep.png"}, "keep.png"},
      {{"decode", Sample("g3-1d"), "-o", dir / "new.pbm"}, "new.pbm"},
      {{"decode", Sample("g3-2d"), "-o", dir / "new.tif"}, "new.tif"},
      {{"encode", "--coding", "g3-1d", dir / "page.pbm", "-o", dir / "new.g3"}, "new.g3"},
      {{"encode", "--coding", "g4", "--lsb", dir / "page.pbm", "-o", dir / "new.tif"}, "new.tif"},
      // The PDF writer's file is flushed and closed before the rename.
      {{"decode", Sample("g4"), "-o", dir / "keep.pdf"}, "keep.pdf"},
      {{"encode", "--coding", "g3-2d", dir / "page.pbm", "-o", dir / "keep.pdf"}, "keep.pdf"},
      {{"convert", "--coding", "g4", Sample("g3-1d"), "-o", dir / "new.pdf"}, "new.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = RunCli(c.args, small);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, c.output)) << r.err;
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"keep.pdf", "keep.png", "page.pbm"}))
        << "no temporary left";
    EXPECT_EQ(ReadBytes(dir / "keep.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ReadBytes(dir / "keep.pdf"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

// ---------------------------------------------------------------------------
// Many files at once.

TEST(CliBatch, ADamagedFileAmongGoodOnesDoesNotStopTheOthers) {
  TempDir dir;
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  std::vector<std::string> inputs;
  for (const char* name : {"a.g4", "b.g4", "c.g4", "d.g4"}) {
    WriteBytes(dir / name, g4);
    inputs.push_back(dir / name);
  }
  // The first 5000 bytes of a good stream, so the file starts out valid and breaks off inside a
  // row.
  WriteBytes(dir / "bad.g4", std::vector<uint8_t>(g4.begin(), g4.begin() + 5000));
  inputs.push_back(dir / "bad.g4");

  // One worker and four must give the same summary and files. Each run has its own output folder,
  // so the second cannot pass on the files of the first.
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string out = dir / (std::string("out") + jobs);
    // The slash at the end marks the output as a folder, which does not exist yet and is created
    // by the run. No --format is given, so the pages come out as PNG.
    std::vector<std::string> args = {"decode", "--coding", "g4", "--width", "1728", "--jobs", jobs, "-o", out + "/"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.code, 3);
    // The summary on standard output is compared whole, and the damaged file counts apart from
    // failed ones because it still yields an image, bad.png in the listing below.
    EXPECT_EQ(r.out, "decoded 5 files: 4 ok, 1 damaged, 0 failed\n");
    EXPECT_TRUE(Contains(r.err, "bad.g4: the data ends inside row ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "quiet when not on a terminal: " << r.err;
    EXPECT_EQ(ListFolder(out), (std::vector<std::string>{"a.png", "b.png", "bad.png", "c.png", "d.png"}));
    for (const char* name : {"a.png", "d.png"}) {
      const std::optional<Image> got = ReadPngImage(out + "/" + name);
      ASSERT_TRUE(got);
      EXPECT_EQ(Compare(SamplePage(), *got), "same") << name;
    }
  }

  // From a list, with a missing file: it fails, the others go on.
  WriteBytes(dir / "list.txt", {});
  {
    // The division operator binds tighter than the plus, so each path is joined to the folder
    // first and then added to the text. The comment line and the blank line are not inputs, which
    // leaves three files in the summary.
    std::string list = "# inputs\n" + dir / "a.g4" + "\n\n" + dir / "gone.g4" + "\n" + dir / "b.g4" + "\n";
    WriteBytes(dir / "list.txt", std::vector<uint8_t>(list.begin(), list.end()));
  }
  RunResult r = RunCli({"decode", "--format", "pbm", "--from-list", dir / "list.txt", "-o", dir / "listed"});
  // One file failed outright, so the whole run exits with 2, not 3, although the other two were
  // decoded.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "decoded 3 files: 2 ok, 0 damaged, 1 failed\n");
  EXPECT_TRUE(Contains(r.err, "gone.g4: cannot open")) << r.err;
  EXPECT_EQ(ListFolder(dir / "listed"), (std::vector<std::string>{"a.pbm", "b.pbm"}));

  // Encoding many files: outputs named after the inputs.
  r = RunCli({"decode", "--coding", "g4", "--width", "1728", "--format", "pbm", "-o", dir / "pages/", dir / "a.g4",
              dir / "b.g4"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"encode", "--coding", "g3-2d", "-o", dir / "coded/", dir / "pages/a.pbm", dir / "pages/b.pbm"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "encoded 2 files: 2 ok, 0 damaged, 0 failed\n");
  // The inputs' extension is dropped and replaced by one taken from the coding, so a.pbm becomes
  // a.g3.
  EXPECT_EQ(ListFolder(dir / "coded"), (std::vector<std::string>{"a.g3", "b.g3"}));
  // Encoding through the batch route must give the same bytes as the bundled stream, as encoding a
  // single file does.
  EXPECT_EQ(ReadBytes(dir / "coded/a.g3"), ReadBytes(Sample("g3-2d")));

  // Two inputs that would land on one output name are refused up front.
  r = RunCli({"decode", "-o", dir / "clash/", dir / "a.g4", dir / "pages/a.pbm"});
  // Both inputs would become a.png in the clash folder. The second is a PBM, which decode rejects
  // with code 2 when it reads it, so code 1 shows that the names are compared before the files
  // are.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "would both be written to")) << r.err;
}

TEST(CliBatch, ShowsProgressOnATerminal) {
  TempDir dir;
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  std::vector<std::string> args = {"decode", "--coding", "g4", "--width", "1728", "--jobs", "2", "-o", dir / "out/"};
  for (int i = 0; i < 6; ++i) {
    const std::string name = dir / ("p" + std::to_string(i) + ".g4");
    WriteBytes(name, g4);
    args.push_back(name);
  }
  RunOptions tty;
  // Has the tool run as if on a terminal, which turns on the progress bar that the batch test
  // above expects to be absent.
  tty.terminal = true;
  const RunResult r = RunCli(args, tty);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "/6 files")) << r.out;
  EXPECT_TRUE(Contains(r.out, "[")) << r.out;
  // A carriage return without a new line moves back to the start of the line, so each update draws
  // over the last.
  EXPECT_TRUE(Contains(r.out, "\r")) << "the bar redraws in place";
  EXPECT_TRUE(Contains(r.out, "decoded 6 files: 6 ok, 0 damaged, 0 failed")) << r.out;
}

// Without --jobs, as many files go side by side as the CPUs the process may
// run on (its affinity mask, as taskset or a container sets it), not the
// machine's core count; --jobs still overrides it.
TEST(CliBatch, JobsDefaultToTheCpusTheProcessMayRunOn) {
  // The test's own affinity mask, kept for two uses: to pick CPUs the process is allowed to use,
  // and to restore the mask after each run.
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // The allowed CPUs may have any numbers, such as 4 and 7 in a container. Collecting them here
  // lets the runs below choose from real ones and not assume that CPU 0 is among them.
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  ASSERT_FALSE(cpus.empty());

  TempDir dir;
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  std::vector<std::string> inputs;
  for (int i = 0; i < 3; ++i) {
    inputs.push_back(dir / ("p" + std::to_string(i) + ".g4"));
    WriteBytes(inputs.back(), g4);
  }
  // The child inherits the affinity of the thread that starts it.
  int run = 0;
  // Runs the tool with the process pinned to the first cpu_count allowed CPUs and returns its
  // standard error. The count must not exceed cpus.size(), as the vector is indexed without a
  // check.
  const auto run_on = [&](std::size_t cpu_count, std::vector<std::string> extra) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < cpu_count; ++i) CPU_SET(cpus[i], &some);
    // An expect is needed here because the lambda returns a string; a failed ASSERT would try to
    // return nothing and would not compile.
    EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    std::vector<std::string> args = {"decode", "-v", "--coding", "g4", "--width", "1728", "--format", "pbm"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-o");
    // The counter gives each run a folder of its own, out0, out1 and so on.
    args.push_back(dir / ("out" + std::to_string(run++)) + "/");
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = RunCli(args);
    // Put back right after the run and before anything is judged, since the narrowed mask belongs
    // to this thread and would otherwise carry over to later runs and tests.
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.err;
  };
  // With -v the tool reports how many files it takes at once. Three files on one CPU must go one
  // at a time.
  EXPECT_TRUE(Contains(run_on(1, {}), "faxcodec: 3 files, 1 side by side\n"));
  EXPECT_TRUE(Contains(run_on(1, {"--jobs", "3"}), "faxcodec: 3 files, 3 side by side\n"));
  // A process confined to a single CPU cannot be given two, so the case is left out there. Two is
  // fewer than the three files, so it is the CPU count and not the number of files that sets the
  // limit.
  if (cpus.size() >= 2) {
    EXPECT_TRUE(Contains(run_on(2, {}), "faxcodec: 3 files, 2 side by side\n"));
  }
}

// ---------------------------------------------------------------------------
// Help and version.

TEST(CliHelp, EveryCommandHasHelpAndTheToolItsVersion) {
  // Both spellings, the --help option after a command and the help command before it, must lead to
  // the same usage text on standard output with exit code 0.
  for (const char* command : {"decode", "encode", "info"}) {
    SCOPED_TRACE(command);
    RunResult r = RunCli({command, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Contains(r.out, std::string("Usage: faxcodec ") + command)) << r.out;
    r = RunCli({"help", command});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Contains(r.out, std::string("Usage: faxcodec ") + command)) << r.out;
  }
  RunResult r = RunCli({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(Contains(r.out, "Exit status: 0 success, 1 usage error")) << r.out;
  r = RunCli({"--version"});
  EXPECT_EQ(r.code, 0);
  // Compared whole, so nothing but the name, the version from the build and a newline may be
  // printed.
  EXPECT_EQ(r.out, std::string("faxcodec ") + FAXCODEC_VERSION + "\n");
}

}  // namespace

namespace {

// The stream-form options of encode: MH-RLE and K reach a TIFF libtiff
// decodes back to the page, a Group 3 page ends with RTC unless --no-rtc,
// and forms TIFF cannot name, or that contradict each other, are usage
// errors.
TEST(CliEncode, StreamFormOptions) {
  TempDir dir;
  const Image image = Synthetic(1001, 120, 11);
  WritePbm(dir / "in.pbm", image);
  // A set of encode options and the value the TIFF's Compression tag must then have.
  struct ToTiff {
    std::vector<std::string> options;
    uint16_t compression;
  };
  // The second option is the coding's name in each entry, which is why options[1] labels the
  // failures below. Compression 2 is the run-length form without EOLs; the K factor and a missing
  // RTC leave Group 3 at 3.
  const ToTiff tiffs[] = {
      {{"--coding", "mh-rle"}, 2},
      {{"--coding", "g3-2d", "--k", "2"}, 3},
      {{"--coding", "g3-1d", "--no-rtc", "--lsb"}, 3},
  };
  for (const ToTiff& t : tiffs) {
    std::vector<std::string> args = {"encode", dir / "in.pbm", "-o", dir / "out.tif"};
    // Options are appended after the input and output here, so the parser must accept them in any
    // position.
    args.insert(args.end(), t.options.begin(), t.options.end());
    const RunResult r = RunCli(args);
    ASSERT_EQ(r.code, 0) << t.options[1] << ": " << r.err;
    const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "out.tif");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->compression, t.compression) << t.options[1];
    const std::optional<Image> back = ReadTiffImage(dir / "out.tif");
    ASSERT_TRUE(back) << t.options[1];
    EXPECT_EQ(Compare(image, *back), "same") << t.options[1];
  }

  // RTC: after the last row's EOL five more, each ending on a byte (00 01).
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-1d", dir / "in.pbm", "-o", dir / "rtc.g3"}).code, 0);
  // This run differs from the one before by --no-rtc alone, so the difference in size is due to
  // the closing EOLs.
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-1d", "--no-rtc", dir / "in.pbm", "-o", dir / "eols.g3"}).code, 0);
  std::vector<uint8_t> rtc = ReadBytes(dir / "rtc.g3");
  const std::vector<uint8_t> eols = ReadBytes(dir / "eols.g3");
  // Leaves at least ten bytes to look at even after a padding byte has been dropped.
  ASSERT_GE(rtc.size(), 12u);
  // Byte-aligned EOLs take two bytes each, so three fewer make (5 - 2) * 2 = 6 bytes. The
  // difference is even, so padding to 16-bit units adds the same to both files.
  EXPECT_EQ(rtc.size(), eols.size() + 6) << "two trailing EOLs instead of five";
  // The stream is stored in 16-bit units: a zero byte may pad the end.
  if (rtc.back() == 0) rtc.pop_back();
  // A zero in last place must have been padding, as an aligned EOL ends in 01. With it gone, the
  // last ten bytes are the five closing EOLs.
  const std::vector<uint8_t> tail(rtc.end() - 10, rtc.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));

  // The output's extension matters to the outcome: a .tif name selects the TIFF container, which
  // has no way to record some stream forms.
  struct Refused {
    std::vector<std::string> options;
    const char* output;
    const char* says;
  };
  // Three sorts of refusal are covered: options that do not fit the coding or each other, values
  // out of range or unknown, and forms that a TIFF cannot describe. All of them are usage errors
  // with exit code 1.
  const Refused refused[] = {
      {{"--coding", "g4", "--no-eol"}, "x.g4", "--no-eol needs --coding g3-1d or g3-2d"},
      {{"--coding", "mh-rle", "--rtc"}, "x.g3", "--rtc needs --coding g3-1d or g3-2d"},
      {{"--coding", "g3-1d", "--k", "3"}, "x.g3", "--k needs --coding g3-2d"},
      {{"--coding", "g3-2d", "--k", "0"}, "x.g3", "--k must be 1 to 255"},
      {{"--coding", "g3-1d", "--rtc", "--no-rtc"}, "x.g3", "contradict"},
      {{"--coding", "g3-1d", "--no-eol"}, "x.tif", "cannot be stored in a TIFF"},
      {{"--coding", "g4", "--byte-aligned"}, "x.tif", "cannot be stored in a TIFF"},
      {{"--coding", "mh-rlex"}, "x.g3", "mh-rle or mh-rlew"},
  };
  for (const Refused& c : refused) {
    std::vector<std::string> args = {"encode", dir / "in.pbm", "-o", dir / c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.code, 1) << c.says;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  }
}

}  // namespace

namespace {

// A Group 3 page with ten bytes changed in its middle, as a phone line
// damages one: decode resyncs by default (every row kept, the damaged ones
// replaced) and exits 3 saying how many rows were damaged; --damage stop
// ends the page there; info and the TIFF route report the same damage in the
// same words.
TEST(CliDamage, DamagedRowsAreCountedAndReportedAlikeOnEveryRoute) {
  TempDir dir;
  const Image image = Synthetic(1728, 300, 5);
  WritePbm(dir / "in.pbm", image);
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-1d", dir / "in.pbm", "-o", dir / "page.g3"}).code, 0);
  std::vector<uint8_t> bytes = ReadBytes(dir / "page.g3");
  // Keeps the changed bytes inside the stream: the last one is at half the size plus 9 * 37 = 333,
  // and half of more than 2000 bytes leaves at least 1000 after it.
  ASSERT_GT(bytes.size(), 2000u);
  // XOR with a value other than zero changes the byte whatever it held, so ten real changes are
  // made. Spacing them 37 bytes apart spreads the damage over a stretch of 334 bytes.
  for (size_t i = 0; i < 10; ++i) bytes[bytes.size() / 2 + i * 37] ^= 0x5A;
  WriteBytes(dir / "damaged.g3", bytes);

  const RunResult resynced =
      RunCli({"decode", "-v", "--coding", "g3-1d", "--width", "1728", dir / "damaged.g3", "-o", dir / "r.pbm"});
  EXPECT_EQ(resynced.code, 3) << resynced.err;
  EXPECT_TRUE(Contains(resynced.err, "damaged row")) << resynced.err;
  EXPECT_TRUE(Contains(resynced.err, ", replaced")) << resynced.err;
  // The report comes from -v and goes to standard output, while the damage message goes to
  // standard error.
  EXPECT_TRUE(Contains(resynced.out, "report: 300 rows;")) << resynced.out;
  const std::optional<Image> got = ReadPbm(dir / "r.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->height, 300) << "the page keeps its rows";

  // Group 4 has no EOLs to resync on: it stops, and says so when resync was asked.
  {
    ASSERT_EQ(RunCli({"encode", "--coding", "g4", dir / "in.pbm", "-o", dir / "page.g4"}).code, 0);
    std::vector<uint8_t> g4 = ReadBytes(dir / "page.g4");
    // The same pattern of damage as on the Group 3 stream, so the two outcomes differ by the
    // coding and not by the kind of fault.
    for (size_t i = 0; i < 10; ++i) g4[g4.size() / 2 + i * 37] ^= 0x5A;
    WriteBytes(dir / "damaged.g4", g4);
    const RunResult r = RunCli({"decode", "--damage", "resync", "--coding", "g4", "--width", "1728", "--height", "300",
                                dir / "damaged.g4", "-o", dir / "g4.pbm"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Contains(r.err, "the rest is white")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Group 4 has no EOLs to resync on")) << r.err;
  }

  const RunResult stopped = RunCli({"decode", "--damage", "stop", "--coding", "g3-1d", "--width", "1728",
                                    dir / "damaged.g3", "-o", dir / "s.pbm"});
  EXPECT_EQ(stopped.code, 3) << stopped.err;
  // With stop, the page ends at the first damaged row, so the count must be 1 whatever follows in
  // the stream.
  EXPECT_TRUE(Contains(stopped.err, "1 damaged row (first: row")) << stopped.err;

  // The damage as decode words it, and as info and the TIFF route word it.
  const std::string said = resynced.err.substr(resynced.err.find("damaged row") - 3);
  // Takes the text from "(first:" up to and including the closing bracket, hence the + 1. The same
  // words must appear in the output of info and of the TIFF route, so a change of wording in one
  // of them fails here.
  const std::string first = said.substr(said.find("(first:"), said.find(')') - said.find("(first:") + 1);
  const RunResult info = RunCli({"info", "--coding", "g3-1d", "--width", "1728", dir / "damaged.g3"});
  EXPECT_EQ(info.code, 3) << info.out << info.err;
  EXPECT_TRUE(Contains(info.out, first)) << info.out << "\nwant " << first;
  const RunResult json = RunCli({"info", "--json", "--coding", "g3-1d", "--width", "1728", dir / "damaged.g3"});
  EXPECT_EQ(json.code, 3);
  // Skips the 12 characters of "(first: row " and stops at the comma: in "(first: row 151, ..."
  // the comma is at index 15, which gives 3 characters, "151".
  const std::string row = first.substr(std::string("(first: row ").size(), first.find(',') - std::string("(first: row ").size());
  // The comma after the number keeps row 15 from matching a report of row 151.
  EXPECT_TRUE(Contains(json.out, "\"first_damaged_row\": " + row + ",")) << json.out << "\nwant row " << row;
  EXPECT_TRUE(Contains(json.out, "\"rows\": 300,")) << json.out;
  EXPECT_FALSE(Contains(json.out, "\"damaged_rows\": 0,")) << json.out;
  // Writing a damaged stream to a TIFF exits with 3 but still makes the file, and the damage
  // travels with the data. Decoding that TIFF must then find the same first damaged row.
  ASSERT_EQ(RunCli({"decode", "--coding", "g3-1d", "--width", "1728", dir / "damaged.g3", "-o", dir / "d.tif"}).code, 3);
  const RunResult tiff = RunCli({"decode", dir / "d.tif", "-o", dir / "t.pbm"});
  EXPECT_EQ(tiff.code, 3) << tiff.err;
  EXPECT_TRUE(Contains(tiff.err, first)) << tiff.err << "\nwant " << first;
}

}  // namespace

namespace {

// MH-RLE and MH-RLEW TIFFs (Compression 2 and 32771) decode through our
// decoder to the page, info names them, and a decoded TIFF keeps its
// compression; a raw MH-RLE stream needs --coding mh-rle to decode.
TEST(CliStreamForms, RleTiffsDecodeAndKeepTheirCompression) {
  TempDir dir;
  const Image image = Synthetic(1001, 90, 17);
  WritePbm(dir / "in.pbm", image);
  // The two codings differ in how rows are aligned: mh-rle starts each row on a byte and mh-rlew
  // on a 16-bit word. A width of 1001 leaves the ends of rows uneven, so mixing them up would not
  // go unnoticed. 32771 needs the unsigned 16-bit type.
  for (const auto& [coding, compression] : {std::pair<const char*, uint16_t>{"mh-rle", 2}, {"mh-rlew", 32771}}) {
    SCOPED_TRACE(coding);
    ASSERT_EQ(RunCli({"encode", "--coding", coding, dir / "in.pbm", "-o", dir / "rle.tif"}).code, 0);
    RunResult r = RunCli({"decode", dir / "rle.tif", "-o", dir / "back.pbm"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::optional<Image> got = ReadPbm(dir / "back.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(image, *got), "same");
    r = RunCli({"info", dir / "rle.tif"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("page 1: ") + coding + ", 1001 x 90")) << r.out;
    EXPECT_TRUE(Contains(r.out, "no damaged rows")) << r.out;
    // The same file is passed twice to see that several inputs give one complete JSON object per
    // line, not one array.
    r = RunCli({"info", "--json", dir / "rle.tif", dir / "rle.tif"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << "one object a line: " << r.out;
    EXPECT_TRUE(Contains(r.out, std::string("\"kind\": \"tiff\", \"pages\": [{\"page\": 1, \"coding\": \"") + coding +
                                    "\", \"width\": 1001, \"height\": 90, \"report\": {\"rows\": 90, \"damaged_rows\": 0,"))
        << r.out;
    // TIFF to TIFF carries the coded data over, so the tag must still name the input's compression
    // and not a default such as Group 4.
    ASSERT_EQ(RunCli({"decode", dir / "rle.tif", "-o", dir / "copy.tif"}).code, 0);
    const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "copy.tif");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->compression, compression);

    ASSERT_EQ(RunCli({"encode", "--coding", coding, dir / "in.pbm", "-o", dir / "rle.raw"}).code, 0);
    // A raw stream has no tags, so the width must be given along with the coding for the rows to
    // be split correctly.
    r = RunCli({"decode", "--coding", coding, "--width", "1001", dir / "rle.raw", "-o", dir / "raw.pbm"});
    ASSERT_EQ(r.code, 0) << r.err;
    got = ReadPbm(dir / "raw.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(image, *got), "same");
    // Read as classic MH it is damage, not a clean page.
    r = RunCli({"decode", "--coding", "g3-1d", "--width", "1001", dir / "rle.raw", "-o", dir / "wrong.pbm"});
    // The run-length rows carry no EOLs, which the g3-1d reading looks for between rows.
    EXPECT_EQ(r.code, 3) << r.err;
  }
}

// Resync replaces a damaged row by the row above it (--bad-rows previous, the
// default) or by white; the options that shape resync are refused with stop.
// A row lost or added under resync is reported by decode -v as the core
// counts it: the sample pages with one segment emptied (a V0 flipped to 0)
// and with a false EOL of zero bytes inside a row keep their 2292 rows,
// exit 3 and say how many rows were damaged; --height changes neither.
TEST(CliDamage, LostAndSplitRowsKeepThePageAndAreReported) {
  TempDir dir;
  struct Case {
    const char* coding;
    uint32_t offset;
    std::vector<uint8_t> bytes;  // written from offset on (empty: XOR 0x40 there)
    const char* says;
  };
  const Case cases[] = {
      {"g3-2d", 16154, {}, "1 damaged row (first: row 1002, an EOL before the row's end"},
      {"g3-1d", 17263, {0, 0, 0, 0}, "1 damaged row (first: row 801, an EOL before the row's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    std::vector<uint8_t> bytes = ReadBytes(Sample(c.coding));
    ASSERT_GT(bytes.size(), c.offset + 4);
    if (c.bytes.empty()) bytes[c.offset] ^= 0x40;
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes[c.offset + i] = c.bytes[i];
    WriteBytes(dir / "damaged.g3", bytes);
    for (const bool height : {false, true}) {
      std::vector<std::string> args = {"decode", "-v", "--coding", c.coding, "--width", "1728"};
      if (height) args.insert(args.end(), {"--height", "2292"});
      args.insert(args.end(), {dir / "damaged.g3", "-o", dir / "r.pbm"});
      const RunResult r = RunCli(args);
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_TRUE(Contains(r.out, "2292 rows decoded")) << r.out;
      EXPECT_TRUE(Contains(r.out, c.says)) << r.out;
      const std::optional<Image> got = ReadPbm(dir / "r.pbm");
      ASSERT_TRUE(got);
      EXPECT_EQ(got->height, 2292);
    }
  }
}

// Resync replaces a damaged row by the row above it (--bad-rows previous, the
// default) or by white; the options that shape resync are refused with stop.
TEST(CliDamage, BadRowsArePreviousOrWhiteAndResyncOptionsNeedResync) {
  TempDir dir;
  const Image image = Synthetic(1728, 300, 5);
  WritePbm(dir / "in.pbm", image);
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-1d", dir / "in.pbm", "-o", dir / "page.g3"}).code, 0);
  std::vector<uint8_t> bytes = ReadBytes(dir / "page.g3");
  for (size_t i = 0; i < 10; ++i) bytes[bytes.size() / 2 + i * 37] ^= 0x5A;
  WriteBytes(dir / "damaged.g3", bytes);
  // Index 0 holds the result with previous and index 1 the one with white, in the order of the
  // fills array.
  std::optional<Image> decoded[2];
  const char* const fills[] = {"previous", "white"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(fills[i]);
    const std::string out = dir / (std::string(fills[i]) + ".pbm");
    const RunResult r = RunCli(
        {"decode", "--bad-rows", fills[i], "--coding", "g3-1d", "--width", "1728", dir / "damaged.g3", "-o", out});
    EXPECT_EQ(r.code, 3) << r.err;
    decoded[i] = ReadPbm(out);
    ASSERT_TRUE(decoded[i]);
    ASSERT_EQ(decoded[i]->height, 300);
  }
  // The two differ exactly in the replaced rows: white in one, the row above
  // in the other. (A damaged row whose codes still add up to the width is
  // kept as decoded, the same in both.)
  int replaced = 0;
  // Starts at 1, because row 0 has no row above it to compare with.
  for (int32_t y = 1; y < 300; ++y) {
    // Rows that agree in both results were not replaced, so this difference is how the test finds
    // the replaced ones without being told where they are.
    if (decoded[0]->Rows(y, 1) == decoded[1]->Rows(y, 1)) continue;
    ++replaced;
    EXPECT_EQ(decoded[1]->Rows(y, 1), Image(1728, 1)) << "row " << y;
    // The row above is taken from the decoded image, not the original. In a run of bad rows each
    // one then repeats the last row kept before the run.
    EXPECT_EQ(decoded[0]->Rows(y, 1), decoded[0]->Rows(y - 1, 1)) << "row " << y;
    EXPECT_NE(decoded[0]->Rows(y, 1), image.Rows(y, 1)) << "row " << y << " was not damaged";
  }
  // At least one row must have been replaced, or the loop would have checked nothing.
  EXPECT_GT(replaced, 0);
  // Each list ends with an option and its value, and that option is the one the message must name.
  // This is what options.size() - 2 picks out below: --bad-rows in the first list, --damage in the
  // third.
  const std::vector<std::string> refused[] = {
      {"--damage", "stop", "--bad-rows", "white"},
      {"--damage", "stop", "--max-bad-rows", "3"},
      {"--damage", "later"},
      {"--bad-rows", "black"},
      {"--max-bad-rows", "0"},
  };
  for (const std::vector<std::string>& options : refused) {
    std::vector<std::string> args = {"decode", "--coding", "g3-1d", "--width", "1728"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {dir / "damaged.g3", "-o", dir / "x.pbm"});
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.code, 1) << options[1];
    EXPECT_TRUE(Contains(r.err, options[options.size() - 2])) << r.err;
  }
  // Checked once after the loop, since all the refused runs name this same output.
  EXPECT_FALSE(Exists(dir / "x.pbm"));
}

}  // namespace
