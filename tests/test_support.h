// SPDX-License-Identifier: MIT
// Helpers shared by the tests: temporary files, a ledger check, bit strings.
#ifndef FAXCODEC_TESTS_TEST_SUPPORT_H
#define FAXCODEC_TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "faxcodec/kernel_holders.h"
#include "faxkernel/kernel.h"

namespace faxtest {

// A file in the temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes = {}, std::string_view suffix = ".bin") {
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir ? dir : "/tmp") + "/faxtest-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    path_ = std::string(buf.data()) + std::string(suffix);
    std::rename(buf.data(), path_.c_str());
    Write(bytes);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::remove(path_.c_str()); }

  void Write(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> Read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Opens a file for loading through the kernel; closes it when it goes.
// (the one kernel-file holder, fax::KernelFileHandle, opened by path)
class KernelFile : public fax::KernelFileHandle {
 public:
  explicit KernelFile(const std::string& path, bool save = false)
      : KernelFileHandle(path.c_str(), save ? KERNEL_OPEN_SAVE_FLAGS : KERNEL_OPEN_LOAD_FLAGS,
                         save ? KERNEL_OPEN_SAVE_MODE : KERNEL_OPEN_LOAD_MODE) {}
};

inline KernelLedger Ledger() {
  KernelLedger l;
  KernelGetLedger(&l);
  return l;
}

// Fails the test if kernel blocks or palettes taken since construction are
// still live when the scope ends.
class LedgerCheck {
 public:
  LedgerCheck() : start_(Ledger()) {}
  ~LedgerCheck() {
    const KernelLedger now = Ledger();
    EXPECT_EQ(now.live_blocks, start_.live_blocks) << "kernel blocks leaked";
    EXPECT_EQ(now.live_bytes, start_.live_bytes) << "kernel bytes leaked";
    EXPECT_EQ(now.live_palettes, start_.live_palettes) << "palettes leaked";
  }

 private:
  KernelLedger start_;
};

// Bytes from a string of '0' and '1' (spaces ignored), padded with zero bits
// to a whole byte.
inline std::vector<uint8_t> Bits(std::string_view s) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

}  // namespace faxtest

#endif  // FAXCODEC_TESTS_TEST_SUPPORT_H
