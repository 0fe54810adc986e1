// Coded bytes handed to the codec through an anonymous in-memory file: the
// module reads from kernel file handles, and a handle on a file that holds
// exactly one strip, tile or PDF image stream cannot read past its end into
// whatever the container stores next.
#ifndef FAXCODEC_TOOLS_MEMORY_FILE_H
#define FAXCODEC_TOOLS_MEMORY_FILE_H

#include <cstdint>
#include <span>
#include <string>

namespace fax::cli {

class MemoryFile {
 public:
  MemoryFile() = default;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();

  // Replaces the contents with `bytes` and opens a kernel handle on them,
  // positioned at the start. False (with error()) when that fails.
  bool Load(std::span<const uint8_t> bytes);
  // The kernel file handle from the last Load; -1 before.
  int32_t handle() const { return handle_; }
  const std::string& error() const { return error_; }

 private:
  void CloseHandle();

  int fd_ = -1;          // the memfd itself
  int32_t handle_ = -1;  // a kernel handle opened on it
  std::string error_;
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_MEMORY_FILE_H
