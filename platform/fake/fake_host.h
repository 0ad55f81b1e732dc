#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/faults.h"

// The test build's console, speaker, timer and faults: plain records that a
// test reads and steers. Linked in place of the host's own.
namespace kelvane::fake {

struct FaultPlan {
  int pass = 0;   // calls that still succeed before failures start
  int fail = 0;   // calls that then fail; -1 for every one after
  int calls = 0;  // calls seen
};

struct HostRecord {
  // Everything the console saw, in order: printed lines as they are, and
  // "<clear>", "<colours>" and "<tone HZ MS>" for the rest.
  std::vector<std::string> events;
  std::uint64_t ticks = 0;       // the tick counter's value
  std::uint64_t tick_reads = 0;  // how often it was read
  std::uint64_t ticks_per_sleep = 1;
  bool terminal = false;  // what ConsoleIsTerminal answers
  std::array<FaultPlan, static_cast<std::size_t>(FaultPoint::kCount)> faults{};
};

HostRecord& Host();

// Clears the record: no events, counter at 0, no faults.
void ResetHost();

FaultPlan& Fault(FaultPoint point);

// Only the printed lines of the events.
std::vector<std::string> PrintedLines();

}  // namespace kelvane::fake
