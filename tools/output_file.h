// An output written under a temporary name in the output's own folder and
// renamed into place only when it is complete, so that nothing half-written
// ever appears under the output's name (and an existing file stays as it was
// when writing fails).
#ifndef FAXCODEC_TOOLS_OUTPUT_FILE_H
#define FAXCODEC_TOOLS_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace fax::cli {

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

  // Renames the temporary file to the final name.
  bool Commit();
  const std::string& error() const { return error_; }

 private:
  std::string final_path_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
  std::string error_;
};

// A second temporary file beside `near_path` (for intermediate data); removed
// when the object goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& near_path);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
};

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
