// faxbench: decode and encode speed of faxcodec against libtiff and MuPDF,
// on the same streams and bitmaps, in one run.
//
//   faxbench [--pages DIR] [--only NAME,...] [--coding g3-1d,g3-2d,g4]
//            [--reps N] [--min-ms MS] [--no-mupdf] [--scratch DIR]
//   faxbench --smoke            one small built-in page, every codec once
//   faxbench --once PAGE.pbm CODING CODEC OP
//                               one operation inside faxbench_measured (for
//                               valgrind --tool=callgrind --toggle-collect)
//   faxbench --count PAGE.pbm   code words per coding of a page
//   faxbench --kernel [--pages DIR] [--only ...]
//                               the kernel's run painting (RunRows into a
//                               bitmap, as every load does) and run scan alone
//
// For every page and coding the page is encoded with our encoder; that
// stream is what every decoder decodes, and each decoder's rows are compared
// with the page before anything is timed (a mismatch ends the run with exit
// status 1). Times are medians over --reps batches of back-to-back
// operations, each batch at least --min-ms long, on a monotonic clock.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/run_row.h"
#include "kernel/kernel.h"

using namespace fax::bench;

namespace {

struct Options {
  std::string pages_dir = "build/bench-pages";
  std::vector<std::string> only;
  std::vector<Coding> codings{Coding::kG31D, Coding::kG32D, Coding::kG4};
  int reps = 7;
  double min_ms = 30;
  bool mupdf = true;
  bool smoke = false;
  std::string scratch;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "faxbench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t comma = s.find(',', start);
    const std::size_t end = comma == std::string::npos ? s.size() : comma;
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool ParseCoding(const std::string& s, Coding& c) {
  if (s == "g3-1d" || s == "G3-1D") c = Coding::kG31D;
  else if (s == "g3-2d" || s == "G3-2D") c = Coding::kG32D;
  else if (s == "g4" || s == "G4") c = Coding::kG4;
  else return false;
  return true;
}

std::string DefaultScratch() {
  struct stat st{};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The speed each kind of page has to reach against libtiff: text pages 3x,
// dense pages (dithered, halftone, noise) 2x; other pages are reported only.
double GoalFor(const std::string& name) {
  static const struct {
    const char* prefix;
    double goal;
  } kGoals[] = {{"text", 3}, {"dense-text", 3}, {"wide-text", 3}, {"ordered", 2},       {"halftone", 2},
                {"diffusion", 2}, {"noise", 2},   {"wide-diffusion", 2}, {"smoke", 0}};
  for (const auto& g : kGoals)
    if (name.compare(0, std::strlen(g.prefix), g.prefix) == 0) return g.goal;
  return 0;
}

// Seconds per operation: the median over `reps` batches. A batch repeats the
// operation often enough to last at least min_ms (calibrated once).
double Measure(const std::function<bool()>& op, const Options& o, const char* what) {
  using Clock = std::chrono::steady_clock;
  if (!op()) Fail(std::string(what) + " failed");  // warm-up
  if (o.smoke) return 0;
  auto batch = [&](long n) {
    const auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
      if (!op()) Fail(std::string(what) + " failed");
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  long n = 1;
  double t = batch(n);
  while (t * 1000 < o.min_ms) {
    const double want = o.min_ms / 1000 * 1.2;
    const long next = t > 0 ? static_cast<long>(n * want / t) + 1 : n * 10;
    n = std::max(n * 2, std::min(next, n * 100));
    t = batch(n);
  }
  std::vector<double> per_op;
  for (int r = 0; r < o.reps; ++r) per_op.push_back(batch(n) / static_cast<double>(n));
  std::sort(per_op.begin(), per_op.end());
  return per_op[per_op.size() / 2];
}

struct Row {
  std::string page;
  Coding coding;
  uint32_t width;
  std::size_t stream_bytes;
  uint64_t codes;
  double ours_dec, tiff_dec, mupdf_dec;  // seconds per page (0: not run)
  double ours_enc, tiff_enc;
  std::size_t bitmap_bytes;
  double goal;
};

double PagesPerSecond(double s) { return s > 0 ? 1 / s : 0; }

void PrintHeader() {
  std::printf(
      "| page | coding | width | stream bytes | dec ours p/s | dec libtiff p/s | dec MuPDF p/s | dec ours/libtiff | "
      "dec ours MB/s | enc ours p/s | enc libtiff p/s | enc ours/libtiff | enc ours MB/s | goal |\n"
      "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
}

std::string Verdict(const Row& r) {
  if (r.goal == 0 || r.ours_dec == 0) return "-";
  const double dec = r.tiff_dec / r.ours_dec;
  const double enc = r.tiff_enc / r.ours_enc;
  char buf[96];
  if (dec >= r.goal && enc >= r.goal) {
    std::snprintf(buf, sizeof buf, "%.0fx met", r.goal);
  } else {
    std::snprintf(buf, sizeof buf, "%.0fx SHORT:%s%s", r.goal, dec < r.goal ? " dec" : "", enc < r.goal ? " enc" : "");
  }
  return buf;
}

void PrintRow(const Row& r) {
  auto num = [](double v) {
    char b[32];
    if (v <= 0) return std::string("-");
    std::snprintf(b, sizeof b, v >= 100 ? "%.0f" : "%.1f", v);
    return std::string(b);
  };
  auto ratio = [](double ours, double peer) {
    char b[32];
    if (ours <= 0 || peer <= 0) return std::string("-");
    std::snprintf(b, sizeof b, "%.2f", peer / ours);
    return std::string(b);
  };
  const double dec_mbs = r.ours_dec > 0 ? r.bitmap_bytes / r.ours_dec / 1e6 : 0;
  const double enc_mbs = r.ours_enc > 0 ? r.stream_bytes / r.ours_enc / 1e6 : 0;
  std::printf("| %s | %s | %u | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.page.c_str(),
              CodingName(r.coding), r.width, r.stream_bytes, num(PagesPerSecond(r.ours_dec)).c_str(),
              num(PagesPerSecond(r.tiff_dec)).c_str(), num(PagesPerSecond(r.mupdf_dec)).c_str(),
              ratio(r.ours_dec, r.tiff_dec).c_str(), num(dec_mbs).c_str(), num(PagesPerSecond(r.ours_enc)).c_str(),
              num(PagesPerSecond(r.tiff_enc)).c_str(), ratio(r.ours_enc, r.tiff_enc).c_str(), num(enc_mbs).c_str(),
              Verdict(r).c_str());
  std::fflush(stdout);
}

// Verifies every decoder on the page's stream, then times everything.
Row BenchPage(const Page& page, Coding coding, const Options& o) {
  Row row{};
  row.page = page.name;
  row.coding = coding;
  row.width = page.width;
  row.bitmap_bytes = page.RowBytes() * page.height;
  row.goal = GoalFor(page.name);
  row.codes = CountCodeWords(page, coding);
  const std::string where = page.name + " " + CodingName(coding);
  std::string error;

  OurCodec ours(page, o.scratch);
  std::vector<uint8_t> stream;
  if (!ours.EncodeToMemory(coding, stream, error)) Fail(where + ": our encoder: " + error);
  row.stream_bytes = stream.size();

  // Every decoder decodes the same stream before anything is timed; all of
  // them are checked, so that a mismatch shows whether the stream or one
  // decoder is at fault.
  std::vector<std::string> wrong;
  if (!ours.SetStream(coding, stream, error)) Fail(where + ": " + error);
  if (!ours.CheckedDecode(error)) wrong.push_back("our decoder: " + error);
  else if (const int64_t bad = FirstDifferentRow(page, ours.Decoded(), ours.DecodedRowBytes()); bad >= 0)
    wrong.push_back("our decoder: row " + std::to_string(bad) + " differs");

  TiffCodec tiff(page);
  if (!tiff.SetStream(coding, stream, error)) Fail(where + ": libtiff: " + error);
  if (!tiff.DecodeOnce()) wrong.push_back("libtiff could not decode our stream");
  else if (const int64_t bad = FirstDifferentRow(page, tiff.Decoded(), page.RowBytes()); bad >= 0)
    wrong.push_back("libtiff: row " + std::to_string(bad) + " differs");

  MupdfCodec mupdf(page);
  const bool use_mupdf = o.mupdf && MupdfAvailable();
  if (use_mupdf) {
    mupdf.SetStream(coding, stream);
    if (!mupdf.DecodeOnce()) wrong.push_back("MuPDF could not decode our stream");
    else if (const int64_t bad = FirstDifferentRow(page, mupdf.Decoded(), page.RowBytes()); bad >= 0)
      wrong.push_back("MuPDF: row " + std::to_string(bad) + " differs");
  }
  if (!wrong.empty()) {
    std::string message = where + ": decoders disagree with the page";
    for (const std::string& w : wrong) message += "\n  " + w;
    Fail(message);
  }
  if (!tiff.PrepareEncode(coding, error)) Fail(where + ": libtiff: " + error);

  row.ours_dec = Measure([&] { return ours.DecodeOnce(); }, o, "our decode");
  row.tiff_dec = Measure([&] { return tiff.DecodeOnce(); }, o, "libtiff decode");
  if (use_mupdf) row.mupdf_dec = Measure([&] { return mupdf.DecodeOnce(); }, o, "MuPDF decode");
  row.ours_enc = Measure([&] { return ours.EncodeOnce(coding); }, o, "our encode");
  row.tiff_enc = Measure([&] { return tiff.EncodeOnce(); }, o, "libtiff encode");
  return row;
}

std::vector<std::string> PageFiles(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pbm") == 0) files.push_back(dir + "/" + n);
  }
  closedir(d);
  // Pages 1728 wide first, in name order; the wide pages after them.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    const bool wa = a.find("/wide-") != std::string::npos, wb = b.find("/wide-") != std::string::npos;
    return wa != wb ? wb : a < b;
  });
  return files;
}

// ----------------------------------------------------------------------
// --once: a single operation for callgrind.

}  // namespace

// Everything the measured operation executes runs inside this function, so
// `valgrind --tool=callgrind --toggle-collect=faxbench_measured` counts it
// and nothing else.
extern "C" __attribute__((noinline)) bool faxbench_measured(const std::function<bool()>& op) { return op(); }

namespace {

int RunOnce(int argc, char** argv, const Options& o) {
  if (argc < 4) Fail("--once needs PAGE.pbm CODING CODEC OP (CODEC: ours, libtiff, mupdf; OP: decode, encode)");
  Page page;
  std::string error;
  if (!LoadPbm(argv[0], page, error)) Fail(error);
  Coding coding;
  if (!ParseCoding(argv[1], coding)) Fail(std::string("unknown coding ") + argv[1]);
  const std::string codec = argv[2], op = argv[3];
  OurCodec ours(page, o.scratch);
  std::vector<uint8_t> stream;
  if (!ours.EncodeToMemory(coding, stream, error)) Fail(error);
  std::function<bool()> run;
  TiffCodec tiff(page);
  MupdfCodec mupdf(page);
  if (codec == "ours" && op == "decode") {
    if (!ours.SetStream(coding, stream, error)) Fail(error);
    run = [&] { return ours.DecodeOnce(); };
  } else if (codec == "ours" && op == "encode") {
    run = [&] { return ours.EncodeOnce(coding); };
  } else if (codec == "libtiff" && op == "decode") {
    if (!tiff.SetStream(coding, stream, error)) Fail(error);
    run = [&] { return tiff.DecodeOnce(); };
  } else if (codec == "libtiff" && op == "encode") {
    if (!tiff.PrepareEncode(coding, error)) Fail(error);
    run = [&] { return tiff.EncodeOnce(); };
  } else if (codec == "mupdf" && op == "decode") {
    if (!MupdfAvailable()) Fail("MuPDF is not linked into this build");
    mupdf.SetStream(coding, stream);
    run = [&] { return mupdf.DecodeOnce(); };
  } else {
    Fail("unknown codec/operation " + codec + " " + op);
  }
  if (!run()) Fail("the warm-up run failed");
  if (!faxbench_measured(run)) Fail("the measured run failed");
  std::printf("%s %s %s %s: %llu code words, %zu stream bytes\n", page.name.c_str(), CodingName(coding),
              codec.c_str(), op.c_str(), static_cast<unsigned long long>(CountCodeWords(page, coding)), stream.size());
  return 0;
}

int RunCount(const char* path) {
  Page page;
  std::string error;
  if (!LoadPbm(path, page, error)) Fail(error);
  for (Coding c : kCodings)
    std::printf("%s %s %llu\n", page.name.c_str(), CodingName(c),
                static_cast<unsigned long long>(CountCodeWords(page, c)));
  return 0;
}

// The page as the RowBuffers a load would hand to the row callback: first
// row, row count and the RunRows of each batch.
struct Batch {
  int32_t first_row;
  int32_t count;
  std::vector<uint16_t> words;
};

int RunKernel(const std::vector<Page>& pages, const Options& o) {
  std::printf("| page | width | runs | paint us/page | paint ns/run | scan us/page | scan ns/run |\n"
              "|---|--:|--:|--:|--:|--:|--:|\n");
  for (const Page& page : pages) {
    KernelBitmap src, dst;
    for (KernelBitmap* bm : {&src, &dst}) {
      KernelInitBitmap(bm, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), 1);
      if (KernelAllocBitmap(bm, KERNEL_ALLOC_BITMAP_FLAGS) != 1) Fail("no memory for the bitmaps");
    }
    for (uint32_t y = 0; y < page.height; ++y)
      std::memcpy(KernelBitmapRow(&src, static_cast<int32_t>(y)), page.Row(y), page.RowBytes());
    std::vector<Batch> batches;
    std::vector<uint16_t> one(fax::kRowBufferWords);
    uint64_t runs = 0;
    for (uint32_t y = 0; y < page.height; ++y) {
      KernelGetRunRows(&src, nullptr, one.data(), static_cast<int32_t>(y), 1);
      const uint32_t n = fax::RunCount(one.data());
      runs += n;
      if (batches.empty() || batches.back().words.size() + n + 2 > fax::kRowBufferFreeWords)
        batches.push_back(Batch{static_cast<int32_t>(y), 0, {}});
      batches.back().count++;
      batches.back().words.insert(batches.back().words.end(), one.begin(), one.begin() + n + 2);
    }
    FaxLoadProgress progress{};
    progress.total_rows = static_cast<int32_t>(page.height);
    auto paint = [&] {
      for (const Batch& b : batches)
        KernelRowsToBitmap(&progress, &dst, b.words.data(), FAX_ROWS_ALWAYS, b.first_row, b.count, nullptr);
      return true;
    };
    std::memset(dst.bits, 0xA5, static_cast<std::size_t>(dst.bytes_per_line) * page.height);
    paint();
    for (uint32_t y = 0; y < page.height; ++y)
      if (std::memcmp(KernelBitmapRow(&dst, static_cast<int32_t>(y)), page.Row(y), page.RowBytes()) != 0)
        Fail("KernelRowsToBitmap painted row " + std::to_string(y) + " of " + page.name + " wrongly");
    std::vector<uint16_t> buffer(fax::kRowBufferWords);
    auto scan = [&] {
      for (const Batch& b : batches) KernelGetRunRows(&src, nullptr, buffer.data(), b.first_row, b.count);
      return true;
    };
    const double t_paint = Measure(paint, o, "painting");
    const double t_scan = Measure(scan, o, "scanning");
    std::printf("| %s | %u | %llu | %.1f | %.2f | %.1f | %.2f |\n", page.name.c_str(), page.width,
                static_cast<unsigned long long>(runs), t_paint * 1e6, t_paint * 1e9 / static_cast<double>(runs),
                t_scan * 1e6, t_scan * 1e9 / static_cast<double>(runs));
    std::fflush(stdout);
    KernelFreeBitmap(&src);
    KernelFreeBitmap(&dst);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.scratch = DefaultScratch();
  bool kernel = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--pages") o.pages_dir = value();
    else if (a == "--only") o.only = Split(value());
    else if (a == "--coding") {
      o.codings.clear();
      for (const std::string& c : Split(value())) {
        Coding coding;
        if (!ParseCoding(c, coding)) Fail("unknown coding " + c);
        o.codings.push_back(coding);
      }
    } else if (a == "--reps") o.reps = std::max(1, std::atoi(value().c_str()));
    else if (a == "--min-ms") o.min_ms = std::max(0.0, std::atof(value().c_str()));
    else if (a == "--no-mupdf") o.mupdf = false;
    else if (a == "--scratch") o.scratch = value();
    else if (a == "--smoke") o.smoke = true;
    else if (a == "--kernel") kernel = true;
    else if (a == "--once") return RunOnce(argc - i - 1, argv + i + 1, o);
    else if (a == "--count") return RunCount(i + 1 < argc ? argv[i + 1] : "");
    else Fail("unknown option " + a + " (see the comment at the top of bench/faxbench.cpp)");
  }

