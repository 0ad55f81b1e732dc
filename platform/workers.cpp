#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvane {

unsigned WorkerGrowth::StartCount() {
  return std::clamp(UsableCores(), 1u, kStartWorkers);
}

WorkerGrowth::WorkerGrowth(unsigned most)
    : most_(most),
      last_wall_(std::chrono::steady_clock::now()),
      last_cpu_(ProcessorTime()) {}

// The processor time the threads could have used is one core each, but no
// more cores than the process may run on: threads pinned to one core that
// take turns at it are busy, not waiting.
unsigned WorkerGrowth::ToAdd(std::size_t running) {
  if (running == 0) return 0;
  const auto wall = std::chrono::steady_clock::now();
  if (wall - last_wall_ < kLookEvery) return 0;
  const std::chrono::microseconds cpu = ProcessorTime();
  const auto used = cpu - last_cpu_;
  const auto could =
      std::chrono::duration_cast<std::chrono::microseconds>(wall - last_wall_) *
      static_cast<long>(std::min<std::size_t>(running, UsableCores()));
  last_wall_ = wall;
  last_cpu_ = cpu;
  waiting_ = used * 2 < could;
  if (!waiting_ || running >= most_) return 0;
  return static_cast<unsigned>(std::min<std::size_t>(running, most_ - running));
}

void RunOnWorkers(std::size_t count,
                  const std::function<void(std::size_t)>& job,
                  const std::function<bool()>& stop) {
  std::atomic<std::size_t> next{0};
  // The caller looks in on the pool every few milliseconds to grow it,
  // and is woken as soon as the last job is taken.
  std::mutex mutex;
  std::condition_variable all_taken;
  const auto take = [&] {
    for (;;) {
      if (stop()) return;
      const std::size_t i = next.fetch_add(1);
      if (i + 1 == count) {
        std::lock_guard<std::mutex> lock(mutex);
        all_taken.notify_one();
      }
      if (i >= count) return;
      job(i);
    }
  };
  std::vector<std::thread> workers;
  const auto start = [&](unsigned more) {
    try {
      for (unsigned i = 0; i < more && workers.size() < count; ++i) {
        workers.emplace_back(take);
      }
    } catch (const std::system_error&) {
    }
  };
  start(WorkerGrowth::StartCount());
  if (workers.empty()) take();
  WorkerGrowth growth;
  std::unique_lock<std::mutex> lock(mutex);
  while (!workers.empty() && next.load() < count && !stop()) {
    all_taken.wait_for(lock, std::chrono::milliseconds(2),
                       [&] { return next.load() >= count; });
    lock.unlock();
    start(growth.ToAdd(workers.size()));
    lock.lock();
  }
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
}

}  // namespace kelvane
