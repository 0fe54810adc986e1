// SPDX-License-Identifier: MIT
// faxdamage: how many rows survive damage, ours under resync against
// libtiff, on the same damaged streams. Each page is coded by our encoder in
// G3 1-D and G3 2-D (K = 2 and K = 4); each stream is damaged many times over by each
// model (one flipped bit, a burst of zero or one bytes, a byte dropped or
// inserted) and decoded by both. Per coding and model it prints the share of
// the clean page's rows found at their index, and within three rows of it,
// and how often our page height changed with no damage reported.
//
//   faxdamage [--pages DIR] [--streams N] [--list]    (defaults: build/bench-pages, 40 a model and page)
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "faxcodec/fax.h"
#include "faxcodec/faxcodec.h"
#include "support/pbm.h"
#include "support/tiff_peer.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// One coding under test: `name` labels the table, `coding` goes to the encoder and both decoders,
// and `k` reaches only the encoder and the random seed, so neither decoder is told which K a
// stream was written with.
struct Coding {
  const char* name;
  int32_t coding;
  int32_t k;
};

// Returns an empty vector when the encoder fails. The bytes are copied out before the library's
// buffer is freed, so the result does not depend on that buffer.
std::vector<uint8_t> Encode(const faxtest::Page& page, const Coding& c) {
  faxcodec_encode_options o;
  faxcodec_encode_options_init(&o);
  o.coding = c.coding;
  o.k = c.k;
  o.byte_aligned = 0;
  faxcodec_buffer out{};
  std::vector<uint8_t> bytes;
  if (faxcodec_encode(&o, page.bits.data(), page.RowBytes(), static_cast<uint32_t>(page.width),
                      static_cast<uint32_t>(page.height), nullptr, &out) == FAXCODEC_OK)
    bytes.assign(out.data, out.data + out.size);
  faxcodec_buffer_free(&out);
  return bytes;
}

struct Ours {
  Rows rows;
  uint32_t damaged = 0;
};

// Only the width is passed in, no height, so the number of rows comes from the decode itself; main
// relies on this to see the height change. The call's status is not looked at: the result is
// whatever rows `image` holds and the damaged count in `report`.
Ours DecodeOurs(const std::vector<uint8_t>& stream, int32_t coding, int32_t width) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = coding;
  p.columns = width;
  p.damage = FAXCODEC_DAMAGE_RESYNC;
  faxcodec_image image{};
  faxcodec_report report{};
  faxcodec_decode_image(&p, stream.data(), stream.size(), nullptr, &image, &report);
  Ours out;
  out.damaged = report.damaged_rows;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
    out.rows.emplace_back(row, row + image.stride);
  }
  faxcodec_image_free(&image);
  return out;
}

// Unlike DecodeOurs, this decode is told the page's height. The flat pixel buffer is then cut into
// rows of `stride` bytes, and a remainder shorter than a row is dropped.
Rows DecodeLibtiff(const std::vector<uint8_t>& stream, int32_t coding, int32_t width, int32_t height) {
  const int32_t format = coding == FAXCODEC_G3_1D ? FAX_G3_1D : FAX_G3_2D;  // the peer's codes are the module's
  const faxtest::PeerDecoded peer = faxtest::PeerDecode({format, false, false}, static_cast<uint32_t>(width),
                                                        static_cast<uint32_t>(height), stream);
  const std::size_t stride = faxtest::Page::RowBytes(width);
  Rows rows;
  for (std::size_t at = 0; at + stride <= peer.pixels.size(); at += stride)
    rows.emplace_back(peer.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                      peer.pixels.begin() + static_cast<std::ptrdiff_t>(at + stride));
  return rows;
}

// Every row of the clean page adds one to `rows`, so a row missing from the decode counts as a
// miss, while surplus decoded rows do not enlarge the total.
struct Score {
  uint64_t rows = 0, at_index = 0, within_3 = 0;
  // Rows are matched by content alone. If decoding loses row 100, clean row 101 now sits at index
  // 100: it misses `at_index` but counts in `within_3`. A row identical to its neighbours, such as
  // blank paper, still matches at its own index after such a shift.
  void Add(const Rows& clean, const Rows& got) {
    for (std::size_t y = 0; y < clean.size(); ++y) {
      ++rows;
      if (y < got.size() && got[y] == clean[y]) {
        ++at_index;
        ++within_3;
        continue;
      }
      // The index is unsigned, so y - 3 would wrap for the first three rows; the search starts at
      // 0 there.
      const std::size_t from = y >= 3 ? y - 3 : 0;
      for (std::size_t j = from; j <= y + 3 && j < got.size(); ++j) {
        if (got[j] == clean[y]) {
          ++within_3;
          // Stops at the first match, so a clean row counts once even if several rows nearby equal
          // it.
          break;
        }
      }
    }
  }
  double AtIndex() const { return rows ? 100.0 * static_cast<double>(at_index) / static_cast<double>(rows) : 0; }
  double Within3() const { return rows ? 100.0 * static_cast<double>(within_3) / static_cast<double>(rows) : 0; }
};

// Indexed by the model number, so the order must follow the cases of the switch in Damage.
const char* const kModels[] = {"one flipped bit", "1-4 zero bytes", "1-4 0xFF bytes", "a byte dropped",
                               "a byte inserted"};

// Where the last damage went, for --list.
std::size_t damaged_at = 0, damaged_length = 0;