  std::vector<Page> pages;
  if (o.smoke) {
    pages.push_back(SmokePage());
  } else {
    for (const std::string& f : PageFiles(o.pages_dir)) {
      Page p;
      std::string error;
      if (!LoadPbm(f, p, error)) Fail(error);
      if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), p.name) == o.only.end()) continue;
      pages.push_back(std::move(p));
    }
    if (pages.empty())
      Fail("no pages in " + o.pages_dir + " (make them with bench/make-pages.sh, or run --smoke)");
  }

  if (kernel) return RunKernel(pages, o);
  if (o.mupdf && !MupdfAvailable()) std::printf("MuPDF: not linked into this build; its column stays empty\n");
  if (!o.smoke)
    std::printf("pages/s = pages per second (higher is better); ours/libtiff = how many times faster we are; "
                "median of %d batches of >= %.0f ms\n\n",
                o.reps, o.min_ms);
  PrintHeader();
  std::vector<Row> rows;
  for (const Page& p : pages)
    for (Coding c : o.codings) {
      rows.push_back(BenchPage(p, c, o));
      PrintRow(rows.back());
    }

  if (o.smoke) {
    std::printf("\nsmoke run: every decoder reproduced the page in every coding\n");
    return 0;
  }
  std::printf("\nall decoders produced identical rows on every page and coding\n");
  int short_rows = 0;
  for (const Row& r : rows) {
    if (r.goal == 0) continue;
    const double dec = r.tiff_dec / r.ours_dec, enc = r.tiff_enc / r.ours_enc;
    if (dec < r.goal || enc < r.goal) {
      if (!short_rows++) std::printf("rows short of their goal:\n");
      std::printf("  %s %s: goal %.0fx, decode %.2fx, encode %.2fx\n", r.page.c_str(), CodingName(r.coding), r.goal,
                  dec, enc);
    }
  }
  if (!short_rows) std::printf("every row with a goal meets it\n");
  return 0;
}
