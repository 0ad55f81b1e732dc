#include "platform/host_start.h"

#include <windows.h>

namespace kelvane {

void StartHost() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// Ctrl-C, Ctrl-Break and the console closing are not yet turned into a stop
// at a safe point on Windows.
bool StopRequested() { return false; }

int StopStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

}  // namespace kelvane
