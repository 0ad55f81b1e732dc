#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/run_exclusion.h"

// The test build's console, speaker, timer and faults: plain records that a
// test reads and steers. Linked in place of the host's own.
namespace kelvane::fake {

struct FaultPlan {
  int pass = 0;   // calls that still succeed before failures start
  int fail = 0;   // calls that then fail; -1 for every one after
  int calls = 0;  // calls seen
};

// One thing the console or the speaker was asked to do.
struct ConsoleEvent {
  enum class Kind { kLine, kClear, kColours, kTone };
  Kind kind = Kind::kLine;
  std::string text;  // the printed line
  unsigned hertz = 0;
  unsigned milliseconds = 0;

  ConsoleEvent() = default;
  // A printed line: expected events are mostly lines, written as text.
  ConsoleEvent(const char* line) : text(line) {}             // NOLINT: implicit
  ConsoleEvent(std::string line) : text(std::move(line)) {}  // NOLINT
  bool operator==(const ConsoleEvent&) const = default;
};

ConsoleEvent Clear();
ConsoleEvent Colours();
ConsoleEvent Tone(unsigned hertz, unsigned milliseconds);
void PrintTo(const ConsoleEvent& event, std::ostream* os);

struct HostRecord {
  std::vector<ConsoleEvent> events;  // everything the console saw, in order
  std::vector<std::string> errors;   // the lines written to standard error
  std::string status;                // the status line shown now, if any
  std::uint64_t ticks = 0;           // the tick counter's value
  std::uint64_t tick_reads = 0;      // how often it was read
  std::uint64_t ticks_per_sleep = 1;
  bool terminal = false;  // what ConsoleIsTerminal answers
  std::array<FaultPlan, static_cast<std::size_t>(FaultPoint::kCount)> faults{};
  // Other runs: what KeepOtherRunsAway answers, one answer a call, then
  // kHeld; the drives and the wait of each call.
  std::vector<RunExclusion> other_runs;
  OtherRun other_run;                        // who holds what the run waits for
  std::string exclusion_why;                 // why, for kFailed
  std::vector<std::string> exclusion_calls;  // "CK" or "CK wait"
};

HostRecord& Host();

// Clears the record: no events, counter at 0, no faults. The tests' own
// main does it before every test.
void ResetHost();

FaultPlan& Fault(FaultPoint point);

// Only the printed lines of the events.
std::vector<std::string> PrintedLines();

}  // namespace kelvane::fake
