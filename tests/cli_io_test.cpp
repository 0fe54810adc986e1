// SPDX-License-Identifier: MIT
// End-to-end tests of how the faxcodec tool meets the system around it:
// standard input and output, pipes and FIFOs; outputs that are links, FIFOs,
// devices or private files; signals during a batch; picture formats read
// for encoding, checked against netpbm and libtiff; option misuse; what
// `info` says about files that are no fax.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_support.h"

namespace {

using namespace faxtest;

constexpr int kG4 = 68;

std::string Sample(const std::string& coding) { return std::string(FAXCODEC_SOURCE_DIR) + "/samples/fax-page." + coding; }
// Sanitizer builds reserve far more address space than any limit a test
// could set, so the memory-limited runs happen in the plain builds only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Netpbm(const std::string& tool) { return std::string(FAXCODEC_NETPBM_DIR) + "/" + tool; }
#define SKIP_WITHOUT_NETPBM() \
  if (std::string(FAXCODEC_NETPBM_DIR).empty()) GTEST_SKIP() << "netpbm not found at configure time"

// Runs a shell command line; its exit status (128 + signal when killed) and output.
int Shell(const std::string& line, std::string* output = nullptr) {
  std::string out;
  const bool ok = RunProgram("/bin/sh", {"-c", line + "; echo \"exit=$?\""}, &out);
  if (output) *output = out;
  const std::size_t at = out.rfind("exit=");
  return ok && at != std::string::npos ? std::atoi(out.c_str() + at + 5) : -1;
}

// Writes `data` into a FIFO once a reader opens it, on a thread of its own.
std::thread FeedFifo(const std::string& path, std::vector<uint8_t> data) {
  return std::thread([path, data = std::move(data)] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t done = 0; done < data.size();) {
      const ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

// Reads a FIFO to its end on a thread of its own.
std::thread DrainFifo(const std::string& path, std::vector<uint8_t>& into) {
  return std::thread([path, &into] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) into.insert(into.end(), buf, buf + n);
    close(fd);
  });
}

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : ListFolder(folder))
    if (Contains(name, ".part-") || Contains(name, ".raw-")) found.push_back(name);
  return found;
}

// ---------------------------------------------------------------------------
// Standard input and output, pipes and FIFOs: the same bytes as the file route.

TEST(CliPipes, StandardInputPipesAndFifosGiveTheFileRoutesBytes) {
  TempDir dir;
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "file.pbm"}).code, 0);
  const std::vector<uint8_t> page = ReadBytes(dir / "file.pbm");
  ASSERT_GT(page.size(), 4096u * 4) << "the stream must be far longer than a stdio buffer";

  // Probed through a pipe (the probe's trial decodes re-read the input), to
  // a file and to standard output.
  RunOptions piped;
  piped.stdin_data = &g4;
  RunResult r = RunCli({"decode", "-", "-o", dir / "pipe.pbm"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "pipe.pbm"), page);
  r = RunCli({"decode", "-v", "--format", "pbm", "-", "-o", "-"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Bytes(r.out), page) << "-v must not write its line into the data";
  EXPECT_TRUE(Contains(r.err, "- -> -: probed g4")) << r.err;
  // Without --format "-" names no format.
  r = RunCli({"decode", Sample("g4"), "-o", "-"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "give --format")) << r.err;

  // A TIFF through a pipe: libtiff seeks in the in-memory copy.
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.tif"}).code, 0);
  const std::vector<uint8_t> tiff = ReadBytes(dir / "page.tif");
  ASSERT_EQ(RunCli({"decode", dir / "page.tif", "-o", dir / "tiff-page.pbm"}).code, 0);
  piped.stdin_data = &tiff;
  r = RunCli({"decode", "-", "--format", "pbm", "-o", "-"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Bytes(r.out), ReadBytes(dir / "tiff-page.pbm"));
  r = RunCli({"info", "-"}, piped);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "-: TIFF, 1 page")) << r.out;

  // Encode from a pipe to a pipe: the bundled stream back, and a TIFF to
  // standard output when --format says so.
  piped.stdin_data = &page;
  r = RunCli({"encode", "--coding", "g4", "-", "-o", "-"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Bytes(r.out), g4);
  r = RunCli({"encode", "--format", "tif", "-", "-o", "-"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  WriteBytes(dir / "from-stdout.tif", Bytes(r.out));
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "from-stdout.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->compression, COMPRESSION_CCITTFAX4);

  // A FIFO is opened once and read to its end: no hang, every byte.
  for (const char* command : {"decode", "info"}) {
    SCOPED_TRACE(command);
    const std::string fifo = dir / (std::string(command) + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer = FeedFifo(fifo, g4);
    r = std::string(command) == "decode" ? RunCli({"decode", fifo, "-o", dir / "fifo.pbm"}) : RunCli({"info", fifo});
    writer.join();
    EXPECT_EQ(r.code, 0) << r.err;
    if (std::string(command) == "decode") EXPECT_EQ(ReadBytes(dir / "fifo.pbm"), page);
    else EXPECT_TRUE(Contains(r.out, fifo + ": raw CCITT stream, " + std::to_string(g4.size()) + " bytes")) << r.out;
  }
}

// A raw stream read once whose coding and width are given is decoded as it
// arrives: an endless input costs no memory and ends with an error. Any
// other input read once is held, within a bound.
TEST(CliPipes, ARawStreamWithCodingAndWidthIsDecodedAsItArrives) {
  TempDir dir;
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "file.pbm"}).code, 0);
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "file.png"}).code, 0);
  std::vector<uint8_t> behind_header = Bytes("HEADER");
  behind_header.insert(behind_header.end(), g4.begin(), g4.end());
  // Past the first kilobyte, which is read first to tell what the input is.
  std::vector<uint8_t> behind_zeros(3000, 0);
  behind_zeros.insert(behind_zeros.end(), g4.begin(), g4.end());
  struct Piped {
    const char* what;
    const std::vector<uint8_t>* data;
    std::vector<std::string> options;
    const char* output;
  };
  const Piped piped_cases[] = {
      {"to PBM", &g4, {}, "pipe.pbm"},
      {"to PNG", &g4, {}, "pipe.png"},
      {"at an offset", &behind_header, {"--offset", "6"}, "offset.pbm"},
      {"at an offset past the first kilobyte", &behind_zeros, {"--offset", "3000"}, "far.pbm"},
  };
  for (const Piped& c : piped_cases) {
    SCOPED_TRACE(c.what);
    RunOptions piped;
    piped.stdin_data = c.data;
    std::vector<std::string> args = {"decode", "--coding", "g4", "--width", "1728", "-", "-o", dir / c.output};
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    const RunResult r = RunCli(args, piped);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string ext = std::string(c.output).substr(std::string(c.output).size() - 3);
    EXPECT_EQ(ReadBytes(dir / c.output), ReadBytes(dir / ("file." + ext)));
  }
  // What the first bytes say is judged as for a file: a TIFF or a PDF takes
  // no --coding, a raw stream no --page.
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.tif"}).code, 0);
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.pdf"}).code, 0);
  const std::vector<uint8_t> tiff = ReadBytes(dir / "page.tif"), pdf = ReadBytes(dir / "page.pdf");
  struct Misuse {
    const std::vector<uint8_t>* data;
    std::vector<std::string> options;
    const char* message;
  };
  const Misuse misuses[] = {
      {&tiff, {}, "--coding does not apply to a TIFF input"},
      {&pdf, {}, "--coding does not apply to a PDF input"},
      {&g4, {"--page", "1"}, "--page applies to TIFF and PDF inputs only"},
  };
  for (const Misuse& c : misuses) {
    SCOPED_TRACE(c.message);
    RunOptions piped;
    piped.stdin_data = c.data;
    std::vector<std::string> args = {"decode", "--coding", "g4", "--width", "1728", "-", "-o", dir / "misuse.pbm"};
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    const RunResult r = RunCli(args, piped);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(Exists(dir / "misuse.pbm"));
  }

  if (kSanitized) GTEST_SKIP() << "address space limits do not apply to sanitizer builds";
  // /dev/zero never ends: under a 200 MB address space (no copy of it can
  // be held) each coding gives up once a megabyte has made no row.
  struct Endless {
    std::vector<std::string> options;
    const char* message;
  };
  const Endless endless[] = {
      {{"--coding", "g4", "--width", "1728"}, "1 MiB of the input give no row"},
      {{"--coding", "g3-1d", "--width", "1728"}, "1 MiB of the input give no row"},
      {{"--coding", "g3-2d", "--width", "1728", "--format", "png"}, "1 MiB of the input give no row"},
      // Probed: the input is held, and the hold has a bound.
      {{}, "more than 256 MiB from a pipe or device are not held"},
  };
  for (const Endless& c : endless) {
    SCOPED_TRACE(c.message);
    std::string line = "ulimit -v 200000; timeout 60 " + std::string(FAXCODEC_CLI) + " decode";
    for (const std::string& o : c.options) line += " " + o;
    std::string out;
    EXPECT_EQ(Shell(line + " /dev/zero -o " + dir / "zero.pbm" + " 2>&1", &out), 2) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
    EXPECT_FALSE(Exists(dir / "zero.pbm"));
  }
}

