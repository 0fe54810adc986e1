// SPDX-License-Identifier: MIT
// faxprobebench: faxcodec_probe against the decode it prepares, on the same
// streams in one run: time per call, the peak of the blocks the call holds
// at once, and the page faults per call (fresh pages the C heap touches).
//
//   faxprobebench [--min-ms MS] [--reps N] STREAM...
//
// Each STREAM is probed once with nothing given; the reading found (coding,
// fill order, width, row layout) is the decode's parameters, and the decode
// must give the rows the probe counted. Then probe and decode alternate in
// batches of back-to-back calls, each batch at least --min-ms long; the
// figures are the medians over --reps batches. Run it with and without
// MALLOC_TRIM_THRESHOLD_=65536 (bench/probe.sh does both) to see what a heap
// that hands memory back at once costs each.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "faxcodec/fax.h"

namespace {

// Counts the bytes held at once through the caller's allocator.
struct PeakAllocator {
  int64_t live = 0;
  int64_t peak = 0;
  static void* Alloc(void* user, size_t size) {
    auto* a = static_cast<PeakAllocator*>(user);
    auto* block = static_cast<unsigned char*>(std::malloc(size + 16));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    a->live += static_cast<int64_t>(size);
    a->peak = std::max(a->peak, a->live);
    return block + 16;
  }
  static void Free(void* user, void* block) {
    auto* raw = static_cast<unsigned char*>(block) - 16;
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    static_cast<PeakAllocator*>(user)->live -= static_cast<int64_t>(size);
    std::free(raw);
  }
  faxcodec_allocator record() { return {Alloc, Free, this}; }
};

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct Figures {
  double ms = 0;      // per call, median over the batches
  double faults = 0;  // per call, over every batch
  int64_t peak = 0;   // bytes held at once
};

template <typename Call>
void Batch(Call call, double min_ms, std::vector<double>& per_call, long& faults, long& calls) {
  const long f0 = MinorFaults();
  const double t0 = NowMs();
  long n = 0;
  double t = t0;
  do {
    call();
    ++n;
    t = NowMs();
  } while (t - t0 < min_ms);
  faults += MinorFaults() - f0;
  calls += n;
  per_call.push_back((t - t0) / static_cast<double>(n));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

faxcodec_params ParamsOf(const faxcodec_probe_result& r) {
  faxcodec_params p;
  faxcodec_params_init(&p);
  p.coding = r.coding;
  p.columns = r.columns;
  p.fill_order = r.fill_order;
  p.end_of_line = r.end_of_line;
  p.encoded_byte_align = r.byte_aligned;
  return p;
}

int Bench(const char* path, double min_ms, int reps) {
  const std::vector<uint8_t> data = ReadFile(path);
  faxcodec_probe_result r;
  if (faxcodec_probe(data.data(), data.size(), nullptr, nullptr, &r) != FAXCODEC_OK) {
    std::fprintf(stderr, "faxprobebench: %s: %s\n", path, r.message);
    return 1;
  }
  const faxcodec_params p = ParamsOf(r);
  PeakAllocator probe_memory, decode_memory;
  const faxcodec_allocator pa = probe_memory.record();
  const faxcodec_allocator da = decode_memory.record();
  faxcodec_image image;
  faxcodec_report report;
  const faxcodec_status s = faxcodec_decode_image(&p, data.data(), data.size(), &da, &image, &report);
  faxcodec_image_free(&image);
  if ((s != FAXCODEC_OK && !r.data_cut) || report.rows != r.rows) {
    std::fprintf(stderr, "faxprobebench: %s: the decode gives %u rows, the probe said %u\n", path, report.rows, r.rows);
    return 1;
  }
  const auto probe = [&] {
    faxcodec_probe_result out;
    faxcodec_probe(data.data(), data.size(), nullptr, &pa, &out);
  };
  const auto decode = [&] {
    faxcodec_image img;
    faxcodec_decode_image(&p, data.data(), data.size(), &da, &img, nullptr);
    faxcodec_image_free(&img);
  };
  std::vector<double> probe_ms, decode_ms;
  long probe_faults = 0, probe_calls = 0, decode_faults = 0, decode_calls = 0;
  for (int i = 0; i < reps; ++i) {
    Batch(probe, min_ms, probe_ms, probe_faults, probe_calls);
    Batch(decode, min_ms, decode_ms, decode_faults, decode_calls);
  }
  const double pm = Median(probe_ms), dm = Median(decode_ms);
  const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::printf("| %-22s | %-6s %5d | %8.3f | %8.3f | %5.2fx | %7.1f | %7.1f | %7lld | %7lld |\n", name,
              faxcodec_coding_name(r.coding), r.columns, dm, pm, pm / dm,
              static_cast<double>(decode_faults) / static_cast<double>(decode_calls),
              static_cast<double>(probe_faults) / static_cast<double>(probe_calls),
              static_cast<long long>(decode_memory.peak / 1024), static_cast<long long>(probe_memory.peak / 1024));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double min_ms = 100;
  int reps = 5;
  std::vector<const char*> streams;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--min-ms" && i + 1 < argc)
      min_ms = std::atof(argv[++i]);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else
      streams.push_back(argv[i]);
  }
  if (streams.empty()) {
    std::fprintf(stderr, "usage: faxprobebench [--min-ms MS] [--reps N] STREAM...\n");
    return 1;
  }
  const char* trim = std::getenv("MALLOC_TRIM_THRESHOLD_");
  std::printf("library, MALLOC_TRIM_THRESHOLD_=%s: faxcodec_decode_image with the probed settings against\n"
              "faxcodec_probe with nothing given (ms per call; page faults per call; peak KiB held at once)\n\n",
              trim ? trim : "(unset)");
  std::printf("| %-22s | %-12s | %8s | %8s | %6s | %7s | %7s | %7s | %7s |\n", "stream", "reading", "decode", "probe",
              "ratio", "dec flt", "prb flt", "dec KiB", "prb KiB");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(14, '-').c_str(),
              std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(8, '-').c_str(),
              std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(9, '-').c_str(),
              std::string(9, '-').c_str());
  int status = 0;
  for (const char* s : streams) status |= Bench(s, min_ms, reps);
  return status;
}
