// SPDX-License-Identifier: MIT
#include "input_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "output_file.h"

namespace fax::cli {

namespace {

std::mutex names_mutex;
std::map<std::string, std::string> names;  // in-memory copy -> input name

// Copies everything `fd` delivers into the in-memory file `to`, at most
// kMaxHeldInputBytes: past that, false with errno EFBIG.
bool CopyAll(int fd, int to) {
  std::vector<uint8_t> buf(1 << 16);
  for (uint64_t held = 0;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    held += static_cast<uint64_t>(n);
    if (held > kMaxHeldInputBytes) {
      errno = EFBIG;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Replaces the name `from` (a /proc/self/fd/N path) where it stands whole:
// "/proc/self/fd/3" is not the start of "/proc/self/fd/31".
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  while (at != std::string::npos) {
    const std::size_t end = at + from.size();
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      at = text.find(from, end);
      continue;
    }
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
}

// One input made readable as often as needed: the input's own name, or the
// name of its in-memory copy, registered for DisplayName while it lives.
class ReadableInput {
 public:
  ReadableInput() = default;
  ReadableInput(const ReadableInput&) = delete;
  ReadableInput& operator=(const ReadableInput&) = delete;
  ~ReadableInput() {
    if (memory_ < 0) return;
    {
      std::lock_guard<std::mutex> lock(names_mutex);
      names.erase(path_);
    }
    close(memory_);
  }

  Outcome Open(const std::string& input) {
    if (!IsReadOnceInput(input)) {
      path_ = input;
      return Outcome::Ok();
    }
    // One open and one pass to the end: a FIFO's writer sees its data taken
    // once, whole, and the sniff cannot steal bytes the decode needs.
    const int fd = input == "-" ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Outcome::Fail(kExitIo, input + ": cannot open: " + ErrnoText());
    std::string copy;
    const int memory = MakeMemoryFile("faxcodec-input", copy);
    const bool ok = memory >= 0 && CopyAll(fd, memory);
    const std::string why = ok               ? ""
                            : errno == EFBIG ? "more than " + std::to_string(kMaxHeldInputBytes >> 20) +
                                                   " MiB from a pipe or device are not held in memory; save it to a "
                                                   "file (a raw stream with --coding and --width is decoded as it "
                                                   "arrives)"
                                             : ErrnoText();
    if (fd != STDIN_FILENO) close(fd);
    if (!ok) {
      if (memory >= 0) close(memory);
      return Outcome::Fail(kExitIo, input + ": cannot read: " + why);
    }
    memory_ = memory;
    path_ = copy;
    input_ = input;
    std::lock_guard<std::mutex> lock(names_mutex);
    names[copy] = input;
    return Outcome::Ok();
  }

  const std::string& path() const { return path_; }
  // Messages that name the copy name the input instead.
  void Rename(Outcome& o) const {
    if (memory_ >= 0) ReplaceAll(o.message, path_, input_);
  }

 private:
  int memory_ = -1;
  std::string path_, input_;
};

}  // namespace

bool IsReadOnceInput(const std::string& input) {
  if (input == "-") return true;
  // A missing input is left to the work that opens it, which reports it.
  struct stat st;
  return stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode);
}

Outcome WithReadableInput(const std::string& input, const std::function<Outcome(const std::string& path)>& work) {
  ReadableInput readable;
  const Outcome opened = readable.Open(input);
  if (!opened.ok()) return opened;
  Outcome result = work(readable.path());
  readable.Rename(result);
  return result;
}

Outcome WithReadableInputs(const std::vector<std::string>& inputs,
                           const std::function<Outcome(const std::vector<std::string>& paths)>& work) {
  std::vector<std::unique_ptr<ReadableInput>> readable;
  std::vector<std::string> paths;
  readable.reserve(inputs.size());
  paths.reserve(inputs.size());
  for (const std::string& input : inputs) {
    readable.push_back(std::make_unique<ReadableInput>());
    const Outcome opened = readable.back()->Open(input);
    if (!opened.ok()) return opened;
    paths.push_back(readable.back()->path());
  }
  Outcome result = work(paths);
  for (const auto& r : readable) r->Rename(result);
  return result;
}

std::string DisplayName(const std::string& path) {
  std::lock_guard<std::mutex> lock(names_mutex);
  const auto it = names.find(path);
  return it == names.end() ? path : it->second;
}

}  // namespace fax::cli
