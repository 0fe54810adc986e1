// SPDX-License-Identifier: MIT
#include "cli_test_support.h"

#include "support/tiff_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <csignal>
#include <thread>

namespace faxtest {

namespace {

// The pointers refer into `program` and `args`, so both must outlive the returned vector. The
// closing null is the end mark that execv requires.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Reads every open descriptor of `fds` to its end into the matching string.
void Drain(std::vector<int> fds, std::vector<std::string*> into) {
  // Both outputs are polled together because reading one to its end first could hang: the child
  // would block on the other once its pipe was full, and neither side would move.
  std::vector<bool> open(fds.size(), true);
  char buf[65536];
  for (;;) {
    std::vector<pollfd> p;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (open[i]) {
        p.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    if (p.empty()) return;
    // No timeout, so this sleeps until some descriptor has data or hangs up. A signal only
    // restarts the round.
    if (poll(p.data(), p.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t k = 0; k < p.size(); ++k) {
      // Any event counts, not just POLLIN: a hang-up may arrive alone, and the read below then
      // reports the end. Testing for POLLIN only would spin on it forever.
      if (!p[k].revents) continue;
      const ssize_t n = read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[which[k]]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {  // end, or EIO once a pty's other side is gone
        // Leaves the descriptor out of later rounds; closing it stays with the caller.
        open[which[k]] = false;
      }
    }
  }
}

// Folds both ways of ending into one number, as shells do: exit status 3 gives 3, death by SIGKILL
// (9) gives 137. A failed wait gives -1.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// In the child: working folder, limits, empty stdin, then the program.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // Setup failure ends with 126 and a failed exec with 127, so the two can be told apart. _exit
  // skips exit handlers and does not flush stdio buffers copied from the parent.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // The limit survives the exec. A write past it raises SIGXFSZ, which kills a program that leaves
  // the signal at its default, so the run's code is then above 128.
  if (options.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // With stdin_data the pipe is already in place on stdin. Otherwise /dev/null gives an immediate
  // end of input, also in a terminal run, where stdin would be the pseudo-terminal and a read
  // could wait forever.
  const int null_in = options.stdin_data ? -1 : open("/dev/null", O_RDONLY);
  if (null_in >= 0) {
    dup2(null_in, STDIN_FILENO);
    close(null_in);
  }
  std::vector<char*> argv = Argv(program, args);
  // No PATH search happens here, and execv returns only when it fails.
  execv(program.c_str(), argv.data());
  _exit(127);
}

// The code stays at its initial -1 when a pipe, pseudo-terminal or fork cannot be had, so a failed
// start never looks like exit status 0.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult r;
  if (options.terminal) {
    int master = -1;
    // A fixed window size keeps output that depends on the width the same wherever the tests run.
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // The child gets the pseudo-terminal as stdin, stdout and stderr, so both outputs arrive mixed
    // in `out` and `err` stays empty.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return r;
    if (pid == 0) Exec(program, args, options);
    // Drained before the wait: a child blocked on a full terminal buffer would never exit.
    Drain({master}, {&r.out});
    close(master);
    r.code = WaitFor(pid);
    return r;
  }
  int in_pipe[2] = {-1, -1};
  if (options.stdin_data) {
    // This holds for the whole process from here on. Writing to a closed pipe then fails with
    // EPIPE, which ends the feeder's loop instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);  // the tool may stop reading early
    // The close-on-exec flag drops the child's spare copies of both ends at execv, while the dup2
    // copy on stdin stays open. If the program kept the write end, it would never see its input
    // end.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return r;
  }
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (in_pipe[0] >= 0) dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    Exec(program, args, options);
  }
  // The parent must give up its write ends, since a read reports the end only when no writer is
  // left. With these open, Drain would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread feeder;
  if (in_pipe[0] >= 0) {
    close(in_pipe[0]);
    // Feeding runs beside Drain because one thread could block on a full stdin pipe while the
    // child blocks on full output. The lambda holds only a pointer to the caller's data, which is
    // sound because the thread is joined before Run returns.
    feeder = std::thread([fd = in_pipe[1], data = options.stdin_data] {
      for (std::size_t done = 0; done < data->size();) {
        // A write may take only part of the data, so the loop goes on from `done`.
        const ssize_t n = write(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Closing the last write end is what tells the child that its input is over.
      close(fd);
    });
  }
  if (pid > 0) Drain({out_pipe[0], err_pipe[0]}, {&r.out, &r.err});
  if (feeder.joinable()) feeder.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (pid > 0) r.code = WaitFor(pid);
  return r;
}

}  // namespace

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options) {
  return Run(FAXCODEC_CLI, args, options);
}

bool RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  const RunResult r = Run(program, args, {});
  // All of stdout comes first, then all of stderr; their order in time is lost.
  if (output) *output = r.out + r.err;
  return r.code == 0;
}

std::string Compare(const Image& expected, const Image& actual) {
  // Sizes are settled first, so the scan below can use the same coordinates in both images. It
  // goes row by row and stops at the topmost, then leftmost, difference.
  if (expected.width != actual.width || expected.height != actual.height)
    return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + " x " + std::to_string(expected.height);
  for (int32_t y = 0; y < expected.height; ++y)
    for (int32_t x = 0; x < expected.width; ++x)
      if (expected.Get(x, y) != actual.Get(x, y))
        return "first difference at x " + std::to_string(x) + ", y " + std::to_string(y);
  return "same";
}

Image Synthetic(int32_t width, int32_t height, uint32_t seed) {
  Image img(width, height);
  // Unsigned arithmetic wraps by definition, so a seed gives the same page on every platform. Seed
  // 0 starts from 1.
  uint32_t s = seed * 2654435761u + 1;
  // A number below n (0 when n is 0, so an empty page is no division by zero).
  auto next = [&s](uint32_t n) -> uint32_t {
    // The low 8 bits are dropped because in a generator of this kind they repeat after very short
    // cycles.
    s = s * 1664525u + 1013904223u;
    return n == 0 ? 0 : (s >> 8) % n;
  };
  const int32_t w = width, h = height;
  for (int i = 0; i < 12; ++i) {  // boxes
    // For a width of 1728 the range is 576, so boxes are 4 to 579 wide. The max keeps the range at
    // 1 or more on tiny pages.
    const int32_t bw = 4 + static_cast<int32_t>(next(static_cast<uint32_t>(std::max(1, w / 3))));
    const int32_t bh = 2 + static_cast<int32_t>(next(static_cast<uint32_t>(std::max(1, h / 4))));
    const int32_t x = static_cast<int32_t>(next(static_cast<uint32_t>(w)));
    const int32_t y = static_cast<int32_t>(next(static_cast<uint32_t>(h)));
    // Four strokes make a hollow box; the right one is a pixel longer to fill the bottom right
    // corner. Boxes start anywhere, so strokes can run past the page edge.
    img.Fill(x, y, bw, 1, true);
    img.Fill(x, y + bh, bw, 1, true);
    img.Fill(x, y, 1, bh, true);
    img.Fill(x + bw, y, 1, bh + 1, true);
  }
  for (int32_t y = 0; y < h; y += 7)  // text-like speckle
    for (int k = 0; k < w / 24; ++k) {
      // One draw a statement: the order of a call's arguments is unspecified,
      // and GCC and clang would otherwise make different pages.
      const auto x = static_cast<int32_t>(next(static_cast<uint32_t>(w)));
      const int32_t sw = 1 + static_cast<int32_t>(next(5));
      const int32_t sh = 1 + static_cast<int32_t>(next(3));
      img.Fill(x, y, sw, sh, true);
    }
  img.Fill(0, h / 2, w, 2, true);  // a rule across the page
  // Content at the right margin, then a white last column.
  for (int32_t y = 1; y < h; y += 9) img.Fill(w - 8, y, 6, 2, true);
  // This must stay the last step, because boxes, speckle and the rule may all have reached the
  // last column.
  img.Fill(w - 1, 0, 1, h, false);
  return img;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st;
  // Folders count too. Links are followed, so a link to a missing target counts as absent.
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);
  // readdir promises no order, so sorting makes listings comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<PngFacts> ReadPngFacts(const std::string& path) {
  // The chunks are walked by hand, so the facts are the stored bytes and not libpng's reading of
  // them. Chunk checksums are not verified.
  const std::vector<uint8_t> d = ReadBytes(path);
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (d.size() < 8 || std::memcmp(d.data(), kSig, 8) != 0) return std::nullopt;
  auto be32 = [&d](std::size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
  };
  PngFacts f;
  bool have_ihdr = false;
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, so 12 bytes plus
  // the body. IHDR with its 13 body bytes starts at 8, and the next chunk at 33.
  for (std::size_t at = 8; at + 8 <= d.size();) {
    const uint32_t length = be32(at);
    // A chunk cut off by the end of the file rejects the whole file, which also keeps the body
    // reads below within the data.
    if (at + 12 + length > d.size()) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(&d[at + 4]), 4);
    const std::size_t body = at + 8;
    if (type == "IHDR" && length == 13) {
      f.width = be32(body);
      f.height = be32(body + 4);
      f.bit_depth = d[body + 8];
      f.colour_type = d[body + 9];
      have_ihdr = true;
    } else if (type == "pHYs" && length == 9) {
      f.has_phys = true;
      f.x_ppm = be32(body);
      f.y_ppm = be32(body + 4);
      f.phys_unit = d[body + 8];
    }
    at += 12 + length;
  }
  if (!have_ihdr) return std::nullopt;
  return f;
}

