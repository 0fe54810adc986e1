// SPDX-License-Identifier: MIT
// The outcome of the last load on the calling thread, for Qo_GetLoadStatus.
#ifndef FAXCODEC_MODULE_LOAD_STATUS_H
#define FAXCODEC_MODULE_LOAD_STATUS_H

#include "decode/fax_decoder.h"
#include "faxcodec/faxcodec.h"

namespace fax {

// Records what ended a load: the decoder's fault (kNone when every requested
// row was decoded), the rows delivered to the row callback and the result.
// A result of FAX_ERR_SEEK records FAX_FAULT_SEEK as the fault.
// Every load entry records exactly once, on every way out, and returns
// `result` (so the entries can end with `return RecordLoadStatus(...)`).
// It also resets the load report to one of `rows_delivered` rows and nothing
// else known; a loader that has its own report records it afterwards.
int32_t RecordLoadStatus(DecodeFault fault, int32_t rows_delivered, int32_t result) noexcept;

// Records the load report of the load just recorded, for Qo_GetLoadReport.
void RecordLoadReport(const DecodeReport& report) noexcept;

}  // namespace fax

#endif  // FAXCODEC_MODULE_LOAD_STATUS_H
