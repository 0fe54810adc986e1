// SPDX-License-Identifier: MIT
// End-to-end tests of the tool's multi-page documents, PDF output and input,
// convert, and TIFF strips read within their byte counts: the built binary's
// outputs are read back by libtiff, checked by qpdf and rendered by poppler
// (pdftoppm) and MuPDF (mutool draw); PDF inputs come from tiff2pdf, img2pdf
// and Ghostscript's pdfwrite.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "faxcodec/faxcodec.h"
#include "support/tiff_peer.h"

namespace {

using namespace faxtest;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define SKIP_WITHOUT(tool)                                                          \
  if (std::string(tool).empty()) GTEST_SKIP() << #tool " not found at configure time"

struct Coding {
  const char* name;
  int compression;  // TIFF
  int k;            // PDF
};
constexpr Coding kCodings[] = {{"g3-1d", 3, 0}, {"g3-2d", 3, 4}, {"g4", 4, -1}};

// Three pages of different sizes, at a square resolution so that a renderer
// at that resolution gives the fax pixels one for one.
std::vector<Image> ThreePages() {
  return {Synthetic(800, 120, 11), Synthetic(640, 96, 12), Synthetic(832, 64, 13)};
}

std::vector<std::string> WritePbms(const TempDir& dir, const std::vector<Image>& pages) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    names.push_back(dir / ("page" + std::to_string(i + 1) + ".pbm"));
    WritePbm(names.back(), pages[i]);
  }
  return names;
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The coded bytes of one strip of a TIFF page, as stored.
std::vector<uint8_t> StripBytes(const std::string& path, int page, int strip) {
  std::vector<uint8_t> bytes;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return bytes;
  if (TIFFSetDirectory(tif, static_cast<tdir_t>(page))) {
    const uint64_t size = TIFFGetStrileByteCount(tif, static_cast<uint32_t>(strip));
    bytes.resize(size);
    if (TIFFReadRawStrip(tif, static_cast<uint32_t>(strip), bytes.data(), static_cast<tmsize_t>(size)) !=
        static_cast<tmsize_t>(size))
      bytes.clear();
  }
  TIFFClose(tif);
  return bytes;
}

struct FaxTags {
  bool has_clean = false;
  uint16_t clean = 0;
  uint32_t bad = 0, consecutive = 0;
  uint16_t page_number = 0, page_count = 0;
};

FaxTags ReadFaxTags(const std::string& path, int page) {
  FaxTags t;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return t;
  if (TIFFSetDirectory(tif, static_cast<tdir_t>(page))) {
    t.has_clean = TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &t.clean) == 1;
    TIFFGetField(tif, TIFFTAG_BADFAXLINES, &t.bad);
    TIFFGetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, &t.consecutive);
    TIFFGetField(tif, TIFFTAG_PAGENUMBER, &t.page_number, &t.page_count);
  }
  TIFFClose(tif);
  return t;
}

bool FileHolds(const std::string& path, const std::vector<uint8_t>& part) {
  const std::vector<uint8_t> all = ReadBytes(path);
  return !part.empty() && std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// Each page of a PDF rendered by poppler and by MuPDF at `dpi`, 1-bit.
void ExpectRenderedPages(const std::string& pdf, const std::vector<Image>& pages, int dpi) {
  TempDir dir;  // the renderers' pages of this PDF only
  std::string out;
  ASSERT_TRUE(RunProgram(FAXCODEC_QPDF, {"--check", pdf}, &out)) << out;
  const std::string d = std::to_string(dpi);
  ASSERT_TRUE(RunProgram(FAXCODEC_PDFTOPPM, {"-r", d, "-mono", pdf, dir / "poppler"}, &out)) << out;
  ASSERT_TRUE(RunProgram(FAXCODEC_MUTOOL, {"draw", "-q", "-r", d, "-c", "mono", "-o", dir / "mupdf-%d.pbm", pdf}, &out))
      << out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const std::optional<Image> poppler = ReadPbm(dir / ("poppler-" + std::to_string(i + 1) + ".pbm"));
    const std::optional<Image> mupdf = ReadPbm(dir / ("mupdf-" + std::to_string(i + 1) + ".pbm"));
    ASSERT_TRUE(poppler && mupdf);
    EXPECT_EQ(Compare(pages[i], *poppler), "same") << "poppler";
    EXPECT_EQ(Compare(pages[i], *mupdf), "same") << "mupdf";
  }
  EXPECT_FALSE(Exists(dir / ("poppler-" + std::to_string(pages.size() + 1) + ".pbm"))) << "one PDF page a fax page";
}

// ---------------------------------------------------------------------------
// Multi-page TIFF in and out.

