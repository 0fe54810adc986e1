#include "tools/fax_save.h"

#include <cstring>

#include "faxcodec/faxcodec.h"
#include "kernel/kernel.h"

namespace fax::cli {

namespace {

// A kernel bitmap holding a copy of the image; released when it goes.
class SaveBitmap {
 public:
  explicit SaveBitmap(const BilevelImage& image) {
    KernelInitBitmap(&bitmap_, image.width, image.height, 1);
    allocated_ = KernelAllocBitmap(&bitmap_, KERNEL_ALLOC_BITMAP_FLAGS) == 1;
    if (!allocated_) return;
    KernelPrepareBitmap(&bitmap_);
    for (int32_t y = 0; y < image.height; ++y)
      std::memcpy(KernelBitmapRow(&bitmap_, y), image.Row(y), image.RowBytes());
  }
  SaveBitmap(const SaveBitmap&) = delete;
  SaveBitmap& operator=(const SaveBitmap&) = delete;
  ~SaveBitmap() {
    if (allocated_) KernelUnprepareBitmap(&bitmap_);
    KernelFreeBitmap(&bitmap_);
  }
  bool ok() const { return allocated_; }
  KernelBitmap* get() { return &bitmap_; }

 private:
  KernelBitmap bitmap_;
  bool allocated_ = false;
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

Outcome SaveRawStream(const BilevelImage& image, int format, bool lsb_first, const std::string& path,
                      uint32_t save_flags) {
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
  if (!lsb_first && save_flags == 0) return FromSaveResult(fltSave(&params));

  // fltSave always writes the classic form most significant bit first; the
  // other fill order and the other stream forms are the saver's flags.
  const int32_t file = KernelFileOpen(path.c_str(), KERNEL_OPEN_SAVE_FLAGS, KERNEL_OPEN_SAVE_MODE);
  if (file < 0) return FromSaveResult(FAX_ERR_CREATE_SAVE);
  uint32_t total = 0;
  const int32_t result = Qo_SaveRawFax(&params, file, bitmap.get(), 1, format, 0, 0, 0, &total,
                                       (lsb_first ? uint32_t{FAX_SAVE_LSB_FIRST} : 0u) | save_flags, nullptr, nullptr);
  KernelFileClose(file);
  return FromSaveResult(result);
}

}  // namespace fax::cli
