#include "fax_save.h"

#include <cstring>

#include "faxcodec/faxcodec.h"
#include "faxcodec/kernel_holders.h"
#include "faxkernel/kernel.h"

namespace fax::cli {

namespace {

// A kernel bitmap holding a copy of the image (fax::KernelOwnedBitmap
// releases it when it goes).
class SaveBitmap {
 public:
  explicit SaveBitmap(const BilevelImage& image) : bitmap_(image.width, image.height) {
    if (bitmap_.Allocate() != 1) return;
    for (int32_t y = 0; y < image.height; ++y)
      std::memcpy(KernelBitmapRow(bitmap_.get(), y), image.Row(y), image.RowBytes());
  }
  bool ok() const { return bitmap_.allocated(); }
  KernelBitmap* get() { return bitmap_.get(); }

 private:
  fax::KernelOwnedBitmap bitmap_;
};

Outcome FromSaveResult(int32_t result) {
  switch (result) {
    case FAX_OK:
      return Outcome::Ok();
    case FAX_ERR_CREATE_SAVE:
      return Outcome::Fail(kExitIo, "cannot create");
    case FAX_ERR_WRITE:
      return Outcome::Fail(kExitIo, "write failed");
    case FAX_ERR_NO_MEMORY:
      return Outcome::Fail(kExitIo, "out of memory");
    case FAX_ERR_WIDTH:
      return Outcome::Fail(kExitIo, "width must be 1 to " + std::to_string(FAX_MAX_SAVE_WIDTH));
    default:
      return Outcome::Fail(kExitIo, "the encoder stopped (result " + std::to_string(result) + ")");
  }
}

}  // namespace

Outcome SaveRawStream(const BilevelImage& image, int format, bool lsb_first, const std::string& path) {
  if (image.width < 1 || image.width > FAX_MAX_SAVE_WIDTH)
    return Outcome::Fail(kExitIo, "width " + std::to_string(image.width) + " cannot be encoded: width must be 1 to " +
                                      std::to_string(FAX_MAX_SAVE_WIDTH));
  SaveBitmap bitmap(image);
  if (!bitmap.ok()) return Outcome::Fail(kExitIo, "out of memory for the bitmap");
  FltSaveParams params{};
  params.file_name = path.c_str();
  params.bitmap = bitmap.get();
  params.bits_per_pixel = 1;
  params.format = format;
  KernelUseStandardRowAccess(&params);
  if (!lsb_first) return FromSaveResult(fltSave(&params));

  // fltSave always writes most significant bit first; the other fill order
  // is the saver's flag.
  const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  if (file < 0) return FromSaveResult(FAX_ERR_CREATE_SAVE);
  uint32_t total = 0;
  const int32_t result = Qo_SaveRawFax(&params, file, bitmap.get(), 1, format, 0, 0, 0, &total, FAX_SAVE_LSB_FIRST,
                                       nullptr, nullptr);
  KernelFileClose(file);
  return FromSaveResult(result);
}

}  // namespace fax::cli
