#include "platform/fake/fake_host.h"

#include "platform/console_host.h"
#include "platform/speaker.h"
#include "platform/timer.h"

namespace kelvane {
namespace fake {

HostRecord& Host() {
  static HostRecord record;
  return record;
}

void ResetHost() { Host() = HostRecord{}; }

FaultPlan& Fault(FaultPoint point) {
  return Host().faults[static_cast<std::size_t>(point)];
}

std::vector<std::string> PrintedLines() {
  std::vector<std::string> lines;
  for (const std::string& event : Host().events) {
    if (event.empty() || event.front() != '<') lines.push_back(event);
  }
  return lines;
}

}  // namespace fake

void WriteConsoleLine(std::string_view text) {
  fake::Host().events.emplace_back(text);
}

bool ConsoleIsTerminal() { return fake::Host().terminal; }

void ClearConsole() { fake::Host().events.emplace_back("<clear>"); }

void ResetConsoleColours() { fake::Host().events.emplace_back("<colours>"); }

void PlayTone(unsigned hertz, unsigned milliseconds) {
  fake::Host().events.push_back("<tone " + std::to_string(hertz) + " " +
                                std::to_string(milliseconds) + ">");
}

std::uint64_t ReadTickCounter() {
  ++fake::Host().tick_reads;
  return fake::Host().ticks;
}

void SleepBriefly() { fake::Host().ticks += fake::Host().ticks_per_sleep; }

bool InjectFault(FaultPoint point) {
  fake::FaultPlan& plan = fake::Fault(point);
  ++plan.calls;
  if (plan.pass > 0) {
    --plan.pass;
    return false;
  }
  if (plan.fail == 0) return false;
  if (plan.fail > 0) --plan.fail;
  return true;
}

}  // namespace kelvane