std::vector<uint8_t> Damage(const std::vector<uint8_t>& clean, int model, std::mt19937& random) {
  std::vector<uint8_t> s = clean;
  // Keeps damage away from both ends of the stream. For 1000 bytes `at` is 8 to 992, so a burst of
  // 4 ends at byte 995 at the latest and stays inside the vector.
  std::uniform_int_distribution<std::size_t> byte(8, s.size() - 8);
  const std::size_t at = byte(random);
  // Drawn for every model, though only the two bursts use it. Drawing it conditionally would
  // change the random sequence, and with it the damage, of the other models.
  const std::size_t length = 1 + random() % 4;
  damaged_at = at;
  damaged_length = length;
  switch (model) {
    case 0: s[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
    // A burst over bytes that already hold the value leaves the stream unchanged, yet it still
    // counts as one of the model's streams.
    case 1: for (std::size_t k = 0; k < length; ++k) s[at + k] = 0x00; break;
    case 2: for (std::size_t k = 0; k < length; ++k) s[at + k] = 0xFF; break;
    case 3: s.erase(s.begin() + static_cast<std::ptrdiff_t>(at)); break;
    default: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-pages";
  int streams = 40;
  bool list = false;  // --list: name each stream whose height changed unreported
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list") == 0) list = true;
    // The options below take a value, so this guards argv[i + 1]; `--list` is tested first because
    // it may come last.
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--pages") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--streams") == 0) streams = std::atoi(argv[i + 1]);
  }
  const char* const names[] = {"text-1", "text-2", "text-3", "text-4", "dense-text"};
  std::vector<faxtest::Page> pages;
  for (const char* name : names) {
    // A page that cannot be read is skipped; only having none at all ends the run.
    if (std::optional<faxtest::Page> p = faxtest::ReadPbm(dir + "/" + name + ".pbm")) pages.push_back(*p);
  }
  if (pages.empty()) {
    std::fprintf(stderr, "faxdamage: no pages in %s (bash bench/make-pages.sh %s)\n", dir.c_str(), dir.c_str());
    return 1;
  }
  const Coding codings[] = {{"g3-1d", FAXCODEC_G3_1D, 1}, {"g3-2d K=2", FAXCODEC_G3_2D, 2}, {"g3-2d K=4", FAXCODEC_G3_2D, 4}};
  std::printf("%zu pages, %d streams a page and model\n\n", pages.size(), streams);
  std::printf("| coding | damage | streams | ours at index %% | libtiff at index %% | ours within 3 %% | libtiff within 3 %% | "
              "ours: height changed, nothing reported |\n|---|---|--:|--:|--:|--:|--:|--:|\n");
  for (const Coding& c : codings) {
    Score all_ours, all_theirs;
    uint64_t all_silent = 0, all_streams = 0;
    for (int model = 0; model < 5; ++model) {
      Score ours, theirs;
      uint64_t silent = 0, count = 0;
      // A fixed seed per model and K, for example 2004 for model 2 with K = 4, repeats the same
      // damage on each run. The generator carries on from page to page, so changing the pages or
      // the stream count alters the damage to later pages.
      std::mt19937 random(static_cast<uint32_t>(1000 * model + c.k));
      for (const faxtest::Page& page : pages) {
        const std::vector<uint8_t> clean = Encode(page, c);
        const Ours reference = DecodeOurs(clean, c.coding, page.width);
        const Rows peer_reference = DecodeLibtiff(clean, c.coding, page.width, page.height);
        // Both decoders must agree on the undamaged stream, with the full height and no damage
        // reported, because `reference.rows` is the yardstick for both scores. They are compared
        // with each other, not with the page's own bits.
        if (reference.rows.size() != static_cast<std::size_t>(page.height) || reference.damaged != 0 ||
            peer_reference != reference.rows) {
          std::fprintf(stderr, "faxdamage: the clean %s stream of %zu bytes does not decode alike (%zu rows, %u damaged; libtiff %zu rows)\n",
                       c.name, clean.size(), reference.rows.size(), reference.damaged, peer_reference.size());
          return 1;
        }
        for (int i = 0; i < streams; ++i) {
          const std::vector<uint8_t> damaged = Damage(clean, model, random);
          const Ours got = DecodeOurs(damaged, c.coding, page.width);
          ours.Add(reference.rows, got.rows);
          theirs.Add(reference.rows, DecodeLibtiff(damaged, c.coding, page.width, page.height));
          // Covers only a changed row count; wrong rows in a page of the right height show up in
          // the scores alone.
          const bool unreported = got.damaged == 0 && got.rows.size() != reference.rows.size();
          silent += unreported;
          if (unreported && list)
            std::fprintf(stderr, "%s, page %d x %d, %s at byte %zu (%zu): %zu rows\n", c.name, page.width, page.height,
                         kModels[model], damaged_at, damaged_length, got.rows.size());
          ++count;
        }
      }
      std::printf("| %s | %s | %llu | %.1f | %.1f | %.1f | %.1f | %llu |\n", c.name, kModels[model],
                  static_cast<unsigned long long>(count), ours.AtIndex(), theirs.AtIndex(), ours.Within3(),
                  theirs.Within3(), static_cast<unsigned long long>(silent));
      // Sums the counts rather than averaging the models' percentages, so each row weighs the same
      // in the "all" line.
      all_ours.rows += ours.rows, all_ours.at_index += ours.at_index, all_ours.within_3 += ours.within_3;
      all_theirs.rows += theirs.rows, all_theirs.at_index += theirs.at_index, all_theirs.within_3 += theirs.within_3;
      all_silent += silent, all_streams += count;
    }
    std::printf("| %s | all | %llu | %.1f | %.1f | %.1f | %.1f | %llu |\n", c.name,
                static_cast<unsigned long long>(all_streams), all_ours.AtIndex(), all_theirs.AtIndex(),
                all_ours.Within3(), all_theirs.Within3(), static_cast<unsigned long long>(all_silent));
  }
  // The scores do not affect the exit status.
  return 0;
}
