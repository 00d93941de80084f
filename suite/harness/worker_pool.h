// The threads that work through a run. Workers run on threads of their own, even one, so that
// the calling thread can stop waiting for them after an interrupt.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

#include "harness/run_state.h"

namespace zell::harness {

class WorkerPool {
 public:
  explicit WorkerPool(Run& run) : run_(run) {}
  ~WorkerPool() { abandon(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Works through the run on up to `threads` threads (as many as the system gives; without any,
  // on the calling thread) and waits for them. True when every worker is done and joined; false
  // when some did not stop within the grace after an interrupt.
  bool work(std::size_t threads);

  // Leaves the workers that did not stop running, for the process's end to take.
  void abandon();

 private:
  Run& run_;
  std::vector<std::thread> threads_;
};

}  // namespace zell::harness