std::optional<Image> ReadPngImage(const std::string& path) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  // Asks libpng to convert whatever the file holds to one grey byte per pixel. It must be set
  // before PNG_IMAGE_SIZE, which depends on the format.
  png.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows without gaps, as the index y * width + x below expects.
  if (!png_image_finish_read(&png, nullptr, grey.data(), 0, nullptr)) return std::nullopt;
  Image img(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height));
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x)
      img.Set(x, y, grey[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)] < 128);
  return img;
}

bool WritePngPixels(const std::string& path, uint32_t width, uint32_t height, uint32_t png_format,
                    const std::vector<uint8_t>& pixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = png_format;
  // The first 0 keeps 16-bit samples from being reduced to 8 bits, the second means rows without
  // gaps.
  return png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

namespace {

struct PngJump {
  std::jmp_buf jump;
};

// libpng does not allow an error handler to return, so this jumps back to the setjmp in
// WritePngBilevel, found through the error pointer given when the struct was made.
void PngFail(png_structp png, png_const_charp) { std::longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->jump, 1); }

}  // namespace

bool WritePngBilevel(const std::string& path, const Image& image, bool palette) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  PngJump jump;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &jump, PngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  // Made before setjmp so that a jump cannot skip its destructor. A palette row takes one byte per
  // pixel, a grey row one bit.
  std::vector<uint8_t> row(palette ? static_cast<std::size_t>(image.width) : image.RowBytes());
  // Returns 0 when first passed and 1 when PngFail jumps here, so this block is the cleanup for
  // any libpng error further down.
  if (setjmp(jump.jump)) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               palette ? 8 : 1, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette: entry 0 a pale yellow (light), entry 1 a dark blue.
  png_color colours[2] = {{250, 240, 190}, {20, 30, 110}};
  // The palette has to be set before png_write_info, which writes it out ahead of the pixel data.
  if (palette) png_set_PLTE(png, info, colours, 2);
  png_write_info(png, info);
  for (int32_t y = 0; y < image.height; ++y) {
    if (palette) {
      for (int32_t x = 0; x < image.width; ++x) row[static_cast<std::size_t>(x)] = image.Get(x, y) ? 1 : 0;
    } else {
      for (std::size_t i = 0; i < row.size(); ++i)  // greyscale: 0 is black
        row[i] = static_cast<uint8_t>(~image.bits[static_cast<std::size_t>(y) * image.RowBytes() + i]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so a disk that fills up at the end still gives false.
  return std::fclose(f) == 0;
}

std::optional<TiffFacts> ReadTiffFacts(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return std::nullopt;
  // A tag missing from the file leaves its field at the default from TiffFacts, except fill order,
  // for which libtiff supplies its own default.
  TiffFacts f;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &f.compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &f.fill_order);
  TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &f.t4_options);
  f.tiled = TIFFIsTiled(tif) != 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &f.rows_per_strip);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.x_res);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.y_res);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &f.res_unit);
  f.pages = TIFFNumberOfDirectories(tif);
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
    f.offsets.push_back(TIFFGetStrileOffset(tif, i));
    f.byte_counts.push_back(TIFFGetStrileByteCount(tif, i));
  }
  TIFFClose(tif);
  return f;
}

