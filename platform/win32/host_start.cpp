#include "platform/host_start.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace kelvane {

void StartHost() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

// Ctrl-C, Ctrl-Break and the console closing are not yet turned into a stop
// at a safe point on Windows.
bool StopRequested() { return false; }

int StopStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

}  // namespace kelvane
