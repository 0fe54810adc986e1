// SPDX-License-Identifier: MIT
// Palettes. On Windows a palette is a real GDI palette, released with GDI's
// DeleteObject. Elsewhere it is a small object of ours, and DeleteObject is
// provided here to release it.
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "faxkernel/kernel.h"
#include "ledger.h"

using namespace fax::kernel;

#ifdef _WIN32

extern "C" KernelPalette KernelCreatePalette(const uint8_t* colour_table, int32_t* colours_field) {
  struct {
    WORD version;
    WORD entries;
    PALETTEENTRY colours[2];
  } log{0x300, 2, {}};
  for (int i = 0; i < 2; ++i) {
    log.colours[i].peBlue = colour_table[4 * i + 0];
    log.colours[i].peGreen = colour_table[4 * i + 1];
    log.colours[i].peRed = colour_table[4 * i + 2];
    log.colours[i].peFlags = 0;
  }
  HPALETTE p = CreatePalette(reinterpret_cast<LOGPALETTE*>(&log));
  // GDI owns these; the module releases them with GDI's DeleteObject, so the
  // ledger does not count them on Windows.
  if (p && colours_field) *colours_field = 2;
  return p;
}

extern "C" int32_t KernelPaletteColours(KernelPalette palette, uint8_t colour_table[8]) {
  PALETTEENTRY e[2];
  if (!palette || GetPaletteEntries(static_cast<HPALETTE>(palette), 0, 2, e) != 2) return 0;
  for (int i = 0; i < 2; ++i) {
    colour_table[4 * i + 0] = e[i].peBlue;
    colour_table[4 * i + 1] = e[i].peGreen;
    colour_table[4 * i + 2] = e[i].peRed;
    colour_table[4 * i + 3] = 0;
  }
  return 1;
}

#else

namespace {
constexpr uint32_t kPaletteMagic = 0x4C415046;  // "FPAL"
struct PaletteObject {
  uint32_t magic;
  uint8_t colours[8];
};
}  // namespace

extern "C" KernelPalette KernelCreatePalette(const uint8_t* colour_table, int32_t* colours_field) {
  auto* p = static_cast<PaletteObject*>(std::malloc(sizeof(PaletteObject)));
  if (!p) return nullptr;
  p->magic = kPaletteMagic;
  std::memcpy(p->colours, colour_table, 8);
  live_palettes.fetch_add(1);
  if (colours_field) *colours_field = 2;
  return p;
}

extern "C" int32_t KernelPaletteColours(KernelPalette palette, uint8_t colour_table[8]) {
  auto* p = static_cast<const PaletteObject*>(palette);
  if (!p || p->magic != kPaletteMagic) return 0;
  std::memcpy(colour_table, p->colours, 8);
  return 1;
}

extern "C" int32_t DeleteObject(void* object) {
  auto* p = static_cast<PaletteObject*>(object);
  if (!p || p->magic != kPaletteMagic) return 0;
  p->magic = 0;
  std::free(p);
  live_palettes.fetch_sub(1);
  return 1;
}

#endif
