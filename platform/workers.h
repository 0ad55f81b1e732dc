#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// Pools of threads whose work mostly waits on a file system: the
// interpreter's directory readers and the removal's workers.
namespace kelvane {

// The cores this process may run on; at least 1.
unsigned UsableCores();

// The processor time this process has used so far, all threads together.
std::chrono::microseconds ProcessorTime();

// How such a pool grows. It starts with one thread per core the process may
// run on, at most kStartWorkers: on a local disk more only contend for the
// kernel's locks. Where each step waits on a server, more threads mean more
// round trips in flight, so the pool doubles, up to its most, while its
// threads use under half of the processor time they could.
class WorkerGrowth {
 public:
  static constexpr unsigned kStartWorkers = 8;
  static constexpr unsigned kMostWorkers = 64;

  // The threads to start with.
  static unsigned StartCount();

  explicit WorkerGrowth(unsigned most = kMostWorkers);

  // How many threads to add to the running ones now: none unless a look is
  // due (a few milliseconds since the last) and they mostly waited since.
  unsigned ToAdd(std::size_t running);

  // Whether the threads mostly waited at the latest look; false before the
  // first.
  bool Waiting() const { return waiting_; }

 private:
  static constexpr auto kLookEvery = std::chrono::milliseconds(2);
  unsigned most_;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_wall_;
  std::chrono::microseconds last_cpu_;
};

// Runs job(0) to job(count - 1) on such a pool, each once, in no order,
// and returns when all are done. Stops taking new ones once stop() says
// so. Threads the system will not give are done without: with none, the
// calling thread runs them all.
void RunOnWorkers(std::size_t count,
                  const std::function<void(std::size_t)>& job,
                  const std::function<bool()>& stop);

}  // namespace kelvane
