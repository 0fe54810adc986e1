// SPDX-License-Identifier: MIT
// faxbench: decode and encode speed of faxcodec against libtiff and MuPDF,
// on the same streams and bitmaps, in one run.
//
//   faxbench [--pages DIR] [--only NAME,...] [--coding g3-1d,g3-2d,g4]
//            [--reps N] [--min-ms MS] [--clock wall|cpu] [--no-mupdf] [--scratch DIR]
//   faxbench --smoke            one small built-in page, every codec once
//   faxbench --once PAGE.pbm CODING CODEC OP
//                               one operation inside faxbench_measured (for
//                               valgrind --tool=callgrind --toggle-collect);
//                               CODEC ours, libtiff or mupdf, OP decode or
//                               encode (ours also pixels: the core's decode
//                               straight to pixels);
//                               CODEC kernel, OP paint or scan: the kernel's
//                               run painting or run scan of the page; CODEC
//                               tiff-layout, OP strip, strips16, tiles256 or
//                               tiles256band (flags 0, the band bitmap):
//                               our loaders on the page as tiffcp stores it;
//                               --repeat N (before --once) runs it N times
//                               (for a sampling profiler such as perf)
//   faxbench --count PAGE.pbm   code words per coding of a page
//   faxbench --kernel [--pages DIR] [--only ...]
//                               the kernel's run painting (RunRows into a
//                               bitmap, as every load does) and run scan alone
//   faxbench --memory [--pages DIR] [--only PAGE] [--coding ...]
//                               the decoder's peak kernel memory on one page
//                               and on a 200000-row stream of the page
//                               repeated (goal: the same)
//   faxbench --tiles [--pages DIR] [--only ...] [--coding ...]
//                               our loaders on the page as tiffcp stores it in
//                               a TIFF: one strip, 16-row strips, 256 x 256
//                               tiles with the run store (goal: each at most
//                               1.2x one strip), and the tiles with flags 0
//                               (the band bitmap; no goal)
//
// For every page and coding the page is encoded with our encoder; that
// stream is what every decoder decodes, and each decoder's rows are compared
// with the page before anything is timed (a mismatch ends the run with exit
// status 1). Times are medians over --reps batches of back-to-back
// operations, each batch at least --min-ms long, on a monotonic clock; the
// batches of the codecs alternate, so that all of them see the same machine.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench.h"

using namespace fax::bench;

