/*
 * Asks Windows for the two figures that WorkerGrowth weighs against each other: the cores open to
 * this process and the processor time it has used.
 */
#include <windows.h>

#include <bit>

#include "platform/workers.h"

namespace kelvane {

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) &&
      process != 0) {
    // One set bit per core: a mask of 0x0f gives 4.
    return static_cast<unsigned>(std::popcount(process));
  }
  return 1;
}

std::chrono::microseconds ProcessorTime() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel,
                       &user)) {
    return {};
  }
  // The high half is widened before the shift, which would not fit in 32 bits.
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
           t.dwLowDateTime;
  };
  // 100-nanosecond units.
  return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

}  // namespace kelvane