TEST(CliMultiPage, SeveralInputsMakeOneTiffAndEveryPageOfATiffIsHandled) {
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    const std::string multi = dir / (std::string("multi-") + c.name + ".tif");
    RunResult r = RunCli(Cat({"encode", "--coding", c.name}, Cat(pbms, {"-o", multi})));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<TiffFacts> facts = ReadTiffFacts(multi);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pages, 3);
    for (int i = 0; i < 3; ++i) {
      const std::optional<Image> got = ReadTiffImage(multi, i);
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same") << "page " << i + 1;
      const FaxTags tags = ReadFaxTags(multi, i);
      EXPECT_EQ(tags.page_number, i);
      EXPECT_EQ(tags.page_count, 3);
    }

    // decode of the 3-page TIFF to a TIFF keeps every page, each stream as it was.
    const std::string copy = dir / (std::string("copy-") + c.name + ".tif");
    r = RunCli({"decode", multi, "-o", copy});
    ASSERT_EQ(r.code, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(StripBytes(copy, i, 0), StripBytes(multi, i, 0)) << "page " << i + 1;
      const FaxTags tags = ReadFaxTags(copy, i);
      EXPECT_TRUE(tags.has_clean);
      EXPECT_EQ(tags.clean, 0);
      EXPECT_EQ(tags.bad, 0u);
    }

    // encode of the 3-page TIFF codes every page, one file each.
    r = RunCli({"encode", "--coding", c.name, multi, "-o", dir / "enc-%d.raw"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
      const Image& want = pages[static_cast<std::size_t>(i)];
      const std::optional<Image> got = PeerDecode(ReadBytes(dir / ("enc-" + std::to_string(i + 1) + ".raw")),
                                                  c.compression == 4 ? 68 : c.k ? 67 : 66, want.width, want.height,
                                                  false);
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(Compare(want, *got), "same") << "page " << i + 1;
    }
    EXPECT_FALSE(Exists(dir / "enc-4.raw"));
  }

  // A page pattern for decode, and the folder form still writes one file an input.
  RunResult r = RunCli({"decode", dir / "multi-g4.tif", "-o", dir / "dec-%02d.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Image> got = ReadPbm(dir / ("dec-0" + std::to_string(i + 1) + ".pbm"));
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same");
  }
  r = RunCli(Cat({"encode", "--coding", "g4", "--format", "tif"}, Cat(pbms, {"-o", dir / "each/"})));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListFolder(dir / "each"), (std::vector<std::string>{"page1.tif", "page2.tif", "page3.tif"}));
  // A folder of PDFs: one PDF an input, holding all of its pages.
  r = RunCli({"decode", "--format", "pdf", "-o", dir / "pdfs/", dir / "multi-g4.tif", pbms[0] + ".missing"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(ListFolder(dir / "pdfs"), (std::vector<std::string>{"multi-g4.pdf"}));
  r = RunCli({"info", dir / "pdfs/multi-g4.pdf"});
  EXPECT_TRUE(Contains(r.out, "PDF, 3 CCITT images")) << r.out;

  // Three pages do not fit one raw stream or PBM: a usage error, nothing written.
  r = RunCli({"encode", "--coding", "g4", dir / "multi-g4.tif", "-o", dir / "one.g4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "put %d in the output name")) << r.err;
  EXPECT_FALSE(Exists(dir / "one.g4"));
  r = RunCli({"decode", dir / "multi-g4.tif", dir / "multi-g3-1d.tif", "-o", dir / "one.pbm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(Exists(dir / "one.pbm"));
  // One multi-page input to one picture name: a usage error naming both ways
  // out, alike for the pages of a TIFF and the images of a PDF.
  for (const std::string& input : {dir / "multi-g4.tif", dir / "pdfs/multi-g4.pdf"}) {
    SCOPED_TRACE(input);
    r = RunCli({"decode", input, "-o", dir / "one.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "3 pages do not fit one .png file: write every page with -o '" + dir / "one-%d.png" +
                                    "', or pick one with --page N"))
        << r.err;
    EXPECT_FALSE(Exists(dir / "one.png"));
    r = RunCli({"decode", "--page", "3", input, "-o", dir / "one.png"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::optional<Image> third = ReadPngImage(dir / "one.png");
    ASSERT_TRUE(third);
    EXPECT_EQ(Compare(pages[2], *third), "same");
    std::remove((dir / "one.png").c_str());
  }
  // A TIFF holds them all: the PDF's three images to one TIFF.
  r = RunCli({"decode", dir / "pdfs/multi-g4.pdf", "-o", dir / "from-pdf.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Image> got = ReadTiffImage(dir / "from-pdf.tif", i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same") << "page " << i + 1;
  }
}

// Zeros over 16 bytes in the middle of the first strip of `page`: in G4 a
// run of zeros is no code, so the page ends in a coding error there.
void DamageStrip(const std::string& path, int page) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(page)));
  const uint64_t offset = TIFFGetStrileOffset(tif, 0), count = TIFFGetStrileByteCount(tif, 0);
  TIFFClose(tif);
  ASSERT_GT(count, 40u);
  std::vector<uint8_t> bytes = ReadBytes(path);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + count / 2), 16, uint8_t{0});
  WriteBytes(path, bytes);
}

// Every file under `folder` with its bytes, by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> FolderBytes(const std::string& folder) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const std::string& name : ListFolder(folder)) files.emplace_back(name, ReadBytes(folder + "/" + name));
  return files;
}

// The pages of one TIFF or PDF spread over four jobs give what one job
// gives: every output file byte for byte, the --verbose lines and the
// messages in page order, the exit code. The first page is much the
// largest, so with four jobs later pages finish first; two pages are
// damaged, so that the messages have an order to keep.
TEST(CliMultiPage, FourJobsGiveTheOutputOfOneJob) {
  TempDir dir;
  std::vector<Image> pages = {Synthetic(1728, 3000, 40)};
  for (uint32_t i = 1; i < 12; ++i) pages.push_back(Synthetic(400 + 64 * static_cast<int32_t>(i), 90, 40 + i));
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  const std::string doc = dir / "doc.tif", damaged = dir / "damaged.tif", pdf = dir / "doc.pdf";
  ASSERT_EQ(RunCli(Cat({"encode", "--coding", "g4"}, Cat(pbms, {"-o", doc}))).code, 0);
  ASSERT_EQ(RunCli(Cat({"encode", "--coding", "g4"}, Cat(pbms, {"-o", damaged}))).code, 0);
  DamageStrip(damaged, 3);
  DamageStrip(damaged, 8);
  ASSERT_EQ(RunCli({"decode", doc, "-o", pdf}).code, 0);
  std::string pictures;  // the pages as uncompressed 1-bit pictures, one TIFF
  if (!std::string(FAXCODEC_TIFFCP).empty()) {
    pictures = dir / "pictures.tif";
    ASSERT_TRUE(RunProgram(FAXCODEC_TIFFCP, {"-c", "none", doc, pictures}));
  }
  struct Case {
    std::vector<std::string> args;  // the output is "OUT/" + the last argument
    int code;
  };
  const std::vector<Case> cases = {
      {{"decode", "-v", doc, "p-%d.pbm"}, 0},
      {{"decode", doc, "p-%d.png"}, 0},
      {{"decode", "-v", damaged, "p-%d.pbm"}, 3},
      {{"decode", "-v", damaged, "all.pdf"}, 3},
      {{"decode", damaged, "all.tif"}, 3},
      {{"decode", "-v", pdf, "p-%d.pbm"}, 0},
      {{"decode", pdf, "all.tif"}, 0},
      {{"encode", "-v", "--coding", "g3-2d", doc, "all.tif"}, 0},
      {{"encode", "--coding", "g3-1d", doc, "e-%d.g3"}, 0},
      {{"encode", "--coding", "g4", doc, "e-%d.tif"}, 0},
      {{"encode", "-v", "--coding", "g4", pictures, "all.tif"}, 0},
      {{"encode", "--coding", "g4", pictures, "all.pdf"}, 0},
      {{"convert", "-v", damaged, pdf, "all.tif"}, 3},
      {{"convert", "--coding", "g3-1d", doc, "c-%d.g3"}, 0},
  };
  for (const Case& c : cases) {
    if (std::find(c.args.begin(), c.args.end(), "") != c.args.end()) continue;  // no tiffcp
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2] + " -> " + c.args.back());
    RunResult results[2];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files[2];
    const char* jobs[] = {"1", "4"};
    for (int j = 0; j < 2; ++j) {
      const std::string out = dir / (std::string("out-") + jobs[j]);
      std::vector<std::string> args(c.args.begin(), c.args.end() - 1);
      args.insert(args.begin() + 1, {"--jobs", jobs[j]});
      args.insert(args.end(), {"-o", out + "/" + c.args.back()});
      std::filesystem::create_directories(out);
      results[j] = RunCli(args);
      files[j] = FolderBytes(out);
      std::filesystem::remove_all(out);
    }
    EXPECT_EQ(results[0].code, c.code) << results[0].err;
    EXPECT_EQ(results[1].code, results[0].code);
    EXPECT_FALSE(files[0].empty());
    EXPECT_TRUE(files[1] == files[0]) << files[1].size() << " files against " << files[0].size();
    const std::string out1 = dir / "out-1", out4 = dir / "out-4";
    // The output folder's name appears in the lines; the rest must agree.
    auto same_folder = [&](std::string text) {
      for (std::size_t at; (at = text.find(out4)) != std::string::npos;) text.replace(at, out4.size(), out1);
      return text;
    };
    EXPECT_EQ(same_folder(results[1].out), results[0].out);
    EXPECT_EQ(same_folder(results[1].err), results[0].err);
    if (c.code == 3) {
      EXPECT_TRUE(Contains(results[0].err, "page 4") && Contains(results[0].err, "page 9")) << results[0].err;
    }
  }
}

