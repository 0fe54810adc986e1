#include "module/load_status.h"

namespace fax {
namespace {

// One record per thread: loads on different threads never see each other's
// outcome, and nothing is shared between them.
thread_local FaxLoadStatus last_status{};
thread_local bool has_status = false;

}  // namespace

int32_t RecordLoadStatus(DecodeFault fault, int32_t rows_delivered, int32_t result) noexcept {
  last_status.fault = static_cast<int32_t>(fault);
  last_status.rows = rows_delivered;
  last_status.result = result;
  last_status.reserved = 0;
  has_status = true;
  return result;
}

}  // namespace fax

extern "C" int32_t Qo_GetLoadStatus(FaxLoadStatus* status) noexcept {
  if (!status || !fax::has_status) return 0;
  *status = fax::last_status;
  return 1;
}
