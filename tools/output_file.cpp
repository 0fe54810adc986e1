#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fax::cli {

namespace {

// Creates a unique empty file "<folder>/.<base>.<tag>-XXXXXX" and returns its
// name, or "" with errno set.
std::string MakeTemp(const std::string& near_path, const char* tag) {
  std::string templ = FolderOf(near_path) + "/." + BaseName(near_path) + "." + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd < 0) return {};
  // mkstemp makes the file private; give it the permissions an ordinary
  // created file would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return std::string(buf.data());
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LowerExtension(const std::string& path) {
  const std::string base = BaseName(path);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = base.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string ErrnoText() {
  char buf[256];
  // The GNU strerror_r returns the text (which may or may not be in buf).
  return strerror_r(errno, buf, sizeof buf);
}

OutputFile::OutputFile(std::string final_path) : final_path_(std::move(final_path)) {}

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

bool OutputFile::Create() {
  struct stat st;
  if (stat(final_path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error_ = "is a folder";
    return false;
  }
  temp_path_ = MakeTemp(final_path_, "part");
  if (temp_path_.empty()) {
    error_ = ErrnoText();
    return false;
  }
  return true;
}

std::FILE* OutputFile::Stream() {
  if (!stream_ && !temp_path_.empty()) {
    stream_ = std::fopen(temp_path_.c_str(), "wb");
    if (!stream_) error_ = ErrnoText();
  }
  return stream_;
}

bool OutputFile::CloseStream() {
  if (!stream_) return true;
  const bool bad = std::ferror(stream_) != 0;
  const int saved = errno;
  const bool close_failed = std::fclose(stream_) != 0;
  stream_ = nullptr;
  if (bad || close_failed) {
    errno = bad ? saved : errno;
    if (error_.empty()) error_ = errno ? ErrnoText() : "write failed";
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (!CloseStream()) return false;
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    error_ = ErrnoText();
    return false;
  }
  committed_ = true;
  return true;
}

ScratchFile::ScratchFile(const std::string& near_path) {
  path_ = MakeTemp(near_path, "raw");
  if (path_.empty()) error_ = ErrnoText();
}

ScratchFile::~ScratchFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace fax::cli
