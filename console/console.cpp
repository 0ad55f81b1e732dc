#include "console/console.h"

#include "platform/console_host.h"
#include "platform/speaker.h"
#include "platform/timer.h"

namespace kelvane {

void PrintLine(std::string_view text) { WriteConsoleLine(text); }

std::string FormatCount(Count n) {
  const auto magnitude = n < 0 ? 0u - static_cast<std::uint64_t>(n)
                               : static_cast<std::uint64_t>(n);
  std::string text(1, n < 0 ? '-' : ' ');
  text += std::to_string(magnitude);
  return text;
}

unsigned TicksToMilliseconds(unsigned ticks) {
  return static_cast<unsigned>(ticks * 10000u / 182u);
}

void TwoToneBeep() {
  PlayTone(1000, TicksToMilliseconds(2));
  PlayTone(1500, TicksToMilliseconds(1));
}

void WaitTicks(int n) {
  if (n <= 0) return;
  std::uint64_t last = ReadTickCounter();
  std::uint64_t changes = 0;
  while (changes < static_cast<std::uint64_t>(n)) {
    SleepBriefly();
    const std::uint64_t now = ReadTickCounter();
    // A late wake-up may have missed a change; every tick passed counts.
    changes += now - last;
    last = now;
  }
}

void ClearScreen() { ClearConsole(); }
void ResetColours() { ResetConsoleColours(); }

}  // namespace kelvane
