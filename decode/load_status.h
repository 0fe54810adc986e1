// The outcome of the last load on the calling thread, for Qo_GetLoadStatus.
#ifndef FAXCODEC_DECODE_LOAD_STATUS_H
#define FAXCODEC_DECODE_LOAD_STATUS_H

#include "decode/fax_decoder.h"
#include "decode/stream_options.h"
#include "faxcodec/faxcodec.h"

namespace fax {

// Records what ended a load: the decoder's fault (kNone when every requested
// row was decoded), the rows delivered to the row callback and the result.
// Resets the load report to one of `rows_delivered` rows and nothing else
// known; a loader that has its own report records it afterwards.
void RecordLoadStatus(DecodeFault fault, int32_t rows_delivered, int32_t result);

// Records the load report of the load just recorded, for Qo_GetLoadReport.
void RecordLoadReport(const DecodeReport& report);

}  // namespace fax

#endif  // FAXCODEC_DECODE_LOAD_STATUS_H