TEST(CliMultiPage, TheBatchClashCheckCoversEveryPageName) {
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  ASSERT_EQ(RunCli({"encode", "--coding", "g4", pbms[0], pbms[1], "-o", dir / "a.tif"}).code, 0);
  ASSERT_EQ(RunCli({"encode", "--coding", "g4", pbms[2], "-o", dir / "a-2.tif"}).code, 0);

  // a.tif's second page and a-2.tif would both be a-2.pbm.
  RunResult r = RunCli({"decode", "--format", "pbm", "-o", dir / "out/", dir / "a.tif", dir / "a-2.tif"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "would both be written to " + dir / "out/a-2.pbm")) << r.err;
  EXPECT_TRUE(ListFolder(dir / "out").empty());
  r = RunCli({"encode", "--coding", "g4", "-o", dir / "coded/", dir / "a.tif", dir / "a-2.tif"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "would both be written to")) << r.err;
  EXPECT_TRUE(ListFolder(dir / "coded").empty());

  // Without the clash the multi-page input gives one file a page.
  r = RunCli({"decode", "--format", "pbm", "-o", dir / "fine/", dir / "a.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListFolder(dir / "fine"), (std::vector<std::string>{"a-1.pbm", "a-2.pbm"}));
  for (int i = 0; i < 2; ++i) {
    const std::optional<Image> got = ReadPbm(dir / ("fine/a-" + std::to_string(i + 1) + ".pbm"));
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same");
  }
  r = RunCli({"encode", "--coding", "g3-1d", "-o", dir / "coded-fine/", dir / "a.tif", pbms[2]});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ListFolder(dir / "coded-fine"), (std::vector<std::string>{"a-1.g3", "a-2.g3", "page3.g3"}));
  const std::optional<Image> second = PeerDecode(ReadBytes(dir / "coded-fine/a-2.g3"), 66, pages[1].width,
                                                 pages[1].height, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(Compare(pages[1], *second), "same");
}

// ---------------------------------------------------------------------------
// PDF out.

TEST(CliPdf, OnePagePerFaxPageWithParametersThatDescribeEachStream) {
  SKIP_WITHOUT(FAXCODEC_QPDF);
  SKIP_WITHOUT(FAXCODEC_PDFTOPPM);
  SKIP_WITHOUT(FAXCODEC_MUTOOL);
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  for (const Coding& c : kCodings) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir / (std::string("fax-") + c.name + ".pdf");
    RunResult r = RunCli(Cat({"encode", "--coding", c.name, "--xres", "200", "--yres", "200"}, Cat(pbms, {"-o", pdf})));
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectRenderedPages(pdf, pages, 200);

    // The parameters, as qpdf shows the objects.
    std::string qdf;
    ASSERT_TRUE(RunProgram(FAXCODEC_QPDF, {"--qdf", "--object-streams=disable", pdf, dir / "qdf.pdf"}, &qdf)) << qdf;
    const std::vector<uint8_t> q = ReadBytes(dir / "qdf.pdf");
    const std::string text(q.begin(), q.end());
    EXPECT_TRUE(Contains(text, "/K " + std::to_string(c.k) + "\n")) << "K of " << c.name;
    EXPECT_TRUE(Contains(text, "/Columns 800\n"));
    EXPECT_TRUE(Contains(text, "/Rows 120\n"));
    EXPECT_TRUE(Contains(text, "/BlackIs1 false\n"));
    EXPECT_TRUE(Contains(text, "/EncodedByteAlign false\n"));
    // Our G4 ends with EOFB, our G3 pages with RTC (unless --no-rtc: below).
    EXPECT_TRUE(Contains(text, "/EndOfBlock true\n"));
    if (c.k >= 0) {
      EXPECT_TRUE(Contains(text, "/EndOfLine true\n"));
    }
    // 800 x 120 pixels at 200 dpi is 4 x 0.6 inches: 288 x 43.2 points.
    std::string sizes;
    ASSERT_TRUE(RunProgram(FAXCODEC_PDFINFO, {"-f", "1", "-l", "3", pdf}, &sizes)) << sizes;
    EXPECT_TRUE(Contains(sizes, "Page    1 size:  288 x 43.2 pts")) << sizes;
    EXPECT_TRUE(Contains(sizes, "Page    2 size:  230.4 x 34.56 pts")) << sizes;

    // Each stream is embedded as the encoder made it.
    r = RunCli({"encode", "--coding", c.name, pbms[1], "-o", dir / "p2.raw"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(FileHolds(pdf, ReadBytes(dir / "p2.raw")));
  }
  // A Group 3 page without RTC says so.
  RunResult r0 = RunCli({"encode", "--coding", "g3-1d", "--no-rtc", pbms[0], "-o", dir / "no-rtc.pdf"});
  ASSERT_EQ(r0.code, 0) << r0.err;
  {
    std::string qdf;
    ASSERT_TRUE(RunProgram(FAXCODEC_QPDF, {"--qdf", "--object-streams=disable", dir / "no-rtc.pdf", dir / "qdf.pdf"}, &qdf))
        << qdf;
    const std::vector<uint8_t> q = ReadBytes(dir / "qdf.pdf");
    EXPECT_TRUE(Contains(std::string(q.begin(), q.end()), "/EndOfBlock false\n"));
  }

  // A stream stored least significant bit first has its bytes reversed (PDF
  // knows one fill order), the pixels stay.
  RunResult r = RunCli({"encode", "--coding", "g4", "--lsb", "--xres", "200", "--yres", "200", pbms[0], "-o",
                        dir / "lsb.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"decode", dir / "lsb.tif", "-o", dir / "lsb.pdf"});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectRenderedPages(dir / "lsb.pdf", {pages[0]}, 200);

  // Fax resolutions (204 x 196) give the page size of the paper page.
  r = RunCli({"decode", "--coding", "g4", "--width", "1728", std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page.g4",
              "-o", dir / "sample.pdf"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string info;
  ASSERT_TRUE(RunProgram(FAXCODEC_PDFINFO, {dir / "sample.pdf"}, &info));
  EXPECT_TRUE(Contains(info, "Page size:       609.882 x 841.959 pts")) << info;
}

// ---------------------------------------------------------------------------
// PDF in: ours and other tools'.

// decode -o x.pdf writes the PDF convert writes: Group 4, a G4 page bit for
// bit, a Group 3 one coded again.
TEST(CliPdf, DecodeWritesTheGroup4PdfConvertWrites) {
  TempDir dir;
  for (const char* coding : {"g3-1d", "g3-2d", "g4"}) {
    SCOPED_TRACE(coding);
    const std::string sample = std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page." + coding;
    ASSERT_EQ(RunCli({"decode", "--coding", coding, "--width", "1728", sample, "-o", dir / "d.pdf"}).code, 0);
    ASSERT_EQ(RunCli({"convert", "--input-coding", coding, "--width", "1728", sample, "-o", dir / "c.pdf"}).code, 0);
    EXPECT_EQ(ReadBytes(dir / "d.pdf"), ReadBytes(dir / "c.pdf"));
    const RunResult info = RunCli({"info", dir / "d.pdf"});
    EXPECT_TRUE(Contains(info.out, "K -1,")) << info.out;
  }
}

TEST(CliPdf, DecodesEveryCcittImageOfPdfsFromOtherTools) {
  SKIP_WITHOUT(FAXCODEC_TIFFCP);
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  std::vector<std::string> args = {"-c", "g4"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    args.push_back(dir / ("u" + std::to_string(i) + ".tif"));
    ASSERT_TRUE(WriteTiffUncompressed(args.back(), pages[i]));
  }
  args.push_back(dir / "g4.tif");
  ASSERT_TRUE(RunProgram(FAXCODEC_TIFFCP, args));

  struct Maker {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Maker makers[] = {
      {"tiff2pdf", FAXCODEC_TIFF2PDF, {"-o", dir / "tiff2pdf.pdf", dir / "g4.tif"}},
      {"img2pdf", FAXCODEC_IMG2PDF, {"-o", dir / "img2pdf.pdf", dir / "g4.tif"}},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    if (m.program.empty()) {
      ADD_FAILURE() << m.name << " not found at configure time";
      continue;
    }
    std::string out;
    ASSERT_TRUE(RunProgram(m.program, m.args, &out)) << out;
    const std::string pdf = dir / (std::string(m.name) + ".pdf");
    RunResult r = RunCli({"decode", pdf, "-o", dir / (std::string(m.name) + "-%d.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::optional<Image> got = ReadPngImage(dir / (std::string(m.name) + "-" + std::to_string(i + 1) + ".png"));
      ASSERT_TRUE(got) << i;
      EXPECT_EQ(Compare(pages[i], *got), "same") << "image " << i + 1;
    }
    r = RunCli({"info", pdf});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "PDF, 3 CCITT images")) << r.out;
    EXPECT_TRUE(Contains(r.out, "image 2: page 2, object ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "K -1, Columns 640, Rows 96")) << r.out;
    EXPECT_TRUE(Contains(r.out, "decodes: all 64 rows")) << r.out;
    // One image picked, and a single name for several images is refused.
    r = RunCli({"decode", "--page", "3", pdf, "-o", dir / "third.pbm"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<Image> third = ReadPbm(dir / "third.pbm");
    ASSERT_TRUE(third);
    EXPECT_EQ(Compare(pages[2], *third), "same");
    r = RunCli({"decode", pdf, "-o", dir / "all.pbm"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(Exists(dir / "all.pbm"));
  }

  // Ghostscript's pdfwrite codes a 1-bit image with its CCITTFaxEncode; the
  // same PostScript rendered by Ghostscript itself gives the expected pixels.
  if (std::string(FAXCODEC_GS).empty()) GTEST_SKIP() << "gs not found at configure time";
  // 800 x 400 becomes an image XObject, 240 x 120 an inline image.
  for (const char* size : {"800 400", "240 120"}) {
  SCOPED_TRACE(size);
  const std::string w = std::string(size).substr(0, std::string(size).find(' '));
  const std::string h = std::string(size).substr(std::string(size).find(' ') + 1);
  const std::string ps = "%!PS\n<< /PageSize [" + std::string(size) + "] >> setpagedevice\n/row " +
                         std::to_string(std::stoi(w) / 8) + " string def /y 0 def\n" + size + " scale\n" + size +
                         " 1 [" + w + " 0 0 -" + h + " 0 " + h + "]\n{ 0 1 " + std::to_string(std::stoi(w) / 8 - 1) +
                         " { /i exch def row i i 3 mul y add y 5 idiv xor 255 and put } for /y y 1 add def row }\n"
                         "image\nshowpage\n";
  WriteBytes(dir / "page.ps", std::vector<uint8_t>(ps.begin(), ps.end()));
  std::string out;
  ASSERT_TRUE(RunProgram(FAXCODEC_GS, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                       "-dEncodeMonoImages=true", "-dAutoFilterMonoImages=false",
                                       "-dMonoImageFilter=/CCITTFaxEncode", "-sOutputFile=" + dir / "gs.pdf",
                                       dir / "page.ps"},
                         &out))
      << out;
  ASSERT_TRUE(RunProgram(FAXCODEC_GS, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r72",
                                       "-sOutputFile=" + dir / "gs.pbm", dir / "page.ps"},
                         &out))
      << out;
  RunResult r = RunCli({"decode", dir / "gs.pdf", "-o", dir / "gs-ours.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<Image> want = ReadPbm(dir / "gs.pbm");
  const std::optional<Image> got = ReadPbm(dir / "gs-ours.pbm");
  ASSERT_TRUE(want && got);
  EXPECT_EQ(Compare(*want, *got), "same");
  r = RunCli({"info", dir / "gs.pdf"});
  EXPECT_TRUE(Contains(r.out, std::string(w == "240" ? "inline image" : "object ") )) << r.out;
  }
}

TEST(CliPdf, PolarityTravelsAsBlackIs1) {
  SKIP_WITHOUT(FAXCODEC_TIFFCP);
  SKIP_WITHOUT(FAXCODEC_QPDF);
  SKIP_WITHOUT(FAXCODEC_PDFTOPPM);
  SKIP_WITHOUT(FAXCODEC_MUTOOL);
  TempDir dir;
  // A min-is-black G4 TIFF at 200 dpi: the code's black runs show white.
  const Image page = Synthetic(720, 100, 31);
  ASSERT_TRUE(WriteTiffUncompressed(dir / "u.tif", page, true));
  // One strip, so that the stream is embedded as it is, polarity and all.
  ASSERT_TRUE(RunProgram(FAXCODEC_TIFFCP, {"-c", "g4", "-r", "1000", dir / "u.tif", dir / "inv.tif"}));
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "inv.tif");
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->photometric, 1) << "tiffcp keeps min-is-black";
  RunResult r = RunCli({"convert", "--xres", "200", "--yres", "200", dir / "inv.tif", "-o", dir / "ours.pdf"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"info", dir / "ours.pdf"});
  EXPECT_TRUE(Contains(r.out, "BlackIs1 true")) << r.out;
  ExpectRenderedPages(dir / "ours.pdf", {page}, 200);
  for (const auto& [name, program] : {std::pair<std::string, std::string>{"tiff2pdf", FAXCODEC_TIFF2PDF},
                                      std::pair<std::string, std::string>{"img2pdf", FAXCODEC_IMG2PDF}}) {
    SCOPED_TRACE(name);
    if (program.empty()) continue;
    std::string out;
    ASSERT_TRUE(RunProgram(program, {"-o", dir / (name + ".pdf"), dir / "inv.tif"}, &out)) << out;
    r = RunCli({"decode", dir / (name + ".pdf"), "-o", dir / (name + ".png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<Image> got = ReadPngImage(dir / (name + ".png"));
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(page, *got), "same");
  }
}

// ---------------------------------------------------------------------------
// convert.

TEST(CliConvert, StandardInputAndOutputGiveTheFileRoutesBytes) {
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  ASSERT_EQ(RunCli(Cat({"encode", "--coding", "g4"}, Cat(pbms, {"-o", dir / "multi.tif"}))).code, 0);
  ASSERT_EQ(RunCli({"encode", "--coding", "g4", pbms[0], "-o", dir / "p1.g4"}).code, 0);
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Case {
    const char* what;
    std::string stdin_file;
    std::vector<std::string> options;  // before the inputs
    std::vector<std::string> inputs;   // "-" among them
    const char* format;                // of "-" and of the file route's name
  };
  const Case cases[] = {
      {"a TIFF to a PDF", dir / "multi.tif", {}, {"-"}, "pdf"},
      {"a PDF to a TIFF", dir / "multi.pdf", {}, {"-"}, "tif"},
      // Raw stream options apply to a piped raw stream (it is judged once read).
      {"a raw stream beside a TIFF", dir / "p1.g4", {"--input-coding", "g4", "--width", "800"}, {"-", dir / "multi.tif"}, "tif"},
      {"a picture with picture options", pbms[1], {"--threshold", "50"}, {"-"}, "g4"},
  };
  ASSERT_EQ(RunCli({"convert", dir / "multi.tif", "-o", dir / "multi.pdf"}).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> file_inputs = c.inputs;
    std::replace(file_inputs.begin(), file_inputs.end(), std::string("-"), c.stdin_file);
    const std::string file_out = dir / (std::string("file.") + c.format);
    RunResult r = RunCli(Cat(Cat(Cat({"convert"}, c.options), file_inputs), {"-o", file_out}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> data = ReadBytes(c.stdin_file);
    RunOptions piped;
    piped.stdin_data = &data;
    r = RunCli(Cat(Cat(Cat({"convert", "-v", "--format", c.format}, c.options), c.inputs), {"-o", "-"}), piped);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bytes(r.out), ReadBytes(file_out));
    EXPECT_TRUE(Contains(r.err, " -> -: ")) << "-v goes to standard error: " << r.err;
  }
  // The pages came through: the TIFF made from the piped PDF, page by page.
  const std::vector<uint8_t> pdf = ReadBytes(dir / "multi.pdf");
  RunOptions piped;
  piped.stdin_data = &pdf;
  RunResult r = RunCli({"convert", "-", "-o", dir / "from-pipe.tif"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Image> got = ReadTiffImage(dir / "from-pipe.tif", i);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same") << "page " << i + 1;
  }
  // Misuse: "-" twice, "-" without --format, an option a piped input does
  // not use, several pages to one raw "-".
  const std::vector<std::vector<std::string>> misuse = {
      {"convert", "-", "-", "-o", dir / "x.tif"},
      {"convert", "-", "-o", "-"},
      {"convert", "--page", "2", "-", "-o", dir / "x.tif"},
      {"convert", "--format", "g4", "-", "-o", "-"},
  };
  const std::vector<uint8_t> g4 = ReadBytes(dir / "p1.g4"), tiff = ReadBytes(dir / "multi.tif");
  for (std::size_t i = 0; i < misuse.size(); ++i) {
    SCOPED_TRACE(i);
    piped.stdin_data = i == 3 ? &tiff : &g4;
    r = RunCli(misuse[i], piped);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "--help shows the options")) << r.err;
    EXPECT_EQ(r.out, "") << "nothing written to standard output";
  }
  EXPECT_FALSE(Exists(dir / "x.tif"));
}

TEST(CliConvert, CarriesStreamsOverBitForBitWhenTheCodingMatches) {
  SKIP_WITHOUT(FAXCODEC_QPDF);
  TempDir dir;
  const std::vector<Image> pages = ThreePages();
  const std::vector<std::string> pbms = WritePbms(dir, pages);
  ASSERT_EQ(RunCli({"encode", "--coding", "g4", pbms[0], "-o", dir / "p1.g4"}).code, 0);
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-2d", pbms[1], "-o", dir / "p2.tif"}).code, 0);
  const std::vector<uint8_t> p1 = ReadBytes(dir / "p1.g4");
  const std::vector<uint8_t> p2 = StripBytes(dir / "p2.tif", 0, 0);

  // Raw G4, a G3 2-D TIFF and a picture into one G4 TIFF: the G4 stream is
  // carried over, the others are coded.
  RunResult r = RunCli({"convert", "--input-coding", "g4", "--width", "800", dir / "p1.g4", dir / "p2.tif", pbms[2],
                        "-o", dir / "all.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "all.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pages, 3);
  EXPECT_EQ(StripBytes(dir / "all.tif", 0, 0), p1);
  for (int i = 0; i < 3; ++i) {
    const std::optional<Image> got = ReadTiffImage(dir / "all.tif", i);
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same") << "page " << i + 1;
  }

  // --coding g3-2d: now the second page is the one carried over.
  r = RunCli({"convert", "--coding", "g3-2d", dir / "all.tif", dir / "p2.tif", "-o", dir / "g32d.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(StripBytes(dir / "g32d.tif", 3, 0), p2);
  for (int i = 0; i < 4; ++i) {
    const std::optional<Image> got = ReadTiffImage(dir / "g32d.tif", i);
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i == 3 ? 1 : i)], *got), "same") << "page " << i + 1;
  }

  // TIFF to PDF and back to TIFF: the G4 stream goes through both unchanged.
  r = RunCli({"convert", dir / "all.tif", "-o", dir / "all.pdf"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out;
  EXPECT_TRUE(RunProgram(FAXCODEC_QPDF, {"--check", dir / "all.pdf"}, &out)) << out;
  EXPECT_TRUE(FileHolds(dir / "all.pdf", p1));
  r = RunCli({"convert", dir / "all.pdf", "-o", dir / "back.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The resolution comes back from the page size.
  const std::optional<TiffFacts> back = ReadTiffFacts(dir / "back.tif");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x_res, 204.0f);
  EXPECT_EQ(back->y_res, 196.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(StripBytes(dir / "back.tif", i, 0), StripBytes(dir / "all.tif", i, 0)) << i;

  // To pictures and to raw streams, one file a page.
  r = RunCli({"convert", dir / "all.pdf", "-o", dir / "pic-%d.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"convert", dir / "all.pdf", "-o", dir / "raw-%d.g4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "raw-1.g4"), p1);
  for (int i = 0; i < 3; ++i) {
    const std::optional<Image> got = ReadPngImage(dir / ("pic-" + std::to_string(i + 1) + ".png"));
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(pages[static_cast<std::size_t>(i)], *got), "same");
  }

  // Misuse: several pages to one picture, --coding for a picture output.
  r = RunCli({"convert", dir / "all.pdf", "-o", dir / "one.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(Exists(dir / "one.png"));
  r = RunCli({"convert", "--coding", "g4", pbms[0], "-o", dir / "x.pbm"});
  EXPECT_EQ(r.code, 1);
  r = RunCli({"convert", pbms[0], "-o", dir / "x.unknown"});
  EXPECT_EQ(r.code, 1);
  // Options no input uses name themselves.
  for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
           {"--width", "800"}, {"--input-coding", "g4"}, {"--lsb"}, {"--page", "2"}}) {
    SCOPED_TRACE(a.front());
    r = RunCli(Cat(Cat({"convert"}, a), {pbms[0], "-o", dir / "x.tif"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, a.front() + " applies to")) << r.err;
    EXPECT_FALSE(Exists(dir / "x.tif"));
  }
}

// convert takes decode's stream-form and damage options for its inputs
// (--input-coding mh-rle, --input-byte-aligned, --input-no-eol, --damage,
// ...) and encode's for its output (--coding mh-rle, --byte-aligned,
// --no-eol, --k, --rtc), with the same meaning and the same checks: its
// outputs are byte for byte what decode and encode make of the same page.
TEST(CliConvert, TakesTheStreamFormAndDamageOptionsOfDecodeAndEncode) {
  TempDir dir;
  const Image image = Synthetic(1728, 300, 5);
  WritePbm(dir / "in.pbm", image);
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-2d", dir / "in.pbm", "-o", dir / "in.tif"}).code, 0);

  // The output's form: a coded page not in it is coded again, to encode's bytes.
  struct Out {
    std::vector<std::string> options;
    const char* output;
  };
  const Out outs[] = {
      {{"--coding", "g3-2d", "--k", "2"}, "k2.g3"},
      {{"--coding", "g3-2d", "--no-eol", "--byte-aligned"}, "aligned.g3"},
      {{"--coding", "g3-1d", "--no-rtc"}, "eols.g3"},
      {{"--coding", "mh-rle"}, "rle.g3"},
      {{"--coding", "g4", "--byte-aligned"}, "aligned.g4"},
  };
  for (const Out& o : outs) {
    SCOPED_TRACE(o.output);
    RunResult r = RunCli(Cat(Cat({"encode"}, o.options), {dir / "in.pbm", "-o", dir / (std::string("enc-") + o.output)}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> want = ReadBytes(dir / (std::string("enc-") + o.output));
    r = RunCli(Cat(Cat({"convert", "-v"}, o.options), {dir / "in.tif", "-o", dir / o.output}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "coded as")) << r.out;
    EXPECT_EQ(ReadBytes(dir / o.output), want);
  }
  // In a TIFF: MH-RLE is Compression 2, and the page reads back as it was.
  ASSERT_EQ(RunCli({"convert", "--coding", "mh-rle", dir / "in.tif", "-o", dir / "rle.tif"}).code, 0);
  std::optional<TiffFacts> facts = ReadTiffFacts(dir / "rle.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->compression, 2);
  std::optional<Image> got = ReadTiffImage(dir / "rle.tif");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(image, *got), "same");

  // The inputs' form: MH-RLE and EOL-less raw streams read as decode reads
  // them; an MH-RLE stream to an MH-RLE TIFF is carried over unchanged.
  RunResult r = RunCli({"convert", "-v", "--input-coding", "mh-rle", "--width", "1728", dir / "enc-rle.g3", "--coding",
                        "mh-rle", "-o", dir / "rle-copy.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "carried over")) << r.out;
  EXPECT_EQ(StripBytes(dir / "rle-copy.tif", 0, 0), ReadBytes(dir / "enc-rle.g3"));
  r = RunCli({"convert", "--input-coding", "g3-2d", "--input-no-eol", "--input-byte-aligned", "--width", "1728",
              dir / "enc-aligned.g3", "-o", dir / "aligned.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  got = ReadPbm(dir / "aligned.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(image, *got), "same");

  // Damage: resync by default for Group 3, --bad-rows and --damage stop as
  // decode has them, the same rows and exit 3.
  ASSERT_EQ(RunCli({"encode", "--coding", "g3-1d", dir / "in.pbm", "-o", dir / "page.g3"}).code, 0);
  std::vector<uint8_t> bytes = ReadBytes(dir / "page.g3");
  for (size_t i = 0; i < 10; ++i) bytes[bytes.size() / 2 + i * 37] ^= 0x5A;
  WriteBytes(dir / "damaged.g3", bytes);
  const std::vector<std::vector<std::string>> damage = {{}, {"--bad-rows", "white"}, {"--damage", "stop"}};
  for (const std::vector<std::string>& options : damage) {
    SCOPED_TRACE(options.empty() ? "default" : options.back());
    const RunResult decoded = RunCli(
        Cat(Cat({"decode", "--coding", "g3-1d", "--width", "1728"}, options), {dir / "damaged.g3", "-o", dir / "d.pbm"}));
    EXPECT_EQ(decoded.code, 3) << decoded.err;
    const RunResult converted = RunCli(Cat(Cat({"convert", "--input-coding", "g3-1d", "--width", "1728"}, options),
                                           {dir / "damaged.g3", "-o", dir / "c.pbm"}));
    EXPECT_EQ(converted.code, 3) << converted.err;
    EXPECT_TRUE(Contains(converted.err, "damaged row")) << converted.err;
    const std::optional<Image> c = ReadPbm(dir / "c.pbm"), d = ReadPbm(dir / "d.pbm");
    ASSERT_TRUE(c && d);
    EXPECT_EQ(Compare(*d, *c), "same");
  }
  got = ReadPbm(dir / "c.pbm");
  ASSERT_TRUE(got);
  EXPECT_LT(got->height, 300) << "--damage stop ends the page at the damage";

  // Misuse, as decode and encode refuse it.
  struct Refused {
    std::vector<std::string> options;
    std::string input, output;
    const char* says;
  };
  const std::string pbm = dir / "in.pbm", raw = dir / "page.g3", tif = dir / "x.tif";
  const Refused refused[] = {
      {{"--coding", "g3-1d", "--k", "2"}, pbm, tif, "--k needs --coding g3-2d"},
      {{"--no-eol"}, pbm, dir / "x.g4", "--no-eol needs --coding g3-1d or g3-2d"},
      {{"--coding", "g3-1d", "--rtc", "--no-rtc"}, pbm, tif, "contradict"},
      {{"--coding", "mh-rle", "--byte-aligned"}, pbm, tif, "aligned already"},
      {{"--coding", "g3-1d", "--no-eol"}, pbm, tif, "cannot be stored in a TIFF"},
      {{"--coding", "g4", "--byte-aligned"}, pbm, tif, "cannot be stored in a TIFF"},
      {{"--coding", "mh-rlew"}, pbm, dir / "x.pdf", "cannot be stored in a PDF"},
      {{"--coding", "g3-2d", "--k", "2"}, raw, dir / "x.png", "applies to coded outputs"},
      {{"--input-coding", "g4", "--input-no-eol", "--width", "1728"}, raw, tif,
       "--input-no-eol needs --input-coding g3-1d or g3-2d"},
      {{"--input-coding", "mh-rle", "--input-byte-aligned"}, raw, tif, "aligned already"},
      {{"--input-coding", "mh-rlex"}, raw, tif, "mh-rle or mh-rlew"},
      {{"--input-no-eol"}, pbm, tif, "--input-no-eol applies to raw stream inputs"},
      {{"--damage", "resync"}, pbm, tif, "--damage applies to coded inputs"},
      {{"--damage", "stop", "--bad-rows", "white"}, raw, tif, "--bad-rows needs --damage resync"},
      {{"--max-bad-rows", "0"}, raw, tif, "--max-bad-rows must be 1 to 65535"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.says);
    r = RunCli(Cat(Cat({"convert"}, c.options), {c.input, "-o", c.output}));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(Exists(c.output));
  }
  // An input that cannot be opened says so (exit 2), whatever options it
  // was given: it is no input the options fail to apply to.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--input-coding", "g4", "--width", "1728"}, {"--input-no-eol"}, {"--fit-width", "1728"}}) {
    r = RunCli(Cat(Cat({"convert"}, options), {dir / "missing.g4", "-o", tif}));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, "missing.g4: cannot open")) << r.err;
    EXPECT_FALSE(Exists(tif));
  }
  // decode takes the inputs' checks too.
  r = RunCli({"decode", "--coding", "g4", "--no-eol", "--width", "1728", raw, "-o", dir / "x.pbm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "--no-eol needs --coding g3-1d or g3-2d")) << r.err;
}

// A raw stream decoded to a TIFF is stored as exactly the stream: to its end
// marker and the zero byte that pads it to a word, never the bytes that
// follow it in the file (here a PDF-like newline and text, and bytes in
// front skipped by --offset), whether the height is given or found, on the
// one-page route, the document route (several inputs to one TIFF) and
// through convert.
// T4Options bit 2 (EOLs end on byte boundaries) says what the stream holds:
// libtiff codes the page with and without fill bits, in either fill order,
// and the raw stream decoded to a TIFF (which stores it unchanged) carries
// the bit exactly when every EOL of the stream ends on a byte boundary.
TEST(CliRawToTiff, TheFillBitsFlagFollowsTheStreamsEols) {
  TempDir dir;
  struct Case {
    int32_t format;
    const char* coding;
    bool fill_bits;
    bool lsb_first;
  };
  const Case cases[] = {
      {FAX_G3_1D, "g3-1d", false, false}, {FAX_G3_1D, "g3-1d", true, false}, {FAX_G3_1D, "g3-1d", false, true},
      {FAX_G3_1D, "g3-1d", true, true},   {FAX_G3_2D, "g3-2d", false, false}, {FAX_G3_2D, "g3-2d", true, false},
      {FAX_G3_2D, "g3-2d", true, true},
  };
  const Image page = Synthetic(1000, 60, 77);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coding) + (c.fill_bits ? " fill bits" : " no fill") + (c.lsb_first ? " lsb" : " msb"));
    faxtest::PeerCoding coding;
    coding.format = c.format;
    coding.fill_bits = c.fill_bits;
    coding.lsb_first = c.lsb_first;
    const std::vector<uint8_t> stream = faxtest::PeerEncode(coding, 1000, 60, page.bits);
    ASSERT_FALSE(stream.empty());
    WriteBytes(dir / "page.raw", stream);
    const RunResult r = RunCli({"decode", "--coding", c.coding, "--width", "1000", c.lsb_first ? "--lsb" : "--msb",
                                dir / "page.raw", "-o", dir / "page.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "page.tif");
    ASSERT_TRUE(facts);
    EXPECT_EQ((facts->t4_options & 4u) != 0, c.fill_bits);
    EXPECT_EQ(StripBytes(dir / "page.tif", 0, 0), stream);
  }
}

TEST(CliRawToTiff, StoresExactlyTheStreamAndNotWhatFollowsIt) {
  TempDir dir;
  const std::vector<uint8_t> junk = {'\n', 'J', 'U', 'N', 'K', ' ', 0, 0, 1, 0x80, 0xFF};
  for (const char* coding : {"g3-1d", "g3-2d", "g4"}) {
    SCOPED_TRACE(coding);
    const std::vector<uint8_t> stream = ReadBytes(std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page." + coding);
    ASSERT_FALSE(stream.empty());
    std::vector<uint8_t> file = {'%', 'P', 'D', 'F'};
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), junk.begin(), junk.end());
    const std::string in = dir / "framed.raw";
    WriteBytes(in, file);
    const std::vector<std::string> given = {"--coding", coding, "--width", "1728", "--offset", "4"};
    for (bool height : {false, true}) {
      SCOPED_TRACE(height ? "height given" : "height found");
      const std::vector<std::string> options = height ? Cat(given, {"--height", "2292"}) : given;
      RunResult r = RunCli(Cat(Cat({"decode"}, options), {in, "-o", dir / "one.tif"}));
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(StripBytes(dir / "one.tif", 0, 0), stream);
      r = RunCli(Cat(Cat({"decode"}, options), {in, in, "-o", dir / "two.tif"}));
      ASSERT_EQ(r.code, 0) << r.err;
      for (int page = 0; page < 2; ++page) EXPECT_EQ(StripBytes(dir / "two.tif", page, 0), stream) << page;
    }
    RunResult r = RunCli({"convert", "--input-coding", coding, "--width", "1728", "--offset", "4", "--coding", coding,
                          in, "-o", dir / "conv.tif"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StripBytes(dir / "conv.tif", 0, 0), stream);
    const std::optional<Image> peer = ReadTiffImage(dir / "conv.tif");
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->height, 2292);
  }
  // A height shorter than the stream: the rows decoded, not the rest.
  const std::vector<uint8_t> g4 = ReadBytes(std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page.g4");
  const RunResult r = RunCli({"decode", "--coding", "g4", "--width", "1728", "--height", "1000",
                              std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page.g4", "-o", dir / "top.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> top = StripBytes(dir / "top.tif", 0, 0);
  EXPECT_GT(top.size(), 1000u);
  EXPECT_LT(top.size(), g4.size() / 2 + 2000);
  EXPECT_TRUE(std::equal(top.begin(), top.end(), g4.begin())) << "a prefix of the stream";
}

// ---------------------------------------------------------------------------
// TIFF strips are read within their byte counts.

// Codes `image` with the tool; the raw stream's bytes.
std::vector<uint8_t> Coded(const TempDir& dir, const Image& image, const char* coding) {
  WritePbm(dir / "band.pbm", image);
  const RunResult r = RunCli({"encode", "--coding", coding, dir / "band.pbm", "-o", dir / "band.raw"});
  EXPECT_EQ(r.code, 0) << r.err;
  return ReadBytes(dir / "band.raw");
}

// A two-strip CCITT TIFF whose strips are stored one after the other.
bool WriteStrips(const std::string& path, const Image& page, int compression, uint32_t t4_options, int32_t rows,
                 const std::vector<std::vector<uint8_t>>& strips) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4_options);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
  bool ok = true;
  for (std::size_t i = 0; ok && i < strips.size(); ++i)
    ok = TIFFWriteRawStrip(tif, static_cast<uint32_t>(i), const_cast<uint8_t*>(strips[i].data()),
                           static_cast<tmsize_t>(strips[i].size())) == static_cast<tmsize_t>(strips[i].size());
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

bool WriteTwoStrips(const std::string& path, const Image& page, int compression, uint32_t t4_options, int32_t rows,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
  return WriteStrips(path, page, compression, t4_options, rows, {first, second});
}

TEST(CliTiffStrips, ACutStripEndsTruncatedAndIsNotCompletedFromTheNext) {
  TempDir dir;
  const Image page = Synthetic(640, 80, 21);
  constexpr int32_t kRows = 40;
  for (const Coding& c : {kCodings[0], kCodings[2]}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> top = Coded(dir, page.Rows(0, kRows), c.name);
    const std::vector<uint8_t> bottom = Coded(dir, page.Rows(kRows, kRows), c.name);
    // The first strip keeps only its first half: its byte count says so,
    // and the second strip's bytes follow it in the file.
    const std::vector<uint8_t> cut(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(top.size() / 2));
    const uint32_t t4 = c.compression == 3 ? 4u : 0u;
    ASSERT_TRUE(WriteTwoStrips(dir / "cut.tif", page, c.compression, t4, kRows, cut, bottom));
    ASSERT_TRUE(WriteTwoStrips(dir / "whole.tif", page, c.compression, t4, kRows, top, bottom));

    RunResult r = RunCli({"decode", dir / "cut.tif", "-o", dir / "cut.pbm"});
    EXPECT_EQ(r.code, 3) << r.err;
    // The cut may fall inside a row or right after one (Group 3: behind an
    // EOL); either way the strip is short of its rows.
    EXPECT_TRUE(Contains(r.err, "strip 1 of 2: the data ends inside row") ||
                Contains(r.err, "strip 1 of 2: the data ends after row"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, " of 80 rows decoded; the rows lost are white")) << r.err;
    std::optional<Image> got = ReadPbm(dir / "cut.pbm");
    ASSERT_TRUE(got);
    // The second strip decodes whole; the first keeps only the rows its
    // bytes hold, the rest of it white.
    EXPECT_EQ(Compare(page.Rows(kRows, kRows), got->Rows(kRows, kRows)), "same");
    int32_t kept = 0;
    while (kept < kRows && got->Rows(kept, 1) == page.Rows(kept, 1)) ++kept;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, kRows);
    for (int32_t y = kept; y < kRows; ++y) EXPECT_EQ(got->Rows(y, 1), Image(page.width, 1)) << "row " << y;

    // The TIFF output stores exactly the bytes decoded, and says rows were lost.
    r = RunCli({"decode", dir / "cut.tif", "-o", dir / "copy.tif"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(StripBytes(dir / "copy.tif", 0, 0), cut);
    EXPECT_EQ(StripBytes(dir / "copy.tif", 0, 1), bottom);
    FaxTags tags = ReadFaxTags(dir / "copy.tif", 0);
    EXPECT_TRUE(tags.has_clean);
    EXPECT_EQ(tags.clean, 2);
    EXPECT_EQ(tags.bad, static_cast<uint32_t>(kRows - kept));
    EXPECT_EQ(tags.consecutive, static_cast<uint32_t>(kRows - kept));

    // The whole file is clean: CleanFaxData 0.
    r = RunCli({"decode", dir / "whole.tif", "-o", dir / "whole-copy.tif"});
    EXPECT_EQ(r.code, 0) << r.err;
    tags = ReadFaxTags(dir / "whole-copy.tif", 0);
    EXPECT_TRUE(tags.has_clean);
    EXPECT_EQ(tags.clean, 0);
    EXPECT_EQ(tags.bad, 0u);
    got = ReadTiffImage(dir / "whole-copy.tif");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(page, *got), "same");
  }
}

// Every route that decodes a CCITT page reports a cut strip alike: decode,
// info, convert, and encode (which decodes the page before coding it again,
// never reading it as a picture through libtiff).
TEST(CliTiffStrips, EveryRouteThatDecodesACutStripReportsIt) {
  TempDir dir;
  const Image page = Synthetic(640, 80, 23);
  constexpr int32_t kRows = 40;
  const std::vector<uint8_t> top = Coded(dir, page.Rows(0, kRows), "g4");
  const std::vector<uint8_t> bottom = Coded(dir, page.Rows(kRows, kRows), "g4");
  const std::vector<uint8_t> cut(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(top.size() / 2));
  ASSERT_TRUE(WriteTwoStrips(dir / "cut.tif", page, 4, 0, kRows, cut, bottom));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* output;  // "" for info
  };
  const Case cases[] = {
      {"decode", {"decode", dir / "cut.tif", "-o", dir / "d.pbm"}, "d.pbm"},
      {"convert", {"convert", "--coding", "g3-1d", dir / "cut.tif", "-o", dir / "c.g3"}, "c.g3"},
      {"encode to a stream", {"encode", "--coding", "g4", dir / "cut.tif", "-o", dir / "e.g4"}, "e.g4"},
      {"encode to a TIFF", {"encode", "--coding", "g3-2d", dir / "cut.tif", "-o", dir / "e.tif"}, "e.tif"},
      {"encode into a folder", {"encode", "--coding", "g4", dir / "cut.tif", "-o", dir / "folder/"}, "folder/cut.g4"},
      {"info", {"info", dir / "cut.tif"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.code, 3) << r.err;
    const std::string& said = std::string(c.output).empty() ? r.out : r.err;
    EXPECT_TRUE(Contains(said, "strip 1")) << said;
    if (std::string(c.output).empty()) continue;
    // The rows that decoded are kept; those lost are white.
    EXPECT_TRUE(Contains(r.err, " of 80 rows decoded")) << r.err;
    EXPECT_TRUE(Exists(dir / c.output));
  }
}

// Patches the Compression tag of a classic little-endian TIFF's first
// directory.
bool SetCompressionTag(const std::string& path, uint16_t compression) {
  std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < 8 || b[0] != 'I' || b[1] != 'I') return false;
  const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
  if (ifd + 2u > b.size()) return false;
  const uint32_t entries = b[ifd] | b[ifd + 1] << 8;
  for (uint32_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
    uint8_t* e = b.data() + ifd + 2 + 12 * i;
    if ((e[0] | e[1] << 8) != 259) continue;
    e[8] = static_cast<uint8_t>(compression);
    e[9] = static_cast<uint8_t>(compression >> 8);
    WriteBytes(path, b);
    return true;
  }
  return false;
}

// The number just after `lead` in `text`; -1 when absent.
int NumberAfter(const std::string& text, const std::string& lead) {
  const std::size_t at = text.find(lead);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + lead.size());
}

// N in "N of H rows decoded" in `text`; -1 when absent.
int RowsDecoded(const std::string& text, int32_t height) {
  const std::size_t at = text.find(" of " + std::to_string(height) + " rows decoded");
  if (at == std::string::npos || at == 0) return -1;
  const std::size_t start = text.rfind(' ', at - 1);
  return start == std::string::npos ? -1 : std::atoi(text.c_str() + start + 1);
}

// Group 4 strips under a Compression that says Group 3: every strip is
// damaged from its first rows. The counts never exceed the page's rows,
// and decode and info name the same rows decoded.
TEST(CliTiffStrips, MislabelledStripsGiveCountsWithinThePageOnEveryRoute) {
  TempDir dir;
  struct Layout {
    std::string what;
    Image page;
    int32_t per_strip;
  };
  std::vector<Layout> layouts;
  for (const uint32_t seed : {31u, 32u, 33u})
    for (const int32_t per_strip : {8, 40, 80})
      layouts.push_back({"seed " + std::to_string(seed), Synthetic(640, 80, seed), per_strip});
  // The sample page in 16-row strips: text, whose strips mostly stop at
  // their first row.
  ASSERT_EQ(RunCli({"decode", "--coding", "g4", "--width", "1728",
                    std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page.g4", "-o", dir / "sample.pbm"})
                .code,
            0);
  const std::optional<Image> sample = ReadPbm(dir / "sample.pbm");
  ASSERT_TRUE(sample);
  layouts.push_back({"the sample page", *sample, 16});

  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what + ", " + std::to_string(l.per_strip) + " rows a strip");
    const Image& page = l.page;
    const int32_t height = page.height;
    std::vector<std::vector<uint8_t>> strips;
    for (int32_t y = 0; y < height; y += l.per_strip)
      strips.push_back(Coded(dir, page.Rows(y, std::min(l.per_strip, height - y)), "g4"));
    if (strips.size() > 1) {
      ASSERT_TRUE(WriteStrips(dir / "mis.tif", page, 4, 0, l.per_strip, strips));
    } else {
      WritePbm(dir / "mis.pbm", page);
      ASSERT_EQ(RunCli({"encode", "--coding", "g4", dir / "mis.pbm", "-o", dir / "mis.tif"}).code, 0);
    }
    ASSERT_TRUE(SetCompressionTag(dir / "mis.tif", 3));

    const RunResult decoded = RunCli({"decode", dir / "mis.tif", "-o", dir / "out.tif"});
    EXPECT_EQ(decoded.code, 3) << decoded.err;
    const RunResult info = RunCli({"info", dir / "mis.tif"});
    EXPECT_EQ(info.code, 3) << info.out;
    const int rows = RowsDecoded(decoded.err, height);
    EXPECT_GE(rows, 0) << decoded.err;
    EXPECT_EQ(NumberAfter(info.out, "decodes: "), rows) << decoded.err << info.out;
    // The report counts no more damaged rows than rows, beside the one a
    // stop ended the page in.
    const int reported_rows = NumberAfter(info.out, "report: ");
    const int reported_damaged = NumberAfter(info.out, "report: " + std::to_string(reported_rows) + " rows; ");
    EXPECT_GE(reported_rows, 0) << info.out;
    EXPECT_GE(reported_damaged, 1) << info.out;
    EXPECT_LE(reported_damaged, reported_rows + 1) << info.out;
    const FaxTags tags = ReadFaxTags(dir / "out.tif", 0);
    EXPECT_EQ(tags.clean, 2);
    EXPECT_LE(tags.bad, static_cast<uint32_t>(height));
    EXPECT_GE(tags.bad, static_cast<uint32_t>(height - rows)) << "the rows lost are bad";
    EXPECT_LE(tags.consecutive, tags.bad);
  }
}

}  // namespace

namespace {

Image Crop(const Image& page, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  Image out(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.Set(x, y, x0 + x < page.width && y0 + y < page.height && page.Get(x0 + x, y0 + y));
  return out;
}

// Tiles past the page's right and bottom edges: each tile row goes into
// the page a byte at a time, cut where the page ends (435 = 256 + 179, the
// last byte a partial one) and nothing of the tile past the edge shows.
TEST(CliTiffStrips, TilesPastThePageEdgesGiveThePage) {
  TempDir dir;
  constexpr int32_t kTile = 256, kTileRows = 32, kWidth = 435, kHeight = 50;
  const Image page = Synthetic(kWidth, kHeight, 43);
  // Each tile is coded whole: black past the page's edges, which must not show.
  Image full(2 * kTile, 2 * kTileRows);
  for (int32_t y = 0; y < full.height; ++y)
    for (int32_t x = 0; x < full.width; ++x) full.Set(x, y, x >= kWidth || y >= kHeight || page.Get(x, y));
  TIFF* tif = TIFFOpen((dir / "edges.tif").c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kHeight));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(kTile));
  TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(kTileRows));
  uint32_t index = 0;
  for (int32_t ty = 0; ty < 2; ++ty)
    for (int32_t tx = 0; tx < 2; ++tx, ++index) {
      const std::vector<uint8_t> tile = Coded(dir, Crop(full, tx * kTile, ty * kTileRows, kTile, kTileRows), "g4");
      ASSERT_EQ(TIFFWriteRawTile(tif, index, const_cast<uint8_t*>(tile.data()), static_cast<tmsize_t>(tile.size())),
                static_cast<tmsize_t>(tile.size()));
    }
  ASSERT_TRUE(TIFFWriteDirectory(tif));
  TIFFClose(tif);
  const RunResult r = RunCli({"decode", dir / "edges.tif", "-o", dir / "edges.pbm"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::optional<Image> got = ReadPbm(dir / "edges.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(page, *got), "same");
}

TEST(CliTiffStrips, ACutTileLosesOnlyItsOwnRowsAndReadsNothingOfItsNeighbour) {
  TempDir dir;
  constexpr int32_t kTile = 256, kTileRows = 32;
  const Image page = Synthetic(2 * kTile, 2 * kTileRows, 41);
  std::vector<std::vector<uint8_t>> tiles;
  for (int32_t ty = 0; ty < 2; ++ty)
    for (int32_t tx = 0; tx < 2; ++tx) tiles.push_back(Coded(dir, Crop(page, tx * kTile, ty * kTileRows, kTile, kTileRows), "g4"));
  // The first tile keeps half its bytes; the second tile's bytes follow.
  tiles[0].resize(tiles[0].size() / 2);
  TIFF* tif = TIFFOpen((dir / "tiled.tif").c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(kTile));
  TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(kTileRows));
  for (std::size_t i = 0; i < tiles.size(); ++i)
    ASSERT_EQ(TIFFWriteRawTile(tif, static_cast<uint32_t>(i), tiles[i].data(), static_cast<tmsize_t>(tiles[i].size())),
              static_cast<tmsize_t>(tiles[i].size()));
  ASSERT_TRUE(TIFFWriteDirectory(tif));
  TIFFClose(tif);

  const RunResult r = RunCli({"decode", dir / "tiled.tif", "-o", dir / "tiled.pbm"});
  EXPECT_EQ(r.code, 3) << r.err;
  const std::optional<Image> got = ReadPbm(dir / "tiled.pbm");
  ASSERT_TRUE(got);
  // The other tiles across and below decode whole.
  EXPECT_EQ(Compare(Crop(page, kTile, 0, kTile, kTileRows), Crop(*got, kTile, 0, kTile, kTileRows)), "same");
  EXPECT_EQ(Compare(page.Rows(kTileRows, kTileRows), got->Rows(kTileRows, kTileRows)), "same");
  // The cut tile keeps the rows its bytes hold; below them it is white.
  int32_t kept = 0;
  while (kept < kTileRows && Crop(*got, 0, kept, kTile, 1) == Crop(page, 0, kept, kTile, 1)) ++kept;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kTileRows);
  for (int32_t y = kept; y < kTileRows; ++y) EXPECT_EQ(Crop(*got, 0, y, kTile, 1), Image(kTile, 1)) << "row " << y;
}

}  // namespace

namespace {

// A one-page PDF showing one image XObject: `dict` is the image dictionary's
// entries (without Length), `data` its stream.
void WriteMiniPdf(const std::string& path, const std::string& dict, const std::vector<uint8_t>& data) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::string content = "q 100 0 0 100 0 0 cm /Im0 Do Q\n";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /Im0 5 0 R >> >> "
         "/Contents 4 0 R >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  object("<< /Type /XObject /Subtype /Image " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data.begin(), data.end()) + "\nendstream");
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  WriteBytes(path, std::vector<uint8_t>(pdf.begin(), pdf.end()));
}

TEST(CliPdf, StreamFormsOfDecodeParmsAreReadOddParametersRefusedAndDamageExitsWith3) {
  TempDir dir;
  const Image page = Synthetic(320, 60, 51);
  const std::vector<uint8_t> g4 = Coded(dir, page, "g4");
  const std::string common = "/Width 320 /Height 60 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode ";

  // Whole: decodes; cut in half: the rows before the cut, exit 3.
  WriteMiniPdf(dir / "whole.pdf", common + "/DecodeParms << /K -1 /Columns 320 /Rows 60 >>", g4);
  RunResult r = RunCli({"decode", dir / "whole.pdf", "-o", dir / "whole.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::optional<Image> got = ReadPbm(dir / "whole.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(page, *got), "same");
  WriteMiniPdf(dir / "cut.pdf", common + "/DecodeParms << /K -1 /Columns 320 /Rows 60 >>",
               std::vector<uint8_t>(g4.begin(), g4.begin() + static_cast<std::ptrdiff_t>(g4.size() / 2)));
  r = RunCli({"decode", dir / "cut.pdf", "-o", dir / "cut.pbm"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "the data ends inside row")) << r.err;
  got = ReadPbm(dir / "cut.pbm");
  ASSERT_TRUE(got);
  EXPECT_EQ(Compare(page.Rows(0, 10), got->Rows(0, 10)), "same");
  r = RunCli({"info", dir / "cut.pdf"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(Contains(r.out, "decodes: ")) << r.out;

  // Decode [1 0] inverts what is shown.
  WriteMiniPdf(dir / "inverted.pdf", common + "/Decode [1 0] /DecodeParms << /K -1 /Columns 320 /Rows 60 >>", g4);
  r = RunCli({"decode", dir / "inverted.pdf", "-o", dir / "inverted.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  got = ReadPbm(dir / "inverted.pbm");
  ASSERT_TRUE(got);
  Image inverted = page;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) inverted.Set(x, y, !page.Get(x, y));
  EXPECT_EQ(Compare(inverted, *got), "same");

  // The stream forms DecodeParms name: byte-aligned G4 rows, G3 rows without
  // EOLs (EndOfLine false), each coded so by our encoder, decode to the page;
  // data that does not match its parameters is damage (exit 3).
  struct Form {
    const char* what;
    std::vector<std::string> encode;
    std::string parms;
  };
  const Form forms[] = {
      {"G4 byte-aligned", {"--coding", "g4", "--byte-aligned"}, "/K -1 /Columns 320 /EncodedByteAlign true"},
      {"G3 without EOLs", {"--coding", "g3-1d", "--no-eol"}, "/K 0 /Columns 320 /EndOfLine false"},
      {"G3 2-D without EOLs, aligned",
       {"--coding", "g3-2d", "--no-eol", "--byte-aligned"},
       "/K 4 /Columns 320 /EndOfLine false /EncodedByteAlign true"},
  };
  WritePbm(dir / "page.pbm", page);
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    std::vector<std::string> enc = {"encode", dir / "page.pbm", "-o", dir / "form.raw"};
    enc.insert(enc.end(), f.encode.begin(), f.encode.end());
    ASSERT_EQ(RunCli(enc).code, 0);
    WriteMiniPdf(dir / "form.pdf", common + "/DecodeParms << " + f.parms + " >>", ReadBytes(dir / "form.raw"));
    r = RunCli({"decode", dir / "form.pdf", "-o", dir / "form.pbm"});
    ASSERT_EQ(r.code, 0) << r.err;
    got = ReadPbm(dir / "form.pbm");
    ASSERT_TRUE(got);
    EXPECT_EQ(Compare(page, *got), "same");
  }
  WriteMiniPdf(dir / "unaligned.pdf", common + "/DecodeParms << /K -1 /Columns 320 /EncodedByteAlign true >>", g4);
  r = RunCli({"decode", dir / "unaligned.pdf", "-o", dir / "unaligned.pbm"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "damaged row")) << r.err;
  r = RunCli({"info", dir / "unaligned.pdf"});
  EXPECT_EQ(r.code, 3) << r.out;

  // Inconsistent parameters: refused, named.
  struct Case {
    const char* what;
    std::string dict;
    std::vector<uint8_t> data;
    const char* message;
  };
  const Case cases[] = {
      {"Columns not Width", common + "/DecodeParms << /K -1 /Columns 1728 >>", g4, "differs from Columns"},
      // Named as written, not as narrowed or clamped.
      {"negative Columns", common + "/DecodeParms << /K -1 /Columns -5 >>", g4, "Columns -5 is not 1 to 32764"},
      {"negative Rows", common + "/DecodeParms << /K -1 /Columns 320 /Rows -7 >>", g4, "Rows -7 is not 0"},
      {"behind Flate", "/Width 320 /Height 60 /BitsPerComponent 1 /Filter [/FlateDecode /CCITTFaxDecode]", g4,
       "behind another filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMiniPdf(dir / "odd.pdf", c.dict, c.data);
    r = RunCli({"decode", dir / "odd.pdf", "-o", dir / "odd.pbm"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(Exists(dir / "odd.pbm"));
    r = RunCli({"info", dir / "odd.pdf"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.out, std::string("cannot decode: ")) && Contains(r.out, c.message)) << r.out;
  }

  // No CCITT image, and no PDF at all.
  WriteMiniPdf(dir / "flate.pdf", "/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8", std::vector<uint8_t>(16, 0));
  r = RunCli({"decode", dir / "flate.pdf", "-o", dir / "none.pbm"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, "no CCITT-coded images")) << r.err;
}

}  // namespace
