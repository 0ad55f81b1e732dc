#include "platform/workers.h"

#include <algorithm>
#include <atomic>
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

unsigned WorkerGrowth::ToAdd(std::size_t running) {
  if (running == 0 || running >= most_) return 0;
  const auto wall = std::chrono::steady_clock::now();
  if (wall - last_wall_ < kLookEvery) return 0;
  const std::chrono::microseconds cpu = ProcessorTime();
  const auto used = cpu - last_cpu_;
  const auto could =
      std::chrono::duration_cast<std::chrono::microseconds>(wall - last_wall_) *
      static_cast<long>(running);
  last_wall_ = wall;
  last_cpu_ = cpu;
  if (used * 2 >= could) return 0;
  return static_cast<unsigned>(std::min<std::size_t>(running, most_ - running));
}

void RunOnWorkers(std::size_t count,
                  const std::function<void(std::size_t)>& job,
                  const std::function<bool()>& stop) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (;;) {
      if (stop()) return;
      const std::size_t i = next.fetch_add(1);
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
  while (!workers.empty() && next.load() < count && !stop()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    start(growth.ToAdd(workers.size()));
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace kelvane