std::optional<Image> ReadTiffImage(const std::string& path, int page) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return std::nullopt;
  if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page))) {
    TIFFClose(tif);
    return std::nullopt;
  }
  uint32_t w = 0, h = 0;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  Image img(static_cast<int32_t>(w), static_cast<int32_t>(h));
  bool ok = true;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    std::vector<uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
    // Tile rows are padded to whole bytes, so rows are found by this size. Pixel x = 10 sits in
    // byte 1 of its row, shifted down by 5.
    const std::size_t tile_row = static_cast<std::size_t>(TIFFTileRowSize(tif));
    for (uint32_t ty = 0; ok && ty < h; ty += th)
      for (uint32_t tx = 0; ok && tx < w; tx += tw) {
        ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
        // Edge tiles are stored at full size, so the loops also stop at the page edge. With
        // 256-wide tiles on a 1728-wide page, the seventh starts at 1536 and only 192 of its
        // columns are used.
        for (uint32_t y = 0; ok && y < th && ty + y < h; ++y)
          for (uint32_t x = 0; x < tw && tx + x < w; ++x)
            img.Set(static_cast<int32_t>(tx + x), static_cast<int32_t>(ty + y),
                    (tile[y * tile_row + x / 8] >> (7 - x % 8)) & 1);
      }
  } else {
    std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; ok && y < h; ++y) {
      ok = TIFFReadScanline(tif, line.data(), y, 0) >= 0;
      std::copy_n(line.begin(), img.RowBytes(), img.bits.begin() + static_cast<std::ptrdiff_t>(y * img.RowBytes()));
    }
  }
  TIFFClose(tif);
  if (!ok) return std::nullopt;
  if (photometric == PHOTOMETRIC_MINISBLACK)
    for (int32_t y = 0; y < img.height; ++y)
      for (int32_t x = 0; x < img.width; ++x) img.Set(x, y, !img.Get(x, y));
  // Clear the padding bits past the last column.
  if (img.width % 8)
    for (int32_t y = 0; y < img.height; ++y)
      img.bits[static_cast<std::size_t>(y + 1) * img.RowBytes() - 1] &= static_cast<uint8_t>(0xFFu << (8 - img.width % 8));
  // Only real pixels are left set: at width 1730 two bits of the last byte are used, and the mask
  // is 0xC0.
  return img;
}

