// SPDX-License-Identifier: MIT
// ReadPdfFaxImages and WriteCcittPdf for the tool: each opens faxcodec-pdf.so
// on first use (once per process, whichever thread asks first) and calls its
// entry. The library is looked for beside the executable (the build tree)
// and then where the install puts it, relative to the executable's folder.
#include "pdf_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace fax::cli {

namespace {

struct LoadedPdfLibrary {
  const PdfLibraryEntries* entries = nullptr;
  std::string error;  // why there are no entries
};

// The folder of the running executable, with a trailing slash, or "".
std::string ExecutableFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

bool SameBuild(const PdfLibraryEntries& got) {
  const PdfLibraryEntries want = ExpectedPdfEntries(FAXCODEC_VERSION);
  return got.entries_size == want.entries_size && got.image_size == want.image_size &&
         got.page_size == want.page_size && got.version && std::strcmp(got.version, want.version) == 0 &&
         got.read_images && got.write_pages;
}

LoadedPdfLibrary Load() {
  LoadedPdfLibrary loaded;
  const std::string folder = ExecutableFolder();
  const std::string candidates[] = {folder + kPdfLibraryName,
                                    folder + FAXCODEC_PDF_LIBRARY_FROM_BIN + "/" + kPdfLibraryName};
  std::string tried;
  for (const std::string& path : candidates) {
    // Kept open for the life of the process: its entries are called until exit.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      tried += (tried.empty() ? "" : "; ") + std::string(why ? why : path);
      continue;
    }
    using EntryFn = const PdfLibraryEntries* (*)();
    void* symbol = dlsym(handle, kPdfLibraryEntry);
    const PdfLibraryEntries* entries = symbol ? reinterpret_cast<EntryFn>(symbol)() : nullptr;
    if (entries && SameBuild(*entries)) {
      loaded.entries = entries;
      return loaded;
    }
    tried += (tried.empty() ? "" : "; ") + path + ": from another build of faxcodec";
    dlclose(handle);
  }
  loaded.error = "PDF support is not available (" + tried + ")";
  return loaded;
}

const LoadedPdfLibrary& Library() {
  static const LoadedPdfLibrary loaded = Load();  // thread-safe, once
  return loaded;
}

}  // namespace

void OpenPdfLibrary() { Library(); }

Outcome ReadPdfFaxImages(const std::string& path, std::vector<PdfFaxImage>& images) {
  const LoadedPdfLibrary& lib = Library();
  if (!lib.entries) return Outcome::Fail(kExitIo, lib.error);
  return lib.entries->read_images(path, images);
}

Outcome WriteCcittPdf(const std::string& path, const std::vector<CcittTiffPage>& pages) {
  const LoadedPdfLibrary& lib = Library();
  if (!lib.entries) return Outcome::Fail(kExitIo, lib.error);
  return lib.entries->write_pages(path, pages);
}

}  // namespace fax::cli
