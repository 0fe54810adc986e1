// SPDX-License-Identifier: MIT
// Drives the module DLL as a host does on Windows: loads faxcodec.dll with
// LoadLibrary, finds every entry with GetProcAddress by its plain name, saves
// bitmaps in all three codings through fltSave and loads them back through
// fltLoad, and loads tiled pages through Qo_LoadTiledFax. Prints each check
// that fails and exits non-zero when any did.
//
// Usage: module_dll_test [path of faxcodec.dll]
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <string>
#include <vector>

#include "faxcodec/faxcodec.h"
#include "faxkernel/kernel.h"

namespace {

int failures = 0;

void Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("FAIL: ", stdout);
  std::vprintf(format, args);
  std::fputs("\n", stdout);
  va_end(args);
  ++failures;
}

void CheckEq(long long actual, long long expected, const char* what,
             std::source_location where = std::source_location::current()) {
  if (actual != expected)
    Fail("%s: got %lld, expected %lld (line %u)", what, actual, expected, static_cast<unsigned>(where.line()));
}

// The module's entries, as found by name.
struct Module {
  HMODULE dll = nullptr;
  int32_t (*flt_info)(void*) = nullptr;
  int32_t (*flt_load)(FltLoadParams*) = nullptr;
  int32_t (*flt_save)(FltSaveParams*) = nullptr;
  decltype(&Qo_LoadRawFax) load_raw = nullptr;
  decltype(&Qo_LoadTiledFax) load_tiled = nullptr;
  decltype(&Qo_SaveRawFax) save_raw = nullptr;
  decltype(&Qo_GetLoadStatus) load_status = nullptr;
  decltype(&Qo_GetLoadReport) load_report = nullptr;
};

template <typename F>
bool Find(HMODULE dll, const char* name, F& entry) {
  const FARPROC p = GetProcAddress(dll, name);
  if (!p) {
    Fail("GetProcAddress(%s) found nothing", name);
    return false;
  }
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return true;
}

bool LoadModule(const char* path, Module& m) {
  m.dll = LoadLibraryA(path);
  if (!m.dll) {
    Fail("LoadLibrary(%s) failed, error %lu", path, GetLastError());
    return false;
  }
  bool ok = Find(m.dll, "fltInfo", m.flt_info);
  ok = Find(m.dll, "fltLoad", m.flt_load) && ok;
  ok = Find(m.dll, "fltSave", m.flt_save) && ok;
  ok = Find(m.dll, "Qo_LoadRawFax", m.load_raw) && ok;
  ok = Find(m.dll, "Qo_LoadTiledFax", m.load_tiled) && ok;
  ok = Find(m.dll, "Qo_SaveRawFax", m.save_raw) && ok;
  ok = Find(m.dll, "Qo_GetLoadStatus", m.load_status) && ok;
  ok = Find(m.dll, "Qo_GetLoadReport", m.load_report) && ok;
  return ok;
}

