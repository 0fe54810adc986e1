// SPDX-License-Identifier: MIT
// Move-only owners of blocks obtained from KernelAlloc. Every buffer of the
// codec lives in one of these, so each exit path releases what it took.
#ifndef FAXCODEC_CORE_KERNEL_BUFFER_H
#define FAXCODEC_CORE_KERNEL_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "faxcodec/kernel_services.h"

namespace fax {

template <typename T>
class KernelBuffer {
 public:
  KernelBuffer() = default;
  KernelBuffer(const KernelBuffer&) = delete;
  KernelBuffer& operator=(const KernelBuffer&) = delete;
  KernelBuffer(KernelBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  KernelBuffer& operator=(KernelBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~KernelBuffer() { Release(); }

  // Obtains `bytes` bytes (a whole number of T). Returns false, holding
  // nothing, when the kernel has no memory.
  bool Allocate(std::size_t bytes) {
    Release();
    data_ = static_cast<T*>(KernelAlloc(static_cast<uint32_t>(bytes)));
    size_ = data_ ? bytes / sizeof(T) : 0;
    return data_ != nullptr;
  }

  void Release() {
    if (data_) KernelFree(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<T> span() const { return {data_, size_}; }
  explicit operator bool() const { return data_ != nullptr; }

  friend void swap(KernelBuffer& a, KernelBuffer& b) noexcept {
    std::swap(a.data_, b.data_);
    std::swap(a.size_, b.size_);
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace fax

#endif  // FAXCODEC_CORE_KERNEL_BUFFER_H
