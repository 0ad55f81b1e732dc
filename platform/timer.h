#pragma once

#include <cstdint>

namespace kelvane {

// The system tick counter: 18.2 ticks a second since some fixed moment.
std::uint64_t ReadTickCounter();

// Gives up the processor for a moment much shorter than a tick.
void SleepBriefly();

}  // namespace kelvane
