#include "platform/workers.h"

#include <algorithm>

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

}  // namespace kelvane
