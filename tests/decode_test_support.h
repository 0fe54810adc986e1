// SPDX-License-Identifier: MIT
// Helpers for the decoding tests: run a row decoder or Qo_LoadRawFax over a
// stream held in memory, and collect what came out.
#ifndef FAXCODEC_TESTS_DECODE_TEST_SUPPORT_H
#define FAXCODEC_TESTS_DECODE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "faxcodec/faxcodec.h"
#include "test_support.h"

namespace faxtest {

using Runs = std::vector<uint16_t>;

// The RunRows of a batch.
inline std::vector<Runs> ParseRunRows(const uint16_t* rows, int32_t count) {
  std::vector<Runs> out;
  const uint16_t* row = rows;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t n = fax::RunCount(row);
    out.emplace_back(fax::Runs(row), fax::Runs(row) + n);
    row = fax::NextRunRow(row);
  }
  return out;
}

inline std::string RunsText(const Runs& runs) {
  std::string s;
  for (size_t i = 0; i < runs.size(); ++i) s += (i ? "," : "") + std::to_string(runs[i]);
  return "{" + s + "}";
}

// A row's pixels (1 = black) from its runs, cut or padded white to `width`.
inline std::vector<uint8_t> RunsToPixels(const Runs& runs, uint32_t width) {
  std::vector<uint8_t> px;
  px.reserve(width);
  bool black = false;
  for (uint16_t run : runs) {
    for (uint16_t i = 0; i < run && px.size() < width; ++i) px.push_back(black);
    black = !black;
  }
  px.resize(width, 0);
  return px;
}

// One call of a row decoder.
struct DecodeCall {
  uint16_t returned = 0;
  std::vector<Runs> rows;
};

// Sets up a FaxDecoder on `bytes` and calls the format's row decoder once per
// entry of `wanted`, each time from the start of a fresh RowBuffer (`room`
// words of it).
struct DirectDecode {
  std::vector<DecodeCall> calls;
  uint16_t error = 0;
  fax::DecodeFault fault = fax::DecodeFault::kNone;
  uint64_t codes = 0;
};

inline DirectDecode DecodeDirect(const std::vector<uint8_t>& bytes, int format, uint16_t width,
                                 const std::vector<uint16_t>& wanted, bool reverse = false,
                                 size_t room = fax::kRowBufferWords) {
  DirectDecode out;
  TempFile f(bytes);
  KernelFile file(f.path());
  fax::FaxDecoder d;
  if (fax::FaxDecoderInit(d, format, width, reverse, file.get()) != 0) {
    ADD_FAILURE() << "FaxDecoderInit failed";
    return out;
  }
  const fax::RowDecoder decode = fax::ChooseRowDecoder(format);
  std::vector<uint16_t> buffer(fax::kRowBufferWords);
  for (uint16_t w : wanted) {
    std::fill(buffer.begin(), buffer.end(), 0xA5A5);
    DecodeCall call;
    call.returned = decode(d, std::span<uint16_t>(buffer.data(), room), w);
    call.rows = ParseRunRows(buffer.data(), call.returned);
    out.calls.push_back(std::move(call));
  }
  out.error = d.ended;
  out.fault = d.fault;
  out.codes = d.codes;
  return out;
}

// All rows of all calls, in order.
inline std::vector<Runs> AllRows(const DirectDecode& r) {
  std::vector<Runs> rows;
  for (const DecodeCall& c : r.calls) rows.insert(rows.end(), c.rows.begin(), c.rows.end());
  return rows;
}

// One RowCallback call as the loader made it.
struct Batch {
  uint32_t flags;
  int32_t first_row;
  int32_t count;
};

struct Loaded {
  int32_t result = 0;
  std::vector<Batch> batches;
  std::vector<Runs> rows;
  FaxLoadStatus status{};
};

struct LoadOptions {
  int32_t format = FAX_G4;
  int32_t width = 8;
  int32_t rows = 1;
  uint32_t flags = 0;
  int32_t data_offset = 0;
  int32_t byte_count = 0;        // FaxLoadInfo.byte_count (read with FAX_LOAD_BYTE_COUNTS)
  int32_t total_rows = -1;       // progress record's total; -1: the same as rows
  int32_t callback_result = 1;   // what the callback returns...
  int32_t stop_after_batches = 0;// ...from this batch on (0: always 1)
};

namespace detail {
struct LoadCapture {
  Loaded* out;
  const LoadOptions* options;
};
inline int32_t CaptureRows(FaxLoadProgress*, KernelBitmap*, const uint16_t* rows, uint32_t row_flags,
                           int32_t first_row, int32_t count, void* user) {
  auto* c = static_cast<LoadCapture*>(user);
  c->out->batches.push_back({row_flags, first_row, count});
  const auto parsed = ParseRunRows(rows, count);
  c->out->rows.insert(c->out->rows.end(), parsed.begin(), parsed.end());
  const int n = static_cast<int>(c->out->batches.size());
  if (c->options->stop_after_batches > 0 && n >= c->options->stop_after_batches) return c->options->callback_result;
  return 1;
}
}  // namespace detail

// Qo_LoadRawFax on the file at `path`, collecting every batch. The bitmap is
// only a record here; rows are taken from the batches.
inline Loaded LoadFile(const std::string& path, const LoadOptions& o, KernelBitmap* bitmap = nullptr) {
  Loaded out;
  KernelFile file(path);
  FaxLoadInfo info{};
  info.format = o.format;
  info.width = o.width;
  info.rows = o.rows;
  info.x_resolution = 204;
  info.y_resolution = 196;
  info.data_offset = o.data_offset;
  info.byte_count = o.byte_count;
  info.flags = o.flags;
  FaxLoadProgress progress{};
  progress.total_rows = o.total_rows >= 0 ? o.total_rows : o.rows;
  KernelBitmap local{};
  KernelBitmap* bm = bitmap ? bitmap : &local;
  detail::LoadCapture capture{&out, &o};
  out.result = Qo_LoadRawFax(nullptr, file.get(), &info, &progress, bm, detail::CaptureRows, 1, &capture);
  Qo_GetLoadStatus(&out.status);
  if (!bitmap && local.palette) DeleteObject(local.palette);
  return out;
}

// The same over `bytes`, written to a temporary file.
inline Loaded LoadStream(const std::vector<uint8_t>& bytes, const LoadOptions& o, KernelBitmap* bitmap = nullptr) {
  TempFile f(bytes);
  return LoadFile(f.path(), o, bitmap);
}

// True when `runs` is a RunRow a host can paint without checks: its runs add
// up to exactly `width`.
inline bool CoversWidth(const Runs& runs, uint32_t width) {
  uint64_t sum = 0;
  for (uint16_t r : runs) sum += r;
  return sum == width;
}

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_DECODE_TEST_SUPPORT_H
