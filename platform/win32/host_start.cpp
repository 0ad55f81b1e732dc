#include "platform/host_start.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/wide_text.h"

namespace kelvane {
namespace {

// Set once the user or the system asked the program to stop.
std::atomic<bool> stop_requested{false};

// The console control handler, which Windows runs in a thread of its own:
// it only marks the stop, and the run stops at its next safe point and
// cleans up by itself. After a close or a shutdown Windows ends the
// process as soon as the handler returns, so then the handler never
// returns: the run ends the process itself, through main, once its list
// files are gone and the console's colours are back (Windows allows a few
// seconds for that). A user logging off is no reason to stop: only a
// program that a service runs is told, of every user who logs off, and it
// goes on (the system's own handler would end it).
BOOL WINAPI NoteStop(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  stop_requested.store(true);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void StartHost() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(NoteStop, TRUE);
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

bool StopRequested() { return stop_requested.load(); }

int StopStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }

}  // namespace kelvane
