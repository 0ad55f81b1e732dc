/*
 * Counts ticks on the monotonic clock, which setting the time of day does not move.
 */
#include "platform/timer.h"

#include <time.h>

namespace kelvane {

std::uint64_t ReadTickCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto micros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                      static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  // Multiplied before dividing: 10,000,000 microseconds give 182.
  return micros * 91u / 5'000'000u;  // 18.2 ticks a second
}

void SleepBriefly() {
  const timespec pause{0, 2'000'000};  // 2 ms
  nanosleep(&pause, nullptr);
}

}  // namespace kelvane
