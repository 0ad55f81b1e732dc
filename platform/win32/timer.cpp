#include "platform/timer.h"

#include <windows.h>

namespace kelvane {

std::uint64_t ReadTickCounter() {
  return GetTickCount64() * 91u / 5000u;  // 18.2 ticks a second
}

void SleepBriefly() { Sleep(2); }

}  // namespace kelvane
