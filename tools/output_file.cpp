// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "signals.h"

namespace fax::cli {

namespace {

OutputPolicy policy;
int data_fd = STDOUT_FILENO;  // where "-" writes

// Creates a unique empty file "<folder>/.<base>.<tag>-XXXXXX", registered for
// removal on a signal, and returns its name and an open descriptor, or ""
// with errno set.
std::string MakeTemp(const std::string& near_path, const char* tag, int& slot, int& fd) {
  std::string name = FolderOf(near_path) + "/." + BaseName(near_path) + "." + tag + "-XXXXXX";
  fd = CreateRegisteredTemp(name, slot);
  if (fd < 0) return {};
  // mkstemp makes the file private; give it the permissions an ordinary
  // created file would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return name;
}

// The file a path names with every symbolic link followed, also when the last
// link dangles (the output then creates the file it names). Empty with errno
// set on a loop or an unreadable link.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return {};
    const std::string link(buf, static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  errno = ELOOP;
  return {};
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void SetOutputPolicy(const OutputPolicy& p) { policy = p; }

void HoldClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number: this one.
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

void ReserveStdoutForData() {
  std::fflush(stdout);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return;
  data_fd = fd;
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

int MakeMemoryFile(const char* tag, std::string& name) {
  const int fd = memfd_create(tag, MFD_CLOEXEC);
  if (fd >= 0) name = "/proc/self/fd/" + std::to_string(fd);
  return fd;
}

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

OutputFile::OutputFile(std::string final_path) : final_path_(std::move(final_path)) {}

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_ && !temp_name_.empty()) unlink(temp_name_.c_str());
  ReleaseTemp(temp_slot_);
  if (temp_fd_ >= 0) close(temp_fd_);
}

bool OutputFile::Create() {
  struct stat st;
  if (policy.no_clobber && final_path_ != "-" && lstat(final_path_.c_str(), &st) == 0) {
    error_ = "already exists (--no-clobber)";
    return false;
  }
  const bool exists = final_path_ != "-" && stat(final_path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error_ = "is a folder";
    return false;
  }
  to_stream_ = final_path_ == "-" || (exists && !S_ISREG(st.st_mode));
  if (to_stream_) {
    // The output itself is opened only at Commit: a FIFO's reader then
    // gets the whole output at once, and nothing when the work fails.
    temp_fd_ = MakeMemoryFile("faxcodec-output", temp_path_);
    if (temp_fd_ < 0) {
      error_ = ErrnoText();
      temp_path_.clear();
      return false;
    }
    return true;
  }
  target_ = FollowLinks(final_path_);
  if (target_.empty()) {
    error_ = ErrnoText();
    return false;
  }
  if (exists) {
    replaces_ = true;
    old_mode_ = st.st_mode & 07777;
    old_uid_ = st.st_uid;
    old_gid_ = st.st_gid;
  }
  temp_name_ = MakeTemp(target_, "part", temp_slot_, temp_fd_);
  if (temp_name_.empty()) {
    error_ = ErrnoText();
    return false;
  }
  // The writers open the temporary through its descriptor, never by its
  // name: once a signal's handler has removed the name, a writer still
  // running cannot create the file again.
  temp_path_ = "/proc/self/fd/" + std::to_string(temp_fd_);
  return true;
}

std::FILE* OutputFile::Stream() {
  if (!stream_ && !temp_path_.empty()) {
    stream_ = std::fopen(temp_path_.c_str(), "wb");
    if (!stream_) {
      error_ = ErrnoText();
    } else {
      // stdio's 4 KB would cost a page of PBM 120 writes; 64 KB, eight.
      constexpr std::size_t kBufferBytes = 64 * 1024;
      stream_buffer_.reset(new (std::nothrow) char[kBufferBytes]);
      if (stream_buffer_) std::setvbuf(stream_, stream_buffer_.get(), _IOFBF, kBufferBytes);
    }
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

bool OutputFile::CommitToStream() {
  int fd = data_fd;
  if (final_path_ != "-") {
    fd = open(final_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error_ = ErrnoText();
      return false;
    }
  }
  bool ok = true;
  std::vector<uint8_t> buf(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = pread(temp_fd_, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(fd, buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
    at += n;
  }
  if (!ok) error_ = ErrnoText();
  if (fd != data_fd && close(fd) != 0 && ok) {
    error_ = ErrnoText();
    ok = false;
  }
  committed_ = ok;
  return ok;
}

bool OutputFile::Commit() {
  if (!CloseStream()) return false;
  if (to_stream_) return CommitToStream();
  if (replaces_) {
    // The replacement keeps the replaced file's permissions and, where we may
    // set them, its owner and group.
    if (old_uid_ != geteuid() || old_gid_ != getegid()) {
      [[maybe_unused]] const int ignored = fchown(temp_fd_, old_uid_, old_gid_);  // best effort
    }
    fchmod(temp_fd_, old_mode_);
  }
  int renamed;
  if (policy.no_clobber) {
    renamed = renameat2(AT_FDCWD, temp_name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
      renamed = link(temp_name_.c_str(), target_.c_str());
      if (renamed == 0) unlink(temp_name_.c_str());
    }
    if (renamed != 0 && errno == EEXIST) {
      error_ = "already exists (--no-clobber)";
      return false;
    }
  } else {
    renamed = std::rename(temp_name_.c_str(), target_.c_str());
  }
  if (renamed != 0) {
    error_ = ErrnoText();
    return false;
  }
  committed_ = true;
  ReleaseTemp(temp_slot_);
  temp_slot_ = -1;
  return true;
}

}  // namespace fax::cli
