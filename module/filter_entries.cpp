// SPDX-License-Identifier: MIT
// The filter entries through which the imaging kernel drives the module:
// fltInfo, fltLoad and fltSave. The load and save entries open and close the
// file by name through the kernel and hand the open file to Qo_LoadRawFax and
// Qo_SaveRawFax; they keep no state of their own.
#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_holders.h"
#include "faxcodec/kernel_services.h"
#include "module/load_status.h"

namespace {

// An outcome of fltLoad that never reached the loader, so that
// Qo_GetLoadStatus does not report an earlier load's.
int32_t LoadEndedEarly(int32_t result) { return fax::RecordLoadStatus(fax::DecodeFault::kNone, 0, result); }

}  // namespace

extern "C" int32_t fltInfo(void* /*params*/) noexcept { return 0; }

extern "C" int32_t fltLoad(FltLoadParams* params) noexcept {
  if (!params) return LoadEndedEarly(FAX_ERR_OPEN_LOAD);
  const fax::KernelFileHandle file(params->file_name, KERNEL_OPEN_LOAD_FLAGS, KERNEL_OPEN_LOAD_MODE);
  if (file.get() < 0) return LoadEndedEarly(FAX_ERR_OPEN_LOAD);

  // Zeroed, so that a field the probe leaves alone reads as 0 (no rows, or a
  // width the loader refuses) rather than as whatever the stack held.
  FaxLoadInfo info{};
  // Without a probe nothing says the file can be loaded: refused, like a
  // probe that returns 0.
  const int32_t probed = params->probe ? params->probe(file.get(), &info) : 0;
  if (probed != 1) return LoadEndedEarly(probed);
  if (!params->bitmap) return LoadEndedEarly(FAX_ERR_BITS_PER_PIXEL);

  return Qo_LoadRawFax(params, file.get(), &info, params->progress, params->bitmap, params->row_callback,
                       params->bitmap->bits_per_pixel, params->user_data);
}

extern "C" int32_t fltSave(FltSaveParams* params) noexcept {
  if (!params) return FAX_ERR_CREATE_SAVE;
  if (params->bits_per_pixel != 1) return FAX_ERR_SAVE_BITS_PER_PIXEL;
  const fax::KernelFileHandle file(params->file_name, KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  if (file.get() < 0) return FAX_ERR_CREATE_SAVE;
  // Files written through the filter are always most significant bit first,
  // with no user row callback and no byte count.
  return Qo_SaveRawFax(params, file.get(), params->bitmap, params->bits_per_pixel, params->format, params->value_a,
                       params->value_b, params->value_c, nullptr, 0, nullptr, nullptr);
}
