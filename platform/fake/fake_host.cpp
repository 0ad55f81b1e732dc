/*
 * Answers the console, speaker, timer, run-exclusion and fault calls from a single in-memory
 * record, so that no screen, sound or real time is involved. Output calls append to the record or
 * overwrite it, while the answering calls read values placed there beforehand. Since the record
 * outlives each use, ResetHost has to run between uses or earlier events and plans carry over.
 */
#include "platform/fake/fake_host.h"

#include <mutex>

#include "platform/console_host.h"
#include "platform/speaker.h"
#include "platform/timer.h"

namespace kelvane {
namespace fake {

HostRecord& Host() {
  static HostRecord record;
  return record;
}

// Assigns over the same object, so references taken earlier from Host or Fault stay valid and see
// the cleared values.
void ResetHost() { Host() = HostRecord{}; }

FaultPlan& Fault(FaultPoint point) {
  return Host().faults[static_cast<std::size_t>(point)];
}

std::vector<std::string> PrintedLines() {
  std::vector<std::string> lines;
  for (const ConsoleEvent& event : Host().events) {
    if (event.kind == ConsoleEvent::Kind::kLine) lines.push_back(event.text);
  }
  return lines;
}

// Fields other than the kind keep their defaults, so the memberwise comparison matches a recorded
// clear.
ConsoleEvent Clear() {
  ConsoleEvent event;
  event.kind = ConsoleEvent::Kind::kClear;
  return event;
}

ConsoleEvent Colours() {
  ConsoleEvent event;
  event.kind = ConsoleEvent::Kind::kColours;
  return event;
}

ConsoleEvent Tone(unsigned hertz, unsigned milliseconds) {
  ConsoleEvent event;
  event.kind = ConsoleEvent::Kind::kTone;
  event.hertz = hertz;
  event.milliseconds = milliseconds;
  return event;
}

void PrintTo(const ConsoleEvent& event, std::ostream* os) {
  switch (event.kind) {
    case ConsoleEvent::Kind::kLine:
      *os << "line \"" << event.text << "\"";
      break;
    case ConsoleEvent::Kind::kClear:
      *os << "clear";
      break;
    case ConsoleEvent::Kind::kColours:
      *os << "colours";
      break;
    case ConsoleEvent::Kind::kTone:
      *os << "tone " << event.hertz << " Hz " << event.milliseconds << " ms";
      break;
  }
}

}  // namespace fake

void WriteConsoleLine(std::string_view text) {
  fake::Host().events.emplace_back(std::string(text));
}

void WriteErrorLine(std::string_view text) {
  fake::Host().errors.emplace_back(text);
}

// Shares its flag with ConsoleIsTerminal: the two cannot differ.
bool ErrorsAreTerminal() { return fake::Host().terminal; }

void WriteStatusLine(std::string_view text) {
  fake::Host().status = std::string(text);
}

void EraseStatusLine() { fake::Host().status.clear(); }

bool ConsoleIsTerminal() { return fake::Host().terminal; }

void ClearConsole() { fake::Host().events.push_back(fake::Clear()); }

void ResetConsoleColours() { fake::Host().events.push_back(fake::Colours()); }

// The events already show each setting of the colours; there is no
// screen to take them back from.
void RestoreTerminal() {}

void PlayTone(unsigned hertz, unsigned milliseconds) {
  fake::Host().events.push_back(fake::Tone(hertz, milliseconds));
}

// Reading does not move the counter; only SleepBriefly does, so a loop that waits for a later tick
// must sleep.
std::uint64_t ReadTickCounter() {
  ++fake::Host().tick_reads;
  return fake::Host().ticks;
}

void SleepBriefly() { fake::Host().ticks += fake::Host().ticks_per_sleep; }

RunExclusion KeepOtherRunsAway(std::string_view drives, bool wait,
                               OtherRun& other, std::string& why) {
  fake::HostRecord& host = fake::Host();
  // Recorded before the early return, so calls answered by the default kHeld are listed too.
  host.exclusion_calls.push_back(std::string(drives) + (wait ? " wait" : ""));
  if (host.other_runs.empty()) return RunExclusion::kHeld;
  // Copied, because the erase below would invalidate a reference to the front.
  const RunExclusion answer = host.other_runs.front();
  host.other_runs.erase(host.other_runs.begin());
  other = host.other_run;
  why = host.exclusion_why;
  return answer;
}

bool InjectFault(FaultPoint point) {
  // The removal's threads ask at once.
  static std::mutex asking;
  // Covers the counting here only: Fault hands out plans without it, so set them before threads
  // start.
  const std::lock_guard<std::mutex> lock(asking);
  fake::FaultPlan& plan = fake::Fault(point);
  ++plan.calls;
  if (plan.pass > 0) {
    --plan.pass;
    return false;
  }
  if (plan.fail == 0) return false;
  // With pass 2 and fail 1, the third call alone fails; -1 is never counted down, so failures go
  // on.
  if (plan.fail > 0) --plan.fail;
  return true;
}

}  // namespace kelvane
