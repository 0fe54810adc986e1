// SPDX-License-Identifier: MIT
// An output written under a temporary name in the output's own folder and
// renamed into place only when it is complete, so that nothing half-written
// ever appears under the output's name (and an existing file stays as it was
// when writing fails). A file that is replaced keeps its permissions.
//
// Outputs that cannot be replaced by a rename are written in place when the
// output is complete: "-" (standard output), FIFOs, devices and sockets. The
// writers then work on an anonymous in-memory file (they may need to seek),
// which is copied to the output at Commit. A symbolic link is followed: the
// file it names is the output, and the link stays.
#ifndef FAXCODEC_TOOLS_OUTPUT_FILE_H
#define FAXCODEC_TOOLS_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace fax::cli {

// How outputs treat an existing file; set once by the command before any
// output is made.
struct OutputPolicy {
  bool no_clobber = false;  // an existing output is an error, never replaced
};
void SetOutputPolicy(const OutputPolicy& policy);

// Run first: a standard descriptor (0, 1, 2) the command was started
// without is taken by /dev/null opened the wrong way round, so that every
// read or write on it fails (EBADF), as on the closed descriptor, and no file
// the command opens later takes its number: with standard output closed,
// "-o -" then fails instead of writing into the command's own files.
void HoldClosedStandardDescriptors();

// For a command writing its data to "-": keeps the real standard output for
// that data and points descriptor 1 at standard error, so that the messages
// the command prints (-v, summaries) cannot mix with the data.
void ReserveStdoutForData();

class OutputFile {
 public:
  explicit OutputFile(std::string final_path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Creates the temporary file. False (with error()) when it cannot be created.
  bool Create();
  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }

  // A stdio stream on the temporary file, for writers that use one; opened on
  // first use.
  std::FILE* Stream();
  // Closes the stream, if any, reporting a failed flush.
  bool CloseStream();

  // Renames the temporary file to the final name (or copies it to a stream
  // output).
  bool Commit();
  const std::string& error() const { return error_; }

 private:
  bool CommitToStream();

  std::string final_path_;
  std::string target_;     // the file written: final_path_ with links followed
  std::string temp_name_;  // the temporary file's name ("" for a stream output)
  std::string temp_path_;  // the name the writers open: /proc/self/fd/N of temp_fd_
  int temp_slot_ = -1;     // its registration for removal on a signal
  int temp_fd_ = -1;       // the temporary file, or a stream output's in-memory file
  bool to_stream_ = false;
  bool replaces_ = false;  // an existing regular file is replaced
  mode_t old_mode_ = 0;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> stream_buffer_;  // outlives stream_: a page goes out in a few writes
  bool committed_ = false;
  std::string error_;
};

// An anonymous in-memory file and a name that opens it ("/proc/self/fd/N");
// -1 with errno set on failure.
int MakeMemoryFile(const char* tag, std::string& name);

// The folder part of a path ("." when there is none).
std::string FolderOf(const std::string& path);
// The file name part of a path.
std::string BaseName(const std::string& path);
// The extension of a path in lower case, without the dot ("" when none).
std::string LowerExtension(const std::string& path);
// The text of errno.
std::string ErrnoText();

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_OUTPUT_FILE_H