// ---------------------------------------------------------------------------
// Outputs that are not plain new files.

// Started with standard output closed, a command writing its data to "-"
// fails: nothing it opens later can take descriptor 1. So does one whose
// text (info, help, a batch's summary) cannot reach standard output.
TEST(CliOutputs, ClosedOrFullStandardOutputFailsTheCommand) {
  TempDir dir;
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.pbm"}).code, 0);
  const std::string cli = FAXCODEC_CLI;
  struct Case {
    std::string line;
    const char* redirect;
    const char* message;
  };
  const Case cases[] = {
      {cli + " decode --coding g4 --width 1728 --format pbm " + Sample("g4") + " -o -", ">&-",
       "-: cannot write: Bad file descriptor"},
      {cli + " decode --format png " + Sample("g4") + " -o -", ">&-", "-: cannot write: Bad file descriptor"},
      {cli + " decode --format tif " + Sample("g4") + " -o -", ">&-", "-: cannot write: Bad file descriptor"},
      {cli + " encode --coding g4 " + dir / "page.pbm" + " -o -", ">&-", "-: cannot write: Bad file descriptor"},
      {cli + " convert --coding g3-2d --format tif " + Sample("g4") + " -o -", ">&-",
       "-: cannot write: Bad file descriptor"},
      {cli + " decode --format pbm " + Sample("g4") + " -o -", ">/dev/full", "-: cannot write: No space left"},
      {cli + " info " + Sample("g4"), ">&-", "standard output: cannot write"},
      {cli + " info " + Sample("g4"), ">/dev/full", "standard output: cannot write"},
      {cli + " --help", ">/dev/full", "standard output: cannot write"},
      {cli + " decode -o " + dir / "batch/" + " " + Sample("g4"), ">/dev/full", "standard output: cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " " + c.redirect);
    std::string out;
    EXPECT_EQ(Shell("(" + c.line + " " + c.redirect + ") 2>&1", &out), 2) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
  }
}

// Several commands making the same new batch folder at once: a folder
// another one made first is no failure.
TEST(CliOutputs, ConcurrentBatchesShareANewFolder) {
  TempDir dir;
  for (int i = 1; i <= 4; ++i) WriteBytes(dir / ("in" + std::to_string(i) + ".g4"), ReadBytes(Sample("g4")));
  // Twelve rounds of four processes, each round into a folder of its own;
  // every process's status is collected.
  const std::string script =
      "failed=0; for r in 1 2 3 4 5 6 7 8 9 10 11 12; do "
      "for i in 1 2 3 4; do " + std::string(FAXCODEC_CLI) + " decode --format pbm -o " + dir / "out$r/" + " " +
      dir / "in$i.g4" + " >/dev/null & eval p$i=$!; done; "
      "for i in 1 2 3 4; do eval wait \\$p$i || failed=$((failed+1)); done; done; echo failed=$failed";
  std::string out;
  ASSERT_EQ(Shell(script + " 2>&1", &out), 0) << out;
  EXPECT_TRUE(Contains(out, "failed=0")) << out;
  EXPECT_FALSE(Contains(out, "cannot make the folder")) << out;
  for (int r = 1; r <= 12; ++r)
    EXPECT_EQ(ListFolder(dir / ("out" + std::to_string(r))),
              (std::vector<std::string>{"in1.pbm", "in2.pbm", "in3.pbm", "in4.pbm"}));
}

TEST(CliOutputs, LinksFifosDevicesAndPrivateFilesAreWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "ref.pbm"}).code, 0);
  const std::vector<uint8_t> page = ReadBytes(dir / "ref.pbm");
  struct stat st;

  // A symbolic link stays a link; the file it names gets the page, also
  // when it does not exist yet.
  WriteBytes(dir / "target.pbm", Bytes("old"));
  ASSERT_EQ(symlink("target.pbm", (dir / "link.pbm").c_str()), 0);
  ASSERT_EQ(symlink("fresh.pbm", (dir / "dangling.pbm").c_str()), 0);
  for (const char* link : {"link.pbm", "dangling.pbm"}) {
    SCOPED_TRACE(link);
    const RunResult r = RunCli({"decode", Sample("g4"), "-o", dir / link});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat((dir / link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(dir / link), page);
  }
  EXPECT_EQ(ReadBytes(dir / "fresh.pbm"), page);

  // A private file stays private.
  WriteBytes(dir / "private.pbm", Bytes("old"));
  ASSERT_EQ(chmod((dir / "private.pbm").c_str(), 0600), 0);
  RunResult r = RunCli({"decode", Sample("g4"), "-o", dir / "private.pbm"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(stat((dir / "private.pbm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(dir / "private.pbm"), page);

  // A FIFO gets the whole output; it is still a FIFO afterwards.
  const std::string fifo = dir / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> got;
  std::thread reader = DrainFifo(fifo, got);
  r = RunCli({"decode", "--format", "pbm", Sample("g4"), "-o", fifo});
  reader.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(got, page);
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A device is written, never replaced (as root a rename would succeed).
  r = RunCli({"decode", "--format", "png", Sample("g4"), "-o", "/dev/null"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  r = RunCli({"encode", "--coding", "g4", dir / "ref.pbm", "-o", "/dev/null"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // --no-clobber: an existing output (a link too) is left alone, exit 2; a
  // new one is written.
  WriteBytes(dir / "keep.pbm", Bytes("keep"));
  for (const char* existing : {"keep.pbm", "link.pbm"}) {
    SCOPED_TRACE(existing);
    r = RunCli({"decode", "--no-clobber", Sample("g4"), "-o", dir / existing});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, "already exists (--no-clobber)")) << r.err;
  }
  EXPECT_EQ(ReadBytes(dir / "keep.pbm"), Bytes("keep"));
  EXPECT_EQ(ReadBytes(dir / "target.pbm"), page);
  r = RunCli({"encode", "--no-clobber", "--coding", "g4", dir / "ref.pbm", "-o", dir / "new.g4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "new.g4"), ReadBytes(Sample("g4")));
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// A batch stopped by a signal removes its temporaries and says which signal.

TEST(CliSignals, ABatchStoppedBySigtermSigintOrSighupLeavesNoTemporary) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "in").c_str(), 0777), 0);
  const std::vector<uint8_t> g4 = ReadBytes(Sample("g4"));
  std::vector<std::string> args = {"decode", "-j", "4", "-o", dir / "out/"};
  for (int i = 0; i < 400; ++i) {
    const std::string name = dir / ("in/p" + std::to_string(i) + ".g4");
    WriteBytes(name, g4);
    args.push_back(name);
  }
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    RunProgram("/bin/rm", {"-rf", dir / "out"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      std::vector<char*> argv = {const_cast<char*>(FAXCODEC_CLI)};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(FAXCODEC_CLI, argv.data());
      _exit(127);
    }
    // Stop it once it is well into the batch: outputs exist, more are being written.
    const auto start = std::chrono::steady_clock::now();
    while (ListFolder(dir / "out").size() < 20 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the handler";
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    const std::vector<std::string> outputs = ListFolder(dir / "out");
    EXPECT_GE(outputs.size(), 1u);
    EXPECT_LT(outputs.size(), 400u) << "the batch was stopped before its end";
    EXPECT_EQ(Temporaries(dir / "out"), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Pictures in.

// A grey picture: columns of grey levels around the threshold, and a band of
// a 50% grey for dithering.
struct Grey {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> v;
  uint8_t At(int32_t x, int32_t y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

Grey Levels() {
  static const uint8_t kLevels[] = {0, 40, 100, 127, 128, 160, 255, 60, 200, 127};
  Grey g{160, 48, {}};
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) g.v.push_back(kLevels[(x / 16 + y / 16) % 10]);
  return g;
}

Image Threshold(const Grey& g, int threshold) {
  Image img(g.width, g.height);
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) img.Set(x, y, g.At(x, y) < threshold);
  return img;
}

void WritePnm(const std::string& path, const Grey& g, char kind, int maxval = 255) {
  // Comments where netpbm allows them: after the magic and between the numbers.
  std::string text = std::string("P") + kind + "\n# made by the test\n" + std::to_string(g.width) + " #w\n" +
                     std::to_string(g.height) + "\n" + std::to_string(maxval) + "\n";
  const bool colour = kind == '3' || kind == '6';
  const bool plain = kind == '2' || kind == '3';
  std::vector<uint8_t> bytes(text.begin(), text.end());
  for (uint8_t value : g.v) {
    const uint32_t s = static_cast<uint32_t>(value) * static_cast<uint32_t>(maxval) / 255;
    for (int c = 0; c < (colour ? 3 : 1); ++c) {
      if (plain) {
        const std::string n = std::to_string(s) + (c == 2 || !colour ? "\n" : " ");
        bytes.insert(bytes.end(), n.begin(), n.end());
      } else if (maxval > 255) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
      } else {
        bytes.push_back(static_cast<uint8_t>(s));
      }
    }
  }
  WriteBytes(path, bytes);
}

// A TIFF of `g` through libtiff: grey of 8 or 16 bits, RGB, or a palette of greys.
bool WriteTiffPicture(const std::string& path, const Grey& g, const std::string& kind) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  const bool rgb = kind == "rgb", palette = kind == "palette", wide = kind == "grey16";
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(g.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(g.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, kind == "grey8" ? COMPRESSION_LZW : COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);
  std::vector<uint16_t> map(256);
  for (int i = 0; i < 256; ++i) map[i] = static_cast<uint16_t>(i * 257);
  if (palette) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  std::vector<uint8_t> row;
  bool ok = true;
  for (int32_t y = 0; y < g.height && ok; ++y) {
    row.clear();
    for (int32_t x = 0; x < g.width; ++x) {
      const uint8_t v = g.At(x, y);
      for (int c = 0; c < (rgb ? 3 : 1); ++c) {
        if (wide) {
          const uint16_t s = static_cast<uint16_t>(v * 257);
          row.insert(row.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});  // host order (little-endian)
        } else {
          row.push_back(v);
        }
      }
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// The page the tool codes from a picture, as libtiff decodes the G4 stream.
std::optional<Image> EncodedPage(const std::string& picture, const std::string& out, std::vector<std::string> options,
                                 int32_t width, int32_t height, std::string* err = nullptr) {
  std::vector<std::string> args = {"encode", "--coding", "g4"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {picture, "-o", out});
  const RunResult r = RunCli(args);
  if (err) *err = r.err;
  if (r.code != 0) return std::nullopt;
  return PeerDecode(ReadBytes(out), kG4, width, height, false);
}

// Reads a binary PGM that netpbm wrote (maxval 255).
std::optional<Grey> ReadPgm(const std::string& path) {
  const std::vector<uint8_t> b = ReadBytes(path);
  std::string head(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 64));
  int w = 0, h = 0, maxval = 0, used = 0;
  if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval != 255) return std::nullopt;
  Grey g{w, h, {}};
  g.v.assign(b.begin() + used + 1, b.end());
  if (g.v.size() != static_cast<std::size_t>(w) * h) return std::nullopt;
  return g;
}

TEST(CliPictures, NetpbmTiffAndJpegPicturesGiveTheThresholdedPage) {
  TempDir dir;
  const Grey g = Levels();
  const Image want = Threshold(g, 128);
  struct Case {
    const char* name;
    char pnm_kind;     // 0: a TIFF
    int maxval;
    const char* tiff;  // kind of TIFF
  };
  const Case cases[] = {
      {"p5.pgm", '5', 255, ""},        {"p2.pgm", '2', 255, ""},     {"p6.ppm", '6', 255, ""},
      {"p3.ppm", '3', 255, ""},        {"p5-16.pgm", '5', 65535, ""}, {"p6-16.ppm", '6', 65535, ""},
      {"grey8.tif", 0, 0, "grey8"},    {"grey16.tif", 0, 0, "grey16"}, {"rgb.tif", 0, 0, "rgb"},
      {"palette.tif", 0, 0, "palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pnm_kind) WritePnm(dir / c.name, g, c.pnm_kind, c.maxval);
    else ASSERT_TRUE(WriteTiffPicture(dir / c.name, g, c.tiff));
    std::string err;
    const std::optional<Image> page = EncodedPage(dir / c.name, dir / "out.g4", {"--dither", "none"}, g.width, g.height, &err);
    ASSERT_TRUE(page) << err;
    EXPECT_EQ(Compare(want, *page), "same");
  }
  // --threshold moves the cut: at 50, only 0 and 40 are black.
  const std::optional<Image> low =
      EncodedPage(dir / "p5.pgm", dir / "low.g4", {"--dither", "none", "--threshold", "50"}, g.width, g.height);
  ASSERT_TRUE(low);
  EXPECT_EQ(Compare(Threshold(g, 50), *low), "same");
}

TEST(CliPictures, JpegsAsNetpbmDecodesThem) {
  SKIP_WITHOUT_NETPBM();
  TempDir dir;
  // Flat blocks on the 16-pixel grid, far from the threshold, at quality 100.
  Grey g{128, 64, {}};
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) g.v.push_back(((x / 16 + y / 16) % 3) == 0 ? 40 : ((x / 16) % 2 ? 220 : 90));
  for (const char* kind : {"5", "6"}) {
    SCOPED_TRACE(std::string("from P") + kind);
    const std::string pnm = dir / (std::string("in.p") + kind), jpeg = dir / (std::string("in") + kind + ".jpg");
    WritePnm(pnm, g, kind[0]);
    ASSERT_EQ(Shell(Netpbm("pnmtojpeg") + " -quality=100 " + pnm + " > " + jpeg), 0);
    // netpbm's own reading of the JPEG, made grey by netpbm, is the reference.
    ASSERT_EQ(Shell(Netpbm("jpegtopnm") + " " + jpeg + " | " + Netpbm("ppmtopgm") + " > " + dir / "ref.pgm"), 0);
    const std::optional<Grey> ref = ReadPgm(dir / "ref.pgm");
    ASSERT_TRUE(ref);
    std::string err;
    const std::optional<Image> page = EncodedPage(jpeg, dir / "out.g4", {"--dither", "none"}, g.width, g.height, &err);
    ASSERT_TRUE(page) << err;
    int wrong = 0;
    for (int32_t y = 0; y < g.height; ++y)
      for (int32_t x = 0; x < g.width; ++x)
        if (std::abs(ref->At(x, y) - 128) > 4 && page->Get(x, y) != (ref->At(x, y) < 128)) ++wrong;
    EXPECT_EQ(wrong, 0);
  }
  // A JPEG cut short is an error, not a page padded with grey.
  std::vector<uint8_t> jpeg = ReadBytes(dir / "in5.jpg");
  jpeg.resize(jpeg.size() / 2);
  WriteBytes(dir / "cut.jpg", jpeg);
  const RunResult r = RunCli({"encode", "--coding", "g4", dir / "cut.jpg", "-o", dir / "cut.g4"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, "bad JPEG")) << r.err;
  EXPECT_FALSE(Exists(dir / "cut.g4"));
}

TEST(CliPictures, DitherAndFitWidth) {
  SKIP_WITHOUT_NETPBM();
  TempDir dir;
  // Half grey (128 of 255) over a 200 x 100 picture, its left quarter black.
  Grey g{200, 100, {}};
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) g.v.push_back(x < 50 ? 0 : 128);
  WritePnm(dir / "half.pgm", g, '5');
  // Grey is dithered by default, on the stored (sRGB) values: 128 of 255
  // gives 1 - 128/255 of the area black; the black quarter stays black.
  std::optional<Image> page = EncodedPage(dir / "half.pgm", dir / "d.g4", {}, g.width, g.height);
  ASSERT_TRUE(page);
  int black = 0;
  bool quarter_black = true;
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) {
      if (x >= 50) black += page->Get(x, y);
      else quarter_black = quarter_black && page->Get(x, y);
    }
  EXPECT_TRUE(quarter_black);
  EXPECT_NEAR(black / 15000.0, 0.5, 0.03);
  // A 1-bit picture (netpbm's dither of the same grey) for the reduction below.
  ASSERT_EQ(Shell(Netpbm("pamditherbw") + " -fs " + dir / "half.pgm" + " | " + Netpbm("pamtopnm") + " > " +
                  dir / "netpbm.pbm"),
            0);
  // --dither none: 128 is not below the threshold, so the grey is white.
  page = EncodedPage(dir / "half.pgm", dir / "n.g4", {"--dither", "none"}, g.width, g.height);
  ASSERT_TRUE(page);
  Image quarter(g.width, g.height);
  quarter.Fill(0, 0, 50, g.height, true);
  EXPECT_EQ(Compare(quarter, *page), "same");

  // --fit-width 1728 at 204 x 98 dpi: square picture pixels, so the page is
  // 100 * 1728 / 200 * 98 / 204 = 415 rows; the black quarter stays a quarter.
  const RunResult r = RunCli({"encode", "--fit-width", "1728", "--yres", "98", "--dither", "none", dir / "half.pgm", "-o",
                              dir / "fit.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "fit.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 1728u);
  EXPECT_EQ(facts->height, 415u);
  EXPECT_FLOAT_EQ(facts->x_res, 204);
  EXPECT_FLOAT_EQ(facts->y_res, 98);
  const std::optional<Image> fit = ReadTiffImage(dir / "fit.tif");
  ASSERT_TRUE(fit);
  Image fit_want(1728, 415);
  fit_want.Fill(0, 0, 432, 415, true);
  EXPECT_EQ(Compare(fit_want, *fit), "same");
  // Made smaller: a 1-bit picture averaged down, then thresholded.
  const RunResult small = RunCli({"encode", "--fit-width", "100", "--xres", "200", "--yres", "200", dir / "netpbm.pbm",
                                  "-o", dir / "small.tif"});
  ASSERT_EQ(small.code, 0) << small.err;
  const std::optional<TiffFacts> small_facts = ReadTiffFacts(dir / "small.tif");
  ASSERT_TRUE(small_facts);
  EXPECT_EQ(small_facts->width, 100u);
  EXPECT_EQ(small_facts->height, 50u);
}

TEST(CliPictures, HeadersAsNetpbmReadsThemAndHostileSizes) {
  TempDir dir;
  // A comment right after the height ends the header at its line's end;
  // one after the blank that follows the height is data.
  WriteBytes(dir / "comment.pbm", Bytes("P4\n8 2# a comment\n\xF0\x0F"));
  std::optional<Image> page = EncodedPage(dir / "comment.pbm", dir / "c.g4", {}, 8, 2);
  ASSERT_TRUE(page);
  Image want(8, 2);
  want.Fill(0, 0, 4, 1, true);
  want.Fill(4, 1, 4, 1, true);
  EXPECT_EQ(Compare(want, *page), "same");

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    const char* message;
    bool needs_memory_limit = false;
  };
  const Case cases[] = {
      {"height 0", "P4\n8 0\n", {}, "0 pixels"},
      {"width 0", "P5\n0 8 255\n", {}, "0 x 8 pixels"},
      // 115 bytes claiming 264 MB: fails on the missing data, not on memory.
      {"huge, truncated", "P4\n16384 129000\n" + std::string(96, '\x55'), {"--max-pixels", "9000000000000000000"},
       "truncated"},
      // Refused from the header, before any row buffer is had.
      {"huge PGM rows", "P5\n999999999 999999999 255\n", {"--max-pixels", "9000000000000000000"},
       "999999999 pixels wide: a page is at most 32765"},
      {"over --max-pixels", "P4\n100 100\n", {"--max-pixels", "9999"}, "exceeds --max-pixels 9999"},
      {"plain PGM, bad sample", "P2 2 1 255 10 x\n", {}, "bad PGM sample"},
      {"maxval 0", "P5 2 1 0\n", {}, "maxval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kSanitized && c.needs_memory_limit) continue;
    WriteBytes(dir / "bad.pnm", Bytes(c.bytes));
    // Address space limited to 200 MB: a picture held whole, or a row of a
    // billion pixels, cannot be had.
    std::string line = std::string(kSanitized ? "" : "ulimit -v 200000; ") + FAXCODEC_CLI + " encode --coding g4";
    for (const std::string& o : c.options) line += " " + o;
    std::string out;
    EXPECT_EQ(Shell(line + " " + dir / "bad.pnm" + " -o " + dir / "bad.g4" + " 2>&1", &out), 2) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
    EXPECT_FALSE(Exists(dir / "bad.g4"));
  }
}

// A white 8-bit grey PNG written a row at a time: a few hundred kilobytes
// for a picture whose RGBA would take gigabytes.
bool WriteWhitePng(const std::string& path, uint32_t width, uint32_t height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(width, 255);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

TEST(CliPictures, APngIsReadARowAtATime) {
  if (kSanitized) GTEST_SKIP() << "address space limits do not apply to sanitizer builds";
  TempDir dir;
  // 12000 x 20000: 960 MB as RGBA, 30 MB as a 1-bit page.
  ASSERT_TRUE(WriteWhitePng(dir / "white.png", 12000, 20000));
  EXPECT_LT(ReadBytes(dir / "white.png").size(), 2u << 20);
  std::string out;
  EXPECT_EQ(Shell("ulimit -v 400000; " + std::string(FAXCODEC_CLI) + " encode " + dir / "white.png" + " -o " +
                      dir / "white.tif" + " 2>&1",
                  &out),
            0)
      << out;
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "white.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->width, 12000u);
  EXPECT_EQ(facts->height, 20000u);
}

// A PNG of `width` x `height` 8-bit grey pixels whose data holds a few
// compressed rows at most: a header that claims far more than is there.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, bool interlaced) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [](std::vector<uint8_t>& to, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    be32(png, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    be32(png, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  std::vector<uint8_t> ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
  chunk("IHDR", ihdr);
  const std::vector<uint8_t> zeros(4096, 0);
  std::vector<uint8_t> data(compressBound(zeros.size()));
  uLongf size = data.size();
  compress(data.data(), &size, zeros.data(), zeros.size());
  data.resize(size);
  chunk("IDAT", data);
  chunk("IEND", {});
  return png;
}

// An 8-bit grey TIFF picture claiming `width` x 1 pixels, with 16 bytes of data.
bool WriteTiffClaiming(const std::string& path, uint32_t width) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
  uint8_t data[16] = {};
  const bool ok = TIFFWriteRawStrip(tif, 0, data, sizeof data) == sizeof data && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok;
}

// Sizes in a picture's header are judged before any row is read or any row
// buffer had: each of these small files claims a picture that would take
// hundreds of megabytes or more, and is refused under a 200 MB address space.
TEST(CliPictures, HostileSizesAreRefusedFromTheHeader) {
  if (kSanitized) GTEST_SKIP() << "address space limits do not apply to sanitizer builds";
  SKIP_WITHOUT_NETPBM();
  TempDir dir;
  WriteBytes(dir / "wide.png", PngClaiming(100000000, 1, false));
  WriteBytes(dir / "interlaced.png", PngClaiming(20000, 20000, true));
  WriteBytes(dir / "wide.pgm", Bytes("P5\n100000000 1 255\n" + std::string(64, '\xFF')));
  ASSERT_TRUE(WriteTiffClaiming(dir / "wide.tif", 100000000));
  // A small progressive JPEG whose frame header is made to claim 46000 x 46000.
  WriteBytes(dir / "small.pgm", Bytes("P5\n64 64 255\n" + std::string(64 * 64, '\x80')));
  ASSERT_EQ(Shell(Netpbm("pnmtojpeg") + " -progressive " + dir / "small.pgm" + " > " + dir / "small.jpg 2>/dev/null"), 0);
  std::vector<uint8_t> jpeg = ReadBytes(dir / "small.jpg");
  const uint8_t progressive_frame[] = {0xFF, 0xC2};
  const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(progressive_frame), std::end(progressive_frame));
  ASSERT_NE(sof, jpeg.end());
  const std::size_t at = static_cast<std::size_t>(sof - jpeg.begin()) + 5;
  jpeg[at] = jpeg[at + 2] = 46000 >> 8;
  jpeg[at + 1] = jpeg[at + 3] = 46000 & 0xFF;
  WriteBytes(dir / "huge.jpg", jpeg);

  struct Case {
    const char* input;
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {"wide.png", {}, "100000000 pixels wide: a page is at most 32765"},
      {"wide.png", {"--fit-width", "1728"}, "100000000 pixels wide: at most 1048576 are read"},
      {"interlaced.png", {}, "an interlaced PNG of 20000 x 20000 pixels is held whole"},
      {"wide.pgm", {}, "100000000 pixels wide"},
      {"wide.tif", {}, "100000000 pixels wide"},
      {"huge.jpg", {}, "46000 pixels wide"},
      {"huge.jpg", {"--fit-width", "1728"}, "a progressive JPEG of 46000 x 46000 pixels is held whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.options.empty() ? "" : " " + c.options.front()));
    std::string line = "ulimit -v 200000; " + std::string(FAXCODEC_CLI) + " encode --coding g4";
    for (const std::string& o : c.options) line += " " + o;
    std::string out;
    EXPECT_EQ(Shell(line + " " + dir / c.input + " -o " + dir / "out.g4" + " 2>&1", &out), 2) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
    EXPECT_FALSE(Exists(dir / "out.g4"));
  }
}

// An interlaced PNG is put together pass by pass: the page is the one its
// plain twin gives, at sizes that leave some passes short or empty.
TEST(CliPictures, InterlacedPngsGiveTheirPlainTwinsPage) {
  SKIP_WITHOUT_NETPBM();
  TempDir dir;
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {37, 23}, {640, 97}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    std::string grey;
    for (int i = 0; i < w * h; ++i) grey += static_cast<char>((i * 37 + i / w * 11) & 0xFF);
    WriteBytes(dir / "grey.pgm", Bytes("P5\n" + std::to_string(w) + " " + std::to_string(h) + " 255\n" + grey));
    ASSERT_EQ(Shell(Netpbm("pnmtopng") + " -interlace " + dir / "grey.pgm" + " > " + dir / "i.png 2>/dev/null"), 0);
    ASSERT_EQ(Shell(Netpbm("pnmtopng") + " " + dir / "grey.pgm" + " > " + dir / "p.png 2>/dev/null"), 0);
    ASSERT_EQ(RunCli({"encode", "--coding", "g4", dir / "i.png", "-o", dir / "i.g4"}).code, 0);
    ASSERT_EQ(RunCli({"encode", "--coding", "g4", dir / "p.png", "-o", dir / "p.g4"}).code, 0);
    EXPECT_FALSE(ReadBytes(dir / "p.g4").empty());
    EXPECT_EQ(ReadBytes(dir / "i.g4"), ReadBytes(dir / "p.g4"));
  }
}

// ---------------------------------------------------------------------------
// Pictures and pipes in multi-page documents.

TEST(CliDocuments, EveryPageOfAGreyTiffAndPipedInputsMakeDocuments) {
  if (std::string(FAXCODEC_TIFFCP).empty()) GTEST_SKIP() << "tiffcp not found at configure time";
  TempDir dir;
  const Grey g = Levels();
  Grey inverse = g;
  for (uint8_t& v : inverse.v) v = static_cast<uint8_t>(255 - v);
  ASSERT_TRUE(WriteTiffPicture(dir / "grey.tif", g, "grey8"));
  ASSERT_TRUE(WriteTiffPicture(dir / "rgb.tif", inverse, "rgb"));
  std::string out;
  ASSERT_TRUE(RunProgram(FAXCODEC_TIFFCP, {dir / "grey.tif", dir / "rgb.tif", dir / "two.tif"}, &out)) << out;
  const Image first = Threshold(g, 128), second = Threshold(inverse, 128);

  // Every page of a grey and colour TIFF, to one CCITT TIFF (no --coding:
  // Group 4) and to one raw stream a page.
  RunResult r = RunCli({"encode", "--dither", "none", dir / "two.tif", "-o", dir / "fax.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::optional<TiffFacts> facts = ReadTiffFacts(dir / "fax.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->pages, 2);
  EXPECT_EQ(facts->compression, COMPRESSION_CCITTFAX4);
  std::optional<Image> page = ReadTiffImage(dir / "fax.tif", 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(first, *page), "same");
  page = ReadTiffImage(dir / "fax.tif", 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(second, *page), "same");
  r = RunCli({"encode", "--coding", "g4", "--dither", "none", "--threshold", "50", dir / "two.tif", "-o",
              dir / "p-%d.g4"});
  ASSERT_EQ(r.code, 0) << r.err;
  page = PeerDecode(ReadBytes(dir / "p-1.g4"), kG4, g.width, g.height, false);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(Threshold(g, 50), *page), "same") << "the picture options reach every page";
  page = PeerDecode(ReadBytes(dir / "p-2.g4"), kG4, g.width, g.height, false);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(Threshold(inverse, 50), *page), "same");

  // The same TIFF through standard input: the file route's bytes, alone and
  // beside a file input.
  const std::vector<uint8_t> two = ReadBytes(dir / "two.tif");
  RunOptions piped;
  piped.stdin_data = &two;
  r = RunCli({"encode", "--dither", "none", "-", "-o", dir / "piped.tif"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(dir / "piped.tif"), ReadBytes(dir / "fax.tif"));
  r = RunCli({"encode", "--dither", "none", "-", dir / "grey.tif", "-o", dir / "three.tif"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  page = ReadTiffImage(dir / "three.tif", 2);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(first, *page), "same");

  // Decoding from standard input: a multi-page TIFF to one TIFF keeps every
  // page, and a PDF's images go to the page pattern.
  const std::vector<uint8_t> fax = ReadBytes(dir / "fax.tif");
  piped.stdin_data = &fax;
  r = RunCli({"decode", "-", "-o", dir / "again.tif"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  page = ReadTiffImage(dir / "again.tif", 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(Compare(second, *page), "same");
  ASSERT_EQ(RunCli({"decode", dir / "fax.tif", "-o", dir / "fax.pdf"}).code, 0);
  const std::vector<uint8_t> pdf = ReadBytes(dir / "fax.pdf");
  piped.stdin_data = &pdf;
  r = RunCli({"decode", "-", "-o", dir / "pdf-%d.pbm"}, piped);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto& [name, want] : {std::pair{"pdf-1.pbm", &first}, std::pair{"pdf-2.pbm", &second}}) {
    const std::optional<Image> got = ReadPbm(dir / name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(Compare(*want, *got), "same") << name;
  }
}

// ---------------------------------------------------------------------------
// Options that do not fit the input, and the conveniences around --coding.

TEST(CliOptions, AnOptionThatDoesNotApplyIsAUsageErrorNamingIt) {
  TempDir dir;
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.tif"}).code, 0);
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.pbm"}).code, 0);
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", dir / "page.pdf"}).code, 0);
  const std::string tif = dir / "page.tif", raw = Sample("g4"), pbm = dir / "page.pbm", pdf = dir / "page.pdf";
  struct Case {
    std::vector<std::string> args;
    const char* names;
  };
  const Case cases[] = {
      {{"decode", "--page", "2", raw, "-o", dir / "x.pbm"}, "--page applies to TIFF and PDF inputs only"},
      {{"decode", "--coding", "g4", pdf, "-o", dir / "x.pbm"}, "--coding does not apply to a PDF input"},
      {{"decode", "--width", "1728", pdf, "-o", dir / "x.pdf"}, "--width does not apply to a PDF input"},
      {{"info", "--lsb", pdf}, "--lsb does not apply to a PDF input"},
      {{"decode", "--height", "100", tif, "-o", dir / "x.pbm"}, "--height does not apply to a TIFF input"},
      {{"decode", "--coding", "g4", tif, "-o", dir / "x.pbm"}, "--coding does not apply to a TIFF input"},
      {{"decode", "--width", "1728", tif, "-o", dir / "x.pbm"}, "--width does not apply"},
      {{"decode", "--lsb", tif, "-o", dir / "x.pbm"}, "--lsb does not apply"},
      {{"decode", "--black-is-zero", tif, "-o", dir / "x.pbm"}, "--black-is-zero does not apply"},
      // In a batch the misfit is named before any file is decoded.
      {{"decode", "--height", "100", "-o", dir / "batch/", raw, tif}, "--height does not apply"},
      {{"decode", "--format", "pbm", raw, tif, "-o", "-"}, "-o - (standard output) takes one input"},
      {{"encode", "--coding", "g4", pbm, pbm, "-o", "-"}, "-o - (standard output) takes one input"},
      {{"info", "--coding", "g4", tif}, "--coding does not apply to a TIFF input"},
      {{"info", "--width", "1728", tif}, "--width does not apply"},
      {{"encode", "--coding", "g4", "--xres", "300", pbm, "-o", dir / "x.g4"}, "--xres applies to a TIFF or PDF output"},
      {{"encode", pbm, "-o", dir / "x.raw"}, "--coding g3-1d|g3-2d|g4 is required"},
      {{"encode", "--coding", "g5", pbm, "-o", dir / "x.g4"}, "--coding must be"},
      {{"encode", "--threshold", "256", pbm, "-o", dir / "x.tif"}, "--threshold must be 0 to 255"},
      {{"encode", "--dither", "ordered", pbm, "-o", dir / "x.tif"}, "--dither must be floyd-steinberg or none"},
      {{"encode", "--fit-width", "0", pbm, "-o", dir / "x.tif"}, "--fit-width must be"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = RunCli(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, c.names)) << r.err;
    EXPECT_TRUE(Contains(r.err, "--help shows the options")) << r.err;
  }
  EXPECT_FALSE(Exists(dir / "x.pbm"));
  EXPECT_EQ(ListFolder(dir / "batch"), std::vector<std::string>{});
}

TEST(CliOptions, CodingNamesResolutionDefaultsAndTiffOutputsWithoutCoding) {
  TempDir dir;
  const std::string pbm = dir / "page.pbm";
  ASSERT_EQ(RunCli({"decode", Sample("g4"), "-o", pbm}).code, 0);
  // Any case, and the aliases: mh = g3 = g3-1d, mr = g3-2d, mmr = g4.
  const std::pair<const char*, const char*> names[] = {{"G4", "g4"},   {"MMR", "g4"},     {"mh", "g3-1d"},
                                                       {"G3", "g3-1d"}, {"G3-2D", "g3-2d"}, {"mr", "g3-2d"}};
  for (const auto& [given, canonical] : names) {
    SCOPED_TRACE(given);
    RunResult r = RunCli({"encode", "--coding", given, pbm, "-o", dir / "x.raw"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadBytes(dir / "x.raw"), ReadBytes(Sample(canonical)));
    r = RunCli({"decode", "--coding", given, "--width", "1728", Sample(canonical), "-o", dir / "y.pbm"});
    EXPECT_EQ(r.code, 0) << r.err;
  }
  // A .tif output needs no --coding: Group 4.
  RunResult r = RunCli({"encode", pbm, "-o", dir / "plain.tif"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::optional<TiffFacts> facts = ReadTiffFacts(dir / "plain.tif");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->compression, COMPRESSION_CCITTFAX4);
  // Nor does a .pdf output: its image is Group 4 (K -1).
  r = RunCli({"encode", pbm, "-o", dir / "plain.pdf"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunCli({"info", dir / "plain.pdf"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "K -1, Columns 1728, Rows 2292")) << r.out;
  // One resolution given alone keeps the other at fine-mode fax's.
  struct Res {
    std::vector<std::string> flags;
    float x, y;
  };
  const Res resolutions[] = {{{"--yres", "98"}, 204, 98}, {{"--xres", "300"}, 300, 196}, {{}, 204, 196}};
  for (const Res& res : resolutions) {
    for (const char* command : {"encode", "decode"}) {
      SCOPED_TRACE(command + (res.flags.empty() ? std::string(" (none)") : " " + res.flags.front()));
      std::vector<std::string> args = {command};
      args.insert(args.end(), res.flags.begin(), res.flags.end());
      args.insert(args.end(), {std::string(command) == "encode" ? pbm : Sample("g4"), "-o", dir / "res.tif"});
      r = RunCli(args);
      ASSERT_EQ(r.code, 0) << r.err;
      facts = ReadTiffFacts(dir / "res.tif");
      ASSERT_TRUE(facts);
      EXPECT_FLOAT_EQ(facts->x_res, res.x);
      EXPECT_FLOAT_EQ(facts->y_res, res.y);
    }
  }
}

// ---------------------------------------------------------------------------
// info on files that are no fax.

TEST(CliInfo, NamesPicturesDocumentsAndOtherTiffsInsteadOfProbingThem) {
  TempDir dir;
  const Grey g = Levels();
  WritePnm(dir / "a.pgm", g, '5');
  WritePnm(dir / "a.ppm", g, '6');
  WritePbm(dir / "a.pbm", Synthetic(64, 16, 1));
  ASSERT_TRUE(WritePngPixels(dir / "a.png", static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height), PNG_FORMAT_GRAY, g.v));
  WriteBytes(dir / "a.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
  WriteBytes(dir / "a.pdf", Bytes("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"));
  WriteBytes(dir / "a.gif", Bytes("GIF89a\x01\x00\x01\x00"));
  ASSERT_TRUE(WriteTiffUncompressed(dir / "plain.tif", Synthetic(64, 16, 2)));
  const std::pair<const char*, const char*> cases[] = {
      {"a.pgm", "PGM image"}, {"a.ppm", "PPM image"},   {"a.pbm", "PBM image"}, {"a.png", "PNG image"},
      {"a.jpg", "JPEG image"}, {"a.gif", "GIF image"},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    const RunResult r = RunCli({"info", dir / name});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.out, dir / name + ": " + kind + ", not a raw CCITT stream")) << r.out;
    EXPECT_FALSE(Contains(r.out, "coding:")) << "no probe of a picture";
    // decode refuses pictures the same way.
    const RunResult d = RunCli({"decode", dir / name, "-o", dir / "x.pbm"});
    EXPECT_EQ(d.code, 2);
    EXPECT_TRUE(Contains(d.err, std::string("is a ") + kind + ", not a CCITT stream")) << d.err;
  }
  // A PDF is read for its CCITT images, not probed; this one is no real PDF.
  RunResult r = RunCli({"info", dir / "a.pdf"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.err, dir / "a.pdf: not a readable PDF")) << r.err;
  EXPECT_FALSE(Contains(r.out, "coding:")) << "no probe of a PDF";
  r = RunCli({"info", dir / "plain.tif"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(Contains(r.out, "not a CCITT TIFF (compression 1)")) << r.out;
}

// ---------------------------------------------------------------------------
// The manual page.

TEST(CliManPage, NamesEveryOptionOfEveryTableAndFormatsCleanly) {
  // The tool checks each command's option table against its help text.
  const RunResult r = RunCli({"help", "--man"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "") << "options missing from the help (and so from the page)";
  // The page the build made and installs is this one.
  const std::string built = std::string(FAXCODEC_CLI).substr(0, std::string(FAXCODEC_CLI).rfind('/')) + "/faxcodec.1";
  EXPECT_EQ(ReadBytes(built), Bytes(r.out));
  for (const char* part : {".TH FAXCODEC 1", ".SH SYNOPSIS", ".SH \"FAXCODEC DECODE\"", ".SH \"FAXCODEC ENCODE\"",
                           ".SH \"FAXCODEC INFO\"", ".B \\-\\-no\\-clobber", ".B \\-\\-fit\\-width W"})
    EXPECT_TRUE(Contains(r.out, part)) << part;
  if (std::string(FAXCODEC_GROFF).empty()) GTEST_SKIP() << "groff not found at configure time";
  // groff reads it with every warning on and says nothing.
  TempDir dir;
  WriteBytes(dir / "faxcodec.1", Bytes(r.out));
  std::string out;
  EXPECT_EQ(Shell(std::string(FAXCODEC_GROFF) + " -man -ww -z " + dir / "faxcodec.1" + " 2>&1", &out), 0);
  EXPECT_EQ(out, "exit=0\n");
}

}  // namespace
