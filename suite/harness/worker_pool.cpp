#include "harness/worker_pool.h"

#include <system_error>

namespace zell::harness {

bool WorkerPool::work(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { run_.work(); });
    } catch (const std::system_error&) {
      break;  // run with the threads there are
    }
  }
  if (threads_.empty()) {
    run_.work();  // no thread at all: on the calling thread
    return true;
  }
  if (!run_.wait_for(threads_.size())) return false;
  for (auto& t : threads_) t.join();
  threads_.clear();
  return true;
}

void WorkerPool::abandon() {
  for (auto& t : threads_) t.detach();
  threads_.clear();
}

}  // namespace zell::harness
