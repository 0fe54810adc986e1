// SPDX-License-Identifier: MIT
#include "page_tasks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace fax::cli {

namespace {

// The shared state of one run: which pages are done, which one the calling
// thread awaits, and whether it has stopped.
struct PageBoard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> done;   // done[i]: work(i) has returned
  std::size_t next = 0;     // the next page a worker takes
  std::size_t awaited = 0;  // the page the calling thread waits for
  std::size_t window = 0;   // workers stay below awaited + window
  bool stopped = false;
};

void Worker(PageBoard& board, const std::function<void(std::size_t)>& work) {
  for (;;) {
    std::size_t page;
    {
      std::unique_lock<std::mutex> lock(board.mutex);
      board.changed.wait(lock, [&] { return board.stopped || board.next < board.awaited + board.window; });
      if (board.stopped || board.next >= board.done.size()) return;
      page = board.next++;
    }
    work(page);
    {
      std::lock_guard<std::mutex> lock(board.mutex);
      board.done[page] = 1;
    }
    board.changed.notify_all();
  }
}

}  // namespace

int PageThreads(int jobs, std::size_t files) {
  if (files == 0 || jobs <= 1) return 1;
  return std::max(1, jobs / static_cast<int>(std::min<std::size_t>(files, static_cast<std::size_t>(jobs))));
}

void RunPagesInOrder(std::size_t count, int threads, const std::function<void(std::size_t)>& work,
                     const std::function<bool(std::size_t)>& finish) {
  const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, threads)));
  if (n <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      if (!finish(i)) return;
    }
    return;
  }
  PageBoard board;
  board.done.assign(count, 0);
  board.window = 4 * n;  // enough that no worker idles behind one slow page
  std::vector<std::thread> pool;
  // However this function is left (finish may throw), the workers are
  // stopped and joined first.
  struct Joiner {
    PageBoard& board;
    std::vector<std::thread>& pool;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(board.mutex);
        board.stopped = true;
      }
      board.changed.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } joiner{board, pool};
  try {
    pool.reserve(n);
    for (std::size_t t = 0; t < n; ++t) pool.emplace_back(Worker, std::ref(board), std::cref(work));
  } catch (const std::exception&) {
    // As many workers as could be made; with none, the pages go one by one.
    if (pool.empty()) return RunPagesInOrder(count, 1, work, finish);
  }
  for (std::size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(board.mutex);
      board.changed.wait(lock, [&] { return board.done[i] != 0; });
    }
    const bool go_on = finish(i);
    {
      std::lock_guard<std::mutex> lock(board.mutex);
      board.awaited = i + 1;
      board.stopped = !go_on;
    }
    board.changed.notify_all();
    if (!go_on) break;
  }
}

}  // namespace fax::cli
