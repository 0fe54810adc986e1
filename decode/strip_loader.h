// SPDX-License-Identifier: MIT
// LoadStrip: one continuous coded stream from an open file, its rows handed
// to the host in batches of RunRows.
#ifndef FAXCODEC_DECODE_STRIP_LOADER_H
#define FAXCODEC_DECODE_STRIP_LOADER_H

#include <cstdint>

#include "core/kernel_buffer.h"
#include "core/run_row.h"
#include "decode/decode_rows.h"
#include "decode/fax_decoder.h"
#include "decode/loader.h"
#include "faxcodec/kernel_services.h"

namespace fax {

template <typename Host>
LoadOutcome LoadStrip(const StripRequest& request, Host& host) {
  LoadOutcome out;
  host.BeginPage();

  KernelBuffer<uint16_t> row_buffer;
  if (!row_buffer.Allocate(kRowBufferBytes)) {
    out.result = FAX_ERR_NO_MEMORY;
    return out;
  }
  // Decoding from wherever the file happens to stand would deliver rows of
  // other data as the page, so a seek that fails ends the load before it.
  if (request.seek_to < 0 || KernelFileSeek(request.file, request.seek_to, 0) < 0) {
    out.result = FAX_ERR_SEEK;
    return out;
  }
  FaxDecoder d;
  if (FaxDecoderInit(d, request.format, request.width, request.reverse,
                     ByteSource::File(request.file, request.byte_count)) != 0) {
    out.result = FAX_ERR_NO_MEMORY;
    return out;
  }
  ApplyStreamOptions(d, request.options);
  SetPageRows(d, request.rows > 0 ? static_cast<uint64_t>(request.rows) : 0);
  const RowDecoder decode = ChooseRowDecoder(request.format);

  int32_t rows_done = 0;
  while (rows_done < request.rows) {
    // The request is the number of rows missing modulo 65536; 0 makes the
    // decoder fill the RowBuffer (which never holds more than 10922 rows).
    const uint16_t wanted = static_cast<uint16_t>(request.rows - rows_done);
    const uint16_t n = decode(d, row_buffer.span(), wanted);
    host.Poll();
    out.result = host.Deliver(row_buffer.data(), rows_done, n);
    out.rows_delivered = rows_done + n;
    if (out.result != FAX_OK || (d.ended && !HasRowsToMakeUp(d))) break;
    rows_done += n;
    // A decoder returns at least one row unless it ends the page; should that
    // ever not hold, stop rather than call it again for nothing.
    if (n == 0) break;
  }
  out.fault = d.ended ? d.fault : DecodeFault::kNone;
  out.report = FinishReport(d, static_cast<uint32_t>(out.rows_delivered > 0 ? out.rows_delivered : 0));
  return out;
}

}  // namespace fax

#endif  // FAXCODEC_DECODE_STRIP_LOADER_H
