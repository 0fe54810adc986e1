// SPDX-License-Identifier: MIT
#include "module/load_status.h"

#include <cstdint>

namespace fax {
namespace {

// One record per thread: loads on different threads never see each other's
// outcome, and nothing is shared between them.
thread_local FaxLoadStatus last_status{};
// Tells "no load on this thread yet" from a recorded status whose fields happen to be zero; both
// getters return 0 until it is set.
thread_local bool has_status = false;
thread_local DecodeReport last_report{};

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }
int32_t ClampInt(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

int32_t RecordLoadStatus(DecodeFault fault, int32_t rows_delivered, int32_t result) noexcept {
  // A load that could not reach its data has a fault of its own, whatever
  // the decoder (which never started on it) says.
  last_status.fault = result == FAX_ERR_SEEK ? FAX_FAULT_SEEK : static_cast<int32_t>(fault);
  last_status.rows = rows_delivered;
  last_status.result = result;
  last_status.reserved = 0;
  has_status = true;
  last_report = DecodeReport{};
  last_report.rows = rows_delivered > 0 ? static_cast<uint32_t>(rows_delivered) : 0;
  return result;
}

void RecordLoadReport(const DecodeReport& report) noexcept { last_report = report; }

}  // namespace fax

extern "C" int32_t Qo_GetLoadReport(FaxLoadReport* report) noexcept {
  // On this way out the caller's record is left untouched.
  if (!report || !fax::has_status) return 0;
  const fax::DecodeReport& r = fax::last_report;
  FaxLoadReport out{};
  out.rows = fax::ClampInt(r.rows);
  out.damaged_rows = fax::ClampInt(r.damaged_rows);
  out.longest_damaged_run = fax::ClampInt(r.longest_damaged_run);
  // The sign is tested before the cast: a negative row turned into uint64_t would be huge and come
  // out as INT32_MAX instead of -1.
  out.first_damaged_row = r.first_damaged_row < 0 ? -1 : fax::ClampInt(static_cast<uint64_t>(r.first_damaged_row));
  // Offsets past 32 bits stick at UINT32_MAX rather than wrapping round to a small, plausible
  // value.
  out.first_damage_byte = fax::Clamp32(r.first_damage_byte);
  out.first_damage_bit = r.first_damage_bit;
  out.first_damage_kind = static_cast<uint8_t>(r.first_damage_kind);
  out.end_marker = static_cast<uint8_t>(r.end_marker);
  out.stopped_by_damage = r.stopped_by_damage ? 1 : 0;
  out.bytes_used = fax::Clamp32(r.bytes_used);
  out.bytes_after_end = fax::Clamp32(r.bytes_after_end);
  *report = out;
  return 1;
}

extern "C" int32_t Qo_GetLoadStatus(FaxLoadStatus* status) noexcept {
  if (!status || !fax::has_status) return 0;
  *status = fax::last_status;
  return 1;
}
