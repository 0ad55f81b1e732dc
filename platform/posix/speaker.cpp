#include "platform/speaker.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane {

// A terminal has no tone of its own frequency: each tone rings the bell once
// and then lasts its full duration, so the signal keeps its timing.
void PlayTone(unsigned, unsigned milliseconds) {
  if (isatty(STDOUT_FILENO)) {
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, "\a", 1);
  }
  timespec length{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (nanosleep(&length, &length) != 0 && errno == EINTR) {
  }
}

}  // namespace kelvane
