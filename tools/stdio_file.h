// SPDX-License-Identifier: MIT
// A stdio stream owned by its holder: closed when the holder goes, or by
// Close, which says whether everything written reached the file (a write
// error seen earlier, or a failed flush or close, makes it false).
#ifndef FAXCODEC_TOOLS_STDIO_FILE_H
#define FAXCODEC_TOOLS_STDIO_FILE_H

#include <cerrno>
#include <cstdio>

namespace fax::cli {

struct FileCloser {
  std::FILE* f = nullptr;
  explicit FileCloser(std::FILE* file) : f(file) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
  // Closes the stream; false with errno set when a write, the flush or the
  // close failed.
  bool Close() {
    if (!f) return true;
    const bool bad = std::ferror(f) != 0;
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    f = nullptr;
    if (bad) errno = saved ? saved : EIO;
    return !bad && closed;
  }
};

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_STDIO_FILE_H
