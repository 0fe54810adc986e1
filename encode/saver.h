// SavePage: the rows of a 1-bit page coded into an open file. A typed
// request in, a result out; the row-access callbacks, the inversion a
// palette asks for and the user's row callback are the caller's (module/),
// reached through a RowSupplier.
#ifndef FAXCODEC_ENCODE_SAVER_H
#define FAXCODEC_ENCODE_SAVER_H

#include <cstdint>

namespace fax {

struct SaveRequest {
  int32_t file = -1;
  int16_t format = 0;   // normalised: FAX_G3_1D, FAX_G3_2D or FAX_G4
  uint16_t width = 0;   // 1..kMaxEncodeWidth
  bool reverse = false; // write least-significant-bit first
  int32_t rows = 0;     // page rows, coded in order 0, 1, ...
};

// Page row k as packed bits (most significant bit first, 1 = black),
// (width + 7) / 8 bytes at *row. Returns FAX_OK, or any other result to stop.
struct RowSupplier {
  void* context = nullptr;
  int32_t (*row)(void* context, int32_t k, const uint8_t** row) = nullptr;
};

struct SaveOutcome {
  int32_t result = 0;
  uint32_t total_bytes = 0;  // what the file stored (0 when nothing was written)
};

// Codes every row: FAX_OK; FAX_ERR_NO_MEMORY when the encoder could not be
// set up (nothing written); the supplier's first stop, or FAX_ERR_WRITE when
// a write failed or stored fewer bytes than given, whichever came first. A
// stop still closes the page (the trailer follows the rows coded so far);
// after a failed write nothing more is written and no more rows are fetched.
SaveOutcome SavePage(const SaveRequest& request, const RowSupplier& rows);

}  // namespace fax

#endif  // FAXCODEC_ENCODE_SAVER_H