namespace {

struct Options {
  std::string pages_dir = "build/bench-pages";
  std::vector<std::string> only;
  std::vector<Coding> codings{Coding::kG31D, Coding::kG32D, Coding::kG4};
  int reps = 7;
  long repeat = 1;  // --once: how many times the operation runs
  double min_ms = 30;
  bool mupdf = true;
  bool smoke = false;
  bool cpu_clock = false;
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

// The goal table: the speed each kind of page has to reach against libtiff,
// in decode and in encode, in every coding. Text pages 3x; dense pages
// (dithered, halftone, noise, 5 pt text) 2x; the all-white page 1.5x.
enum class PageKind { kOther, kText, kDense, kWhite };
inline constexpr int kPageKinds = 4;

PageKind KindOf(const std::string& name) {
  static const struct {
    const char* prefix;
    PageKind kind;
  } kKinds[] = {{"text", PageKind::kText},       {"wide-text", PageKind::kText},      {"dense-text", PageKind::kDense},
                {"ordered", PageKind::kDense},   {"halftone", PageKind::kDense},      {"diffusion", PageKind::kDense},
                {"noise", PageKind::kDense},     {"wide-diffusion", PageKind::kDense}, {"white", PageKind::kWhite}};
  for (const auto& k : kKinds)
    if (name.compare(0, std::strlen(k.prefix), k.prefix) == 0) return k.kind;
  return PageKind::kOther;
}

double GoalOf(PageKind kind) {
  switch (kind) {
    case PageKind::kText: return 3;
    case PageKind::kDense: return 2;
    case PageKind::kWhite: return 1.5;
    case PageKind::kOther: break;
  }
  return 0;
}

const char* KindName(PageKind kind) {
  switch (kind) {
    case PageKind::kText: return "text pages";
    case PageKind::kDense: return "dense pages";
    case PageKind::kWhite: return "all-white page";
    case PageKind::kOther: break;
  }
  return "other pages";
}

double GoalFor(const std::string& name) { return GoalOf(KindOf(name)); }

// The clock batches are timed with: CLOCK_MONOTONIC (wall time), or with
// --clock cpu the thread's CPU time, which leaves out the time the thread
// waits for a core on a busy machine.
double Now(const Options& o) {
  timespec ts{};
  clock_gettime(o.cpu_clock ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds per operation for each of `ops`: the median over `reps` rounds.
// Each op is calibrated once so that a batch of back-to-back runs lasts at
// least min_ms; a round then times one batch of every op in turn, so that all
// ops see the same conditions on a busy machine and their ratios hold even
// when the absolute speed drifts.
struct Op {
  const char* what;
  std::function<bool()> run;
};

std::vector<double> Measure(const std::vector<Op>& ops, const Options& o) {
  std::vector<double> result(ops.size(), 0);
  for (const Op& op : ops)
    if (!op.run()) Fail(std::string(op.what) + " failed");  // warm-up
  if (o.smoke) return result;
  auto batch = [&](const Op& op, long n) {
    const double t0 = Now(o);
    for (long i = 0; i < n; ++i)
      if (!op.run()) Fail(std::string(op.what) + " failed");
    return Now(o) - t0;
  };
  std::vector<long> count(ops.size(), 1);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    long& n = count[k];
    double t = batch(ops[k], n);
    while (t * 1000 < o.min_ms) {
      const double want = o.min_ms / 1000 * 1.2;
      const long next = t > 0 ? static_cast<long>(n * want / t) + 1 : n * 10;
      n = std::max(n * 2, std::min(next, n * 100));
      t = batch(ops[k], n);
    }
  }
  std::vector<std::vector<double>> per_op(ops.size());
  for (int r = 0; r < o.reps; ++r)
    for (std::size_t k = 0; k < ops.size(); ++k)
      per_op[k].push_back(batch(ops[k], count[k]) / static_cast<double>(count[k]));
  for (std::size_t k = 0; k < ops.size(); ++k) {
    std::sort(per_op[k].begin(), per_op[k].end());
    result[k] = per_op[k][per_op[k].size() / 2];
  }
  return result;
}

struct Row {
  std::string page;
  Coding coding;
  uint32_t width;
  std::size_t stream_bytes;
  uint64_t codes;
  double ours_dec, tiff_dec, mupdf_dec;  // seconds per page (0: not run)
  double pixels_dec;                     // our decode straight to pixels
  double ours_enc, tiff_enc;
  std::size_t bitmap_bytes;
  double goal;
};

double PagesPerSecond(double s) { return s > 0 ? 1 / s : 0; }

void PrintHeader() {
  std::printf(
      "| page | coding | width | stream bytes | dec ours p/s | dec libtiff p/s | dec MuPDF p/s | dec ours/libtiff | "
      "dec ours MB/s | dec pixels p/s | dec pixels/libtiff | enc ours p/s | enc libtiff p/s | enc ours/libtiff | "
      "enc ours MB/s | goal |\n"
      "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
}

std::string Verdict(const Row& r) {
  if (r.goal == 0 || r.ours_dec == 0) return "-";
  const double dec = r.tiff_dec / r.ours_dec;
  const double enc = r.tiff_enc / r.ours_enc;
  char buf[96];
  if (dec >= r.goal && enc >= r.goal) {
    std::snprintf(buf, sizeof buf, "%.3gx met", r.goal);
  } else {
    std::snprintf(buf, sizeof buf, "%.3gx SHORT:%s%s", r.goal, dec < r.goal ? " dec" : "", enc < r.goal ? " enc" : "");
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
  std::printf("| %s | %s | %u | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.page.c_str(),
              CodingName(r.coding), r.width, r.stream_bytes, num(PagesPerSecond(r.ours_dec)).c_str(),
              num(PagesPerSecond(r.tiff_dec)).c_str(), num(PagesPerSecond(r.mupdf_dec)).c_str(),
              ratio(r.ours_dec, r.tiff_dec).c_str(), num(dec_mbs).c_str(), num(PagesPerSecond(r.pixels_dec)).c_str(),
              ratio(r.pixels_dec, r.tiff_dec).c_str(), num(PagesPerSecond(r.ours_enc)).c_str(),
              num(PagesPerSecond(r.tiff_enc)).c_str(), ratio(r.ours_enc, r.tiff_enc).c_str(), num(enc_mbs).c_str(),
              Verdict(r).c_str());
  std::fflush(stdout);
}

// The same times per code word (every mode, make-up and terminating code,
// and EOLs; see CountCodeWords), which shows how the cost grows with the
// width and with the content rather than with the page.
void PrintPerCode(const std::vector<Row>& rows) {
  std::printf(
      "\nnanoseconds per code word\n\n"
      "| page | coding | width | code words | dec ours | dec libtiff | dec MuPDF | enc ours | enc libtiff |\n"
      "|---|---|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Row& r : rows) {
    auto ns = [&](double seconds) {
      char b[32];
      if (seconds <= 0 || r.codes == 0) return std::string("-");
      std::snprintf(b, sizeof b, "%.1f", seconds * 1e9 / static_cast<double>(r.codes));
      return std::string(b);
    };
    std::printf("| %s | %s | %u | %llu | %s | %s | %s | %s | %s |\n", r.page.c_str(), CodingName(r.coding), r.width,
                static_cast<unsigned long long>(r.codes), ns(r.ours_dec).c_str(), ns(r.tiff_dec).c_str(),
                ns(r.mupdf_dec).c_str(), ns(r.ours_enc).c_str(), ns(r.tiff_enc).c_str());
  }
}

// The closing summary: each operation in each coding against the goal table,
// with the lowest ratio among the pages of each kind (and which page it was).
void PrintGoalSummary(const std::vector<Row>& rows, const Options& o) {
  std::printf("\ngoals (ours/libtiff; each cell the lowest ratio among the pages of its kind)\n\n| operation | coding |");
  for (int k = 1; k < kPageKinds; ++k)
    std::printf(" %s >= %.3gx |", KindName(static_cast<PageKind>(k)), GoalOf(static_cast<PageKind>(k)));
  std::printf("\n|---|---|");
  for (int k = 1; k < kPageKinds; ++k) std::printf("---|");
  std::printf("\n");
  int cells = 0, short_cells = 0;
  for (const char* op : {"decode", "decode to pixels", "encode"}) {
    for (Coding c : o.codings) {
      std::printf("| %s | %s |", op, CodingName(c));
      for (int k = 1; k < kPageKinds; ++k) {
        const PageKind kind = static_cast<PageKind>(k);
        const Row* worst = nullptr;
        double lowest = 0;
        for (const Row& r : rows) {
          if (r.coding != c || KindOf(r.page) != kind) continue;
          const double ratio = op[0] == 'e'               ? r.tiff_enc / r.ours_enc
                               : std::strlen(op) > 6 ? r.tiff_dec / r.pixels_dec
                                                     : r.tiff_dec / r.ours_dec;
          if (!worst || ratio < lowest) {
            worst = &r;
            lowest = ratio;
          }
        }
        if (!worst) {
          std::printf(" - |");
          continue;
        }
        ++cells;
        const bool met = lowest >= GoalOf(kind);
        if (!met) ++short_cells;
        std::printf(" %.2f (%s) %s |", lowest, worst->page.c_str(), met ? "met" : "SHORT");
      }
      std::printf("\n");
    }
  }
  if (short_cells == 0)
    std::printf("\nevery operation meets its goal (%d cells)\n", cells);
  else
    std::printf("\n%d of %d cells short of the goal\n", short_cells, cells);
}

// Verifies every decoder on the page's stream, then times everything.
Row BenchPage(const Page& page, Coding coding, const Options& o) {
  Row row{};
  row.page = page.name;
  row.coding = coding;
  row.width = static_cast<uint32_t>(page.width);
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
  if (!ours.CheckedDecodePixels(error)) wrong.push_back("our decode to pixels: " + error);
  else if (const int64_t bad = FirstDifferentRow(page, ours.Decoded(), ours.DecodedRowBytes()); bad >= 0)
    wrong.push_back("our decode to pixels: row " + std::to_string(bad) + " differs");
  if (!wrong.empty()) {
    std::string message = where + ": decoders disagree with the page";
    for (const std::string& w : wrong) message += "\n  " + w;
    Fail(message);
  }
  if (!tiff.PrepareEncode(coding, error)) Fail(where + ": libtiff: " + error);

  std::vector<Op> ops{{"our decode", [&] { return ours.DecodeOnce(); }},
                      {"libtiff decode", [&] { return tiff.DecodeOnce(); }},
                      {"our encode", [&] { return ours.EncodeOnce(coding); }},
                      {"libtiff encode", [&] { return tiff.EncodeOnce(); }}};
  ops.push_back({"our decode to pixels", [&] { return ours.DecodePixelsOnce(); }});
  if (use_mupdf) ops.push_back({"MuPDF decode", [&] { return mupdf.DecodeOnce(); }});
  const std::vector<double> t = Measure(ops, o);
  row.ours_dec = t[0];
  row.tiff_dec = t[1];
  row.ours_enc = t[2];
  row.tiff_enc = t[3];
  row.pixels_dec = t[4];
  if (use_mupdf) row.mupdf_dec = t[5];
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
  if (argc < 4)
    Fail("--once needs PAGE.pbm CODING CODEC OP (CODEC: ours, libtiff, mupdf with OP decode or encode; kernel with "
         "OP paint or scan)");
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
  KernelRuns kernel(page);
  TiledPage tiled(page, coding, o.scratch);
  if (codec == "tiff-layout" && (op == "strip" || op == "strips16" || op == "tiles256" || op == "tiles256band")) {
    if (!tiled.Prepare(error)) Fail(error);
    const Layout l = op == "strip"      ? Layout::kOneStrip
                     : op == "strips16" ? Layout::kStrips16
                     : op == "tiles256" ? Layout::kTiles256
                                        : Layout::kTiles256Band;
    if (!tiled.CheckedDecode(l, error)) Fail(error);
    run = [&tiled, l] { return tiled.Decode(l); };
  } else if (codec == "kernel" && (op == "paint" || op == "scan")) {
    if (!kernel.CheckedPaint(error)) Fail(error);
    if (op == "paint") run = [&] { return kernel.Paint(); };
    else run = [&] { return kernel.Scan(); };
  } else if (codec == "ours" && op == "decode") {
    if (!ours.SetStream(coding, stream, error)) Fail(error);
    run = [&] { return ours.DecodeOnce(); };
  } else if (codec == "ours" && op == "pixels") {
    if (!ours.SetStream(coding, stream, error)) Fail(error);
    if (!ours.CheckedDecodePixels(error)) Fail(error);
    run = [&] { return ours.DecodePixelsOnce(); };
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
  const double t0 = Now(o);
  for (long i = 0; i < o.repeat; ++i)
    if (!faxbench_measured(run)) Fail("the measured run failed");
  const double seconds = (Now(o) - t0) / static_cast<double>(o.repeat);
  std::printf("%s %s %s %s: %llu code words, %zu stream bytes, %llu runs", page.name.c_str(), CodingName(coding),
              codec.c_str(), op.c_str(), static_cast<unsigned long long>(CountCodeWords(page, coding)), stream.size(),
              static_cast<unsigned long long>(kernel.Runs()));
  if (o.repeat > 1) std::printf("; %.2f us a run (%s clock)", seconds * 1e6, o.cpu_clock ? "CPU" : "wall");
  std::printf("\n");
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

// Our loaders on each page in the three TIFF layouts: every layout is
// decoded and compared with the page first, then the three are timed in
// turn. A layout should cost at most 1.2 times the one-strip page; the
// tiles loaded with flags 0 (the band bitmap, a decoder per tile) are shown
// beside them, without a goal.
int RunTiles(const std::vector<Page>& pages, const Options& o) {
  constexpr double kTileGoal = 1.2;
  std::printf("our loaders on the page as tiffcp stores it; time relative to one strip (goal <= %.1fx); median of %d "
              "batches of >= %.0f ms of %s time\n\n",
              kTileGoal, o.reps, o.min_ms, o.cpu_clock ? "thread CPU" : "wall");
  // "bytes x": the layout's coded bytes against one strip's (tiles and
  // strips code more rows, each tile row with its own codes), a floor for
  // its time.
  std::printf("| page | coding | one strip p/s | 16-row strips p/s | x one strip | bytes x | 256x256 tiles p/s | "
              "x one strip | bytes x | goal | tiles, flags 0 p/s | x one strip |\n"
              "|---|---|--:|--:|--:|--:|--:|--:|--:|---|--:|--:|\n");
  int short_rows = 0;
  for (const Page& page : pages) {
    for (Coding c : o.codings) {
      TiledPage t(page, c, o.scratch);
      std::string error;
      if (!t.Prepare(error)) Fail(page.name + " " + CodingName(c) + ": " + error);
      for (Layout l : kLayouts)
        if (!t.CheckedDecode(l, error)) Fail(page.name + " " + CodingName(c) + ": " + error);
      std::vector<Op> ops;
      for (Layout l : kLayouts) ops.push_back({LayoutName(l), [&t, l] { return t.Decode(l); }});
      const std::vector<double> s = Measure(ops, o);
      if (o.smoke) continue;
      const double strips = s[1] / s[0], tiles = s[2] / s[0];
      const bool met = strips <= kTileGoal && tiles <= kTileGoal;
      if (!met) ++short_rows;
      const double one = static_cast<double>(t.CodedBytes(Layout::kOneStrip));
      std::printf("| %s | %s | %.0f | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f | %s | %.0f | %.2f |\n",
                  page.name.c_str(), CodingName(c), 1 / s[0], 1 / s[1], strips, t.CodedBytes(Layout::kStrips16) / one,
                  1 / s[2], tiles, t.CodedBytes(Layout::kTiles256) / one, met ? "met" : "SHORT", 1 / s[3],
                  s[3] / s[0]);
      std::fflush(stdout);
    }
  }
  if (o.smoke) {
    std::printf("tiles smoke run: every layout decoded to the page\n");
    return 0;
  }
  if (short_rows == 0)
    std::printf("\nevery layout within %.1fx of one strip\n", kTileGoal);
  else
    std::printf("\n%d page/coding pairs short of the goal\n", short_rows);
  return 0;
}

// The decoder's working set does not grow with the stream: the peak kernel
// memory of a decode of the page and of a 200000-row stream of its rows
// repeated, rows counted and dropped (no output bitmap).
int RunMemory(const Page& page, const Options& o) {
  constexpr uint32_t kTallRows = 200000;
  Page tall;
  tall.name = page.name + "-tall";
  tall.width = page.width;
  tall.height = kTallRows;
  tall.bits.resize(tall.RowBytes() * kTallRows);
  for (uint32_t y = 0; y < kTallRows; ++y)
    std::memcpy(tall.bits.data() + y * tall.RowBytes(), page.Row(y % page.height), page.RowBytes());
  std::printf("decoder peak kernel memory (Qo_LoadRawFax, rows counted and dropped), %s\n\n"
              "| coding | rows | stream bytes | rows decoded | peak bytes | allocations |\n|---|--:|--:|--:|--:|--:|\n",
              page.name.c_str());
  bool same = true;
  for (Coding c : o.codings) {
    int64_t first_peak = -1;
    for (const Page* p : {static_cast<const Page*>(&page), static_cast<const Page*>(&tall)}) {
      OurCodec ours(*p, o.scratch);
      std::vector<uint8_t> stream;
      std::string error;
      if (!ours.EncodeToMemory(c, stream, error)) Fail(p->name + ": " + error);
      DecodeMemory m;
      if (!MeasureDecodeMemory(stream, c, p->width, static_cast<int32_t>(p->height), o.scratch, m) ||
          m.rows != static_cast<int32_t>(p->height))
        Fail(p->name + " " + CodingName(c) + ": the load did not deliver every row");
      std::printf("| %s | %u | %zu | %d | %lld | %lld |\n", CodingName(c), p->height, stream.size(), m.rows,
                  static_cast<long long>(m.peak_bytes), static_cast<long long>(m.allocations));
      if (first_peak < 0) first_peak = m.peak_bytes;
      else if (m.peak_bytes != first_peak) same = false;
    }
  }
  std::printf(same ? "\nthe peak is the same for one page and for %u rows\n"
                   : "\nthe peak GROWS with the stream (one page against %u rows)\n",
              kTallRows);
  return same ? 0 : 1;
}

int RunKernel(const std::vector<Page>& pages, const Options& o) {
  std::printf("| page | width | runs | paint us/page | paint ns/run | scan us/page | scan ns/run |\n"
              "|---|--:|--:|--:|--:|--:|--:|\n");
  for (const Page& page : pages) {
    KernelRuns k(page);
    std::string error;
    if (!k.CheckedPaint(error)) Fail(error);
    const std::vector<double> t =
        Measure({{"painting", [&] { return k.Paint(); }}, {"scanning", [&] { return k.Scan(); }}}, o);
    const double t_paint = t[0], t_scan = t[1];
    const double runs = static_cast<double>(k.Runs());
    std::printf("| %s | %d | %llu | %.1f | %.2f | %.1f | %.2f |\n", page.name.c_str(), page.width,
                static_cast<unsigned long long>(k.Runs()), t_paint * 1e6, t_paint * 1e9 / runs, t_scan * 1e6,
                t_scan * 1e9 / runs);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.scratch = DefaultScratch();
  bool kernel = false;
  bool tiles = false;
  bool memory = false;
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
    else if (a == "--repeat") o.repeat = std::max(1L, std::atol(value().c_str()));
    else if (a == "--min-ms") o.min_ms = std::max(0.0, std::atof(value().c_str()));
    else if (a == "--no-mupdf") o.mupdf = false;
    else if (a == "--scratch") o.scratch = value();
    else if (a == "--smoke") o.smoke = true;
    else if (a == "--clock") {
      const std::string c = value();
      if (c != "wall" && c != "cpu") Fail("--clock takes wall or cpu");
      o.cpu_clock = c == "cpu";
    }
    else if (a == "--kernel") kernel = true;
    else if (a == "--tiles") tiles = true;
    else if (a == "--memory") memory = true;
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
  if (tiles) return RunTiles(pages, o);
  if (memory) return RunMemory(pages.front(), o);
  if (o.mupdf && !MupdfAvailable()) std::printf("MuPDF: not linked into this build; its column stays empty\n");
  if (!o.smoke)
    std::printf("pages/s = pages per second (higher is better); ours/libtiff = how many times faster we are; "
                "median of %d batches of >= %.0f ms of %s time\n\n",
                o.reps, o.min_ms, o.cpu_clock ? "thread CPU" : "wall");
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
  PrintPerCode(rows);
  PrintGoalSummary(rows, o);
  return 0;
}