bool WriteTiffUncompressed(const std::string& path, const Image& image, bool min_is_black) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, min_is_black ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds the whole page.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> row(image.RowBytes());
  bool ok = true;
  for (int32_t y = 0; ok && y < image.height; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const uint8_t b = image.bits[static_cast<std::size_t>(y) * row.size() + i];
      // The image has 1 for black, so min-is-black needs each byte inverted: 0xF0 becomes 0x0F.
      row[i] = min_is_black ? static_cast<uint8_t>(~b) : b;
    }
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

std::optional<Image> PeerDecode(const std::vector<uint8_t>& stream, int format, int32_t width, int32_t height,
                                bool lsb_first) {
  const PeerDecoded peer = PeerDecode(PeerCoding{format, false, lsb_first}, static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), stream);
  // A partly decoded page counts as a failure, so callers never compare against half a page.
  if (!peer.complete) return std::nullopt;
  Image img(width, height);
  img.bits = peer.pixels;
  img.FillPadding(0);
  return img;
}

TempDir::TempDir() {
  const char* dir = std::getenv("TMPDIR");
  std::string templ = std::string(dir ? dir : "/tmp") + "/faxcli-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy. If it
  // fails, path_ stays empty and the destructor does nothing.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  for (const std::string& name : ListFolder(path_)) {
    const std::string p = path_ + "/" + name;
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder is just unlinked and the folder it
    // points to keeps its files.
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // rmdir refuses a folder that still has entries, so the files inside go first.
      for (const std::string& inner : ListFolder(p)) unlink((p + "/" + inner).c_str());
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
  rmdir(path_.c_str());
}

}  // namespace faxtest
