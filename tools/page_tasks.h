// SPDX-License-Identifier: MIT
// The pages of one document spread over threads and finished in order: each
// page's work (decoding, coding, writing its own file) runs on a worker
// thread, while the calling thread takes the results page by page, in page
// order, for what must happen in order (messages, the pages of one TIFF or
// PDF). Workers run at most a window of pages ahead of the one awaited, so
// the pages held at once stay bounded.
#ifndef FAXCODEC_TOOLS_PAGE_TASKS_H
#define FAXCODEC_TOOLS_PAGE_TASKS_H

#include <cstddef>
#include <functional>

namespace fax::cli {

// Runs work(i) for every i in [0, count) on up to `threads` threads and
// finish(i) on the calling thread for i = 0, 1, ... as each work(i) is done.
// When finish returns false no further work starts and finish is called no
// more (work already running completes). With one thread, work(i) and
// finish(i) alternate on the calling thread. work must not throw.
void RunPagesInOrder(std::size_t count, int threads, const std::function<void(std::size_t)>& work,
                     const std::function<bool(std::size_t)>& finish);

// How many threads the pages of one file get when `jobs` threads serve
// `files` files side by side: the jobs the files leave idle, shared out.
int PageThreads(int jobs, std::size_t files);

}  // namespace fax::cli

#endif  // FAXCODEC_TOOLS_PAGE_TASKS_H