std::string TempPath(const char* name) {
  char dir[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(MAX_PATH, dir);
  std::string path = (n > 0 && n <= MAX_PATH) ? std::string(dir, n) : std::string(".\\");
  return path + "faxcodec-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A kernel bitmap, released on destruction.
struct Bitmap {
  KernelBitmap b{};
  Bitmap(int32_t width, int32_t height, int32_t bits_per_pixel = 1) {
    KernelInitBitmap(&b, width, height, bits_per_pixel);
    if (KernelAllocBitmap(&b, KERNEL_ALLOC_BITMAP_FLAGS) != 1) Fail("KernelAllocBitmap %dx%d", width, height);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { KernelFreeBitmap(&b); }

  bool Get(int32_t x, int32_t y) const {
    const uint8_t* row = b.bits + static_cast<size_t>(y) * b.bytes_per_line;
    return (row[x / 8] >> (7 - x % 8)) & 1;
  }
  void Set(int32_t x, int32_t y, bool black) {
    uint8_t* row = b.bits + static_cast<size_t>(y) * b.bytes_per_line;
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    row[x / 8] = static_cast<uint8_t>(black ? (row[x / 8] | bit) : (row[x / 8] & ~bit));
  }
};

// A page with long and short runs of both colours, rows that start black,
// an all-black row, an all-white row and a row that changes at every pixel.
void Paint(Bitmap& page) {
  const int32_t w = page.b.width;
  const int32_t h = page.b.height;
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      bool black;
      switch (y % 9) {
        case 0: black = true; break;
        case 1: black = false; break;
        case 2: black = (x % 2) == 0; break;
        case 3:
          seed = seed * 1103515245u + 12345u;
          black = (seed >> 16) % 7 == 0;
          break;
        default: black = ((x * 7 + y * 3) % 97) < 30 || ((x / 150 + y / 5) % 3 == 0 && x % 11 < 4); break;
      }
      page.Set(x, y, black);
    }
  }
}

// The first pixel where two bitmaps differ, as "x,y", or "" when they agree.
std::string FirstDifference(const Bitmap& a, const Bitmap& b) {
  if (a.b.width != b.b.width || a.b.height != b.b.height) return "size";
  for (int32_t y = 0; y < a.b.height; ++y)
    for (int32_t x = 0; x < a.b.width; ++x)
      if (a.Get(x, y) != b.Get(x, y)) return std::to_string(x) + "," + std::to_string(y);
  return "";
}

// The probe fltLoad calls: says what the file holds (the host knows it from
// elsewhere; here the test sets it before each load).
FaxLoadInfo probe_info{};
int32_t probe_result = 1;
int32_t Probe(int32_t /*file*/, FaxLoadInfo* info) {
  *info = probe_info;
  return probe_result;
}

const char* FormatName(int32_t format) {
  return format == FAX_G3_1D ? "G3-1D" : format == FAX_G3_2D ? "G3-2D" : "G4";
}

void FilterRoundTrip(const Module& m, int32_t format, int32_t width, int32_t height) {
  char what[160];
  std::snprintf(what, sizeof what, "%s %dx%d", FormatName(format), width, height);
  const std::string path = TempPath("round-trip.fax");

  Bitmap page(width, height);
  Paint(page);
  FltSaveParams save{};
  save.file_name = path.c_str();
  save.bitmap = &page.b;
  save.bits_per_pixel = 1;
  save.format = format;
  KernelUseStandardRowAccess(&save);
  CheckEq(m.flt_save(&save), FAX_OK, what);

  // Loaded as most significant bit first: fltSave always writes that order.
  probe_info = FaxLoadInfo{format, width, height, 0, 204, 196, 0, FAX_LOAD_VIEW_0};
  probe_result = 1;
  Bitmap loaded(width, height);
  FaxLoadProgress progress{};
  progress.total_rows = height;
  FltLoadParams load{};
  load.file_name = path.c_str();
  load.bitmap = &loaded.b;
  load.row_callback = KernelRowsToBitmap;
  load.probe = Probe;
  load.progress = &progress;
  CheckEq(m.flt_load(&load), FAX_OK, what);
  const std::string diff = FirstDifference(page, loaded);
  if (!diff.empty()) Fail("%s: loaded page differs from the saved one at %s", what, diff.c_str());
  CheckEq(loaded.b.x_resolution, 204, what);
  CheckEq(loaded.b.y_resolution, 196, what);

  FaxLoadStatus status{};
  CheckEq(m.load_status(&status), 1, what);
  CheckEq(status.fault, FAX_FAULT_NONE, what);
  CheckEq(status.rows, height, what);
  CheckEq(status.result, FAX_OK, what);

  FaxLoadReport report{};
  CheckEq(m.load_report(&report), 1, what);
  CheckEq(report.rows, height, what);
  CheckEq(report.damaged_rows, 0, what);
  CheckEq(report.first_damaged_row, -1, what);
  DeleteFileA(path.c_str());
}

void FilterRefusals(const Module& m) {
  CheckEq(m.flt_info(nullptr), 0, "fltInfo");

  // Four bits per pixel: refused before any file is made.
  const std::string path = TempPath("refused.fax");
  DeleteFileA(path.c_str());
  Bitmap page(64, 8, 4);
  FltSaveParams save{};
  save.file_name = path.c_str();
  save.bitmap = &page.b;
  save.bits_per_pixel = 4;
  save.format = FAX_G4;
  KernelUseStandardRowAccess(&save);
  CheckEq(m.flt_save(&save), FAX_ERR_SAVE_BITS_PER_PIXEL, "fltSave at 4 bits per pixel");
  if (FileExists(path)) Fail("fltSave at 4 bits per pixel created %s", path.c_str());

  // A file that cannot be created, and one that cannot be opened.
  const std::string nowhere = TempPath("no-such-folder\\x.fax");
  save.file_name = nowhere.c_str();
  save.bits_per_pixel = 1;
  CheckEq(m.flt_save(&save), FAX_ERR_CREATE_SAVE, "fltSave into a missing folder");
  FltLoadParams load{};
  load.file_name = nowhere.c_str();
  load.bitmap = &page.b;
  load.row_callback = KernelRowsToBitmap;
  load.probe = Probe;
  CheckEq(m.flt_load(&load), FAX_ERR_OPEN_LOAD, "fltLoad of a missing file");

  // A probe that refuses: its result comes back and the file is closed.
  Bitmap target(64, 8);
  save.file_name = path.c_str();
  save.bitmap = &target.b;
  CheckEq(m.flt_save(&save), FAX_OK, "fltSave of a blank page");
  KernelLedger before{};
  KernelGetLedger(&before);
  probe_result = 0;
  load.file_name = path.c_str();
  load.bitmap = &target.b;
  CheckEq(m.flt_load(&load), 0, "fltLoad with a refusing probe");
  KernelLedger after{};
  KernelGetLedger(&after);
  CheckEq(after.open_files, before.open_files, "open files after a refusing probe");
  if (target.b.palette != nullptr) Fail("a refusing probe let the bitmap get a palette");
  CheckEq(target.b.x_resolution, 0, "resolution after a refusing probe");
  probe_result = 1;
  DeleteFileA(path.c_str());
}

// A page saved tile by tile into one file (behind a few bytes of container
// header), then loaded through Qo_LoadTiledFax and compared.
void TiledPage(const Module& m, int32_t format, int32_t width, int32_t height, int32_t tile_width,
               int32_t tile_height) {
  char what[160];
  std::snprintf(what, sizeof what, "tiled %s %dx%d in %dx%d", FormatName(format), width, height, tile_width,
                tile_height);
  const std::string path = TempPath("tiled.fax");
  Bitmap page(width, height);
  Paint(page);

  const int32_t across = (width + tile_width - 1) / tile_width;
  const int32_t down = (height + tile_height - 1) / tile_height;
  std::vector<uint32_t> offsets;
  const int32_t header = 37;
  {
    const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
    if (file < 0) {
      Fail("%s: cannot create %s", what, path.c_str());
      return;
    }
    const std::vector<uint8_t> junk(header, 0xA5);
    KernelFileWrite(file, junk.data(), header);
    uint32_t at = 0;
    for (int32_t ty = 0; ty < down; ++ty) {
      for (int32_t tx = 0; tx < across; ++tx) {
        // Tiles are coded at their full size; past the page they are white.
        Bitmap tile(tile_width, tile_height);
        for (int32_t y = 0; y < tile_height; ++y)
          for (int32_t x = 0; x < tile_width; ++x) {
            const int32_t px = tx * tile_width + x;
            const int32_t py = ty * tile_height + y;
            tile.Set(x, y, px < width && py < height && page.Get(px, py));
          }
        FltSaveParams save{};
        KernelUseStandardRowAccess(&save);
        uint32_t bytes = 0;
        CheckEq(m.save_raw(&save, file, &tile.b, 1, format, 0, 0, 0, &bytes, 0, nullptr, nullptr), FAX_OK, what);
        offsets.push_back(at);
        at += bytes;
      }
    }
    KernelFileClose(file);
  }

  KernelLedger before{};
  KernelGetLedger(&before);
  Bitmap loaded(width, height);
  const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  const FaxLoadInfo info{format, tile_width, height, 0, 300, 300, header, FAX_LOAD_VIEW_0};
  const FaxTileLayout layout{static_cast<uint32_t>(tile_width), static_cast<uint32_t>(tile_height), offsets.data()};
  FaxLoadProgress progress{};
  progress.total_rows = height;
  CheckEq(m.load_tiled(nullptr, file, &info, &layout, &progress, &loaded.b, KernelRowsToBitmap, 1, nullptr), FAX_OK,
           what);
  KernelFileClose(file);
  const std::string diff = FirstDifference(page, loaded);
  if (!diff.empty()) Fail("%s: loaded page differs at %s", what, diff.c_str());
  FaxLoadStatus status{};
  m.load_status(&status);
  CheckEq(status.rows, height, what);
  CheckEq(status.fault, FAX_FAULT_NONE, what);

  // Everything the load obtained has gone back, apart from the palette it
  // attached to the target (released with the bitmap).
  KernelLedger after{};
  KernelGetLedger(&after);
  CheckEq(after.live_blocks - before.live_blocks, 1, "live blocks after a tiled load (the target's memory)");
  CheckEq(after.open_files, before.open_files, "open files after a tiled load");
  DeleteFileA(path.c_str());
}

// A load on a thread of its own: the module sees the thread's attach and
// detach notifications, and the thread's load leaves the status this thread
// sees alone.
DWORD WINAPI RoundTripOnThread(LPVOID module) {
  FilterRoundTrip(*static_cast<const Module*>(module), FAX_G3_1D, 300, 7);
  return 0;
}

void LoadOnAnotherThread(const Module& m) {
  FaxLoadStatus before{};
  m.load_status(&before);
  HANDLE thread = CreateThread(nullptr, 0, RoundTripOnThread, const_cast<Module*>(&m), 0, nullptr);
  if (!thread) {
    Fail("CreateThread failed, error %lu", GetLastError());
    return;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  FaxLoadStatus after{};
  m.load_status(&after);
  CheckEq(after.rows, before.rows, "this thread's load status after another thread's load");
  CheckEq(after.result, before.result, "this thread's load status after another thread's load");
}

}  // namespace

int main(int argc, char** argv) {
  const char* dll = argc > 1 ? argv[1] : "faxcodec.dll";
  Module m;
  if (!LoadModule(dll, m)) return 1;

  KernelLedger start{};
  KernelGetLedger(&start);
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    FilterRoundTrip(m, format, 1728, 40);
    FilterRoundTrip(m, format, 77, 19);
  }
  FilterRefusals(m);
  LoadOnAnotherThread(m);
  for (const int32_t format : {FAX_G3_1D, FAX_G3_2D, FAX_G4}) {
    TiledPage(m, format, 1728, 300, 512, 128);  // 4 across, the last 192 wide; 44 rows in the last tile row
    TiledPage(m, format, 1728, 100, 1728, 32);  // one across: strips
  }
  KernelLedger end{};
  KernelGetLedger(&end);
  CheckEq(end.live_blocks, start.live_blocks, "kernel blocks left at the end");
  CheckEq(end.open_files, start.open_files, "files left open at the end");

  if (!FreeLibrary(m.dll)) Fail("FreeLibrary failed");
  if (failures) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("module DLL: all checks passed\n");
  return 0;
}
