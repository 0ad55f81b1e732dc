#include "platform/speaker.h"

#include <windows.h>

namespace kelvane {

// Beep may return early where no sound device answers; the tone still
// takes its whole duration.
void PlayTone(unsigned hertz, unsigned milliseconds) {
  const ULONGLONG start = GetTickCount64();
  Beep(hertz, milliseconds);
  const ULONGLONG elapsed = GetTickCount64() - start;
  if (elapsed < milliseconds) Sleep(static_cast<DWORD>(milliseconds - elapsed));
}

}  // namespace kelvane
