// A Windows session for the tests under Wine: it holds a file the way a
// running database program does, or starts the program under test with
// the environment a test asks for, and tells it what Windows tells a
// console program (a Ctrl-Break, the console closing, ...).
//   kelvane-holder lock FILE OFFSET LENGTH READY  locks a byte range
//   kelvane-holder hold FILE READY                keeps FILE open, no
//                                                 delete sharing
//   kelvane-holder seize FILE READY               waits for FILE to appear
//                                                 and opens it for reading,
//                                                 sharing it for reading
//   kelvane-holder run [--comspec=VALUE] [--no-comspec] PROGRAM [ARGUMENTS]
//                                                 runs PROGRAM and returns
//                                                 its status
//   kelvane-holder event EVENT MILLISECONDS [OPTIONS] PROGRAM [ARGUMENTS]
//                                                 runs PROGRAM as run does
//                                                 and after that long sends
//                                                 it EVENT (break, close,
//                                                 shutdown or logoff, as a
//                                                 service's program gets
//                                                 it); returns its
//                                                 status, or 3 when it had
//                                                 to be ended
//   kelvane-holder /C COMMAND                     as COMSPEC: an interpreter
//                                                 that never ends, like a
//                                                 search of a share that
//                                                 takes hours
// The holding modes make READY once they hold the file and then wait to be
// ended.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

int HoldForever(HANDLE file, const wchar_t* ready) {
  if (file == INVALID_HANDLE_VALUE) return 2;
  CloseHandle(CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  Sleep(INFINITE);
  return 0;
}

HANDLE Open(const wchar_t* name, DWORD share) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring Quoted(const wchar_t* argument) {
  return L"\"" + std::wstring(argument) + L"\"";
}

std::wstring CommandLine(int argc, wchar_t** argv, int first) {
  std::wstring line = Quoted(argv[first]);
  for (int j = first + 1; j < argc; ++j) line += L" " + Quoted(argv[j]);
  return line;
}

// Starts the program with this session's console and standard handles.
bool Start(int argc, wchar_t** argv, int first, PROCESS_INFORMATION& process) {
  std::wstring line = CommandLine(argc, argv, first);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(argv[first], line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process) != 0;
}

DWORD Finish(PROCESS_INFORMATION& process) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

// Takes the options from argv[first] on, for the program's environment;
// returns where the program's name is.
int TakeOptions(int argc, wchar_t** argv, int first) {
  int i = first;
  for (; i < argc && std::wcsncmp(argv[i], L"--", 2) == 0; ++i) {
    const std::wstring option = argv[i];
    if (option.starts_with(L"--comspec=")) {
      SetEnvironmentVariableW(L"COMSPEC", option.c_str() + 10);
    } else if (option == L"--no-comspec") {
      SetEnvironmentVariableW(L"COMSPEC", nullptr);
    }
  }
  return i;
}

int Run(int argc, wchar_t** argv) {
  const int i = TakeOptions(argc, argv, 2);
  if (i >= argc) return 2;
  PROCESS_INFORMATION process{};
  if (!Start(argc, argv, i, process)) return 2;
  return static_cast<int>(Finish(process));
}

// Sends a console control event the way Windows does: a new thread in the
// program, at the system's control routine, with the event. Wine passes
// on only Ctrl-C (as SIGINT), so Ctrl-Break and the console closing come
// this way. After a close or a shutdown Windows ends the program as soon
// as its handlers return; so does this, with status 3, which a program
// that ends by itself after cleaning up never shows.
int SendEvent(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring name = argv[2];
  DWORD event = CTRL_BREAK_EVENT;
  if (name == L"close") {
    event = CTRL_CLOSE_EVENT;
  } else if (name == L"shutdown") {
    event = CTRL_SHUTDOWN_EVENT;
  } else if (name == L"logoff") {
    event = CTRL_LOGOFF_EVENT;
  } else if (name != L"break") {
    return 2;
  }
  const DWORD delay = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
  const int program = TakeOptions(argc, argv, 4);
  PROCESS_INFORMATION process{};
  if (program >= argc || !Start(argc, argv, program, process)) return 2;
  const auto routine =
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr ||
      WaitForSingleObject(process.hProcess, delay) != WAIT_TIMEOUT) {
    return static_cast<int>(Finish(process));
  }
  const HANDLE handler = CreateRemoteThread(
      process.hProcess, nullptr, 0, routine,
      reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (handler == nullptr) return static_cast<int>(Finish(process));
  WaitForSingleObject(handler, INFINITE);
  // The routine's own result, 1, once a handler took the event and
  // returned; a thread ended along with its process has the process's exit
  // code instead.
  DWORD result = 0;
  GetExitCodeThread(handler, &result);
  CloseHandle(handler);
  const bool ends = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (ends && result == 1 && TerminateProcess(process.hProcess, 3)) {
    Finish(process);
    return 3;
  }
  return static_cast<int>(Finish(process));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"lock" && argc == 6) {
    const HANDLE file =
        Open(argv[2], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    const DWORD length = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, length, 0, &at)) {
      return 2;
    }
    return HoldForever(file, argv[5]);
  }
  if (mode == L"hold" && argc == 4) {
    return HoldForever(Open(argv[2], FILE_SHARE_READ | FILE_SHARE_WRITE),
                       argv[3]);
  }
  if (mode == L"seize" && argc == 4) {
    for (;;) {
      const HANDLE file = CreateFileW(
          argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) return HoldForever(file, argv[3]);
      Sleep(1);
    }
  }
  if (mode == L"run") return Run(argc, argv);
  if (mode == L"event") return SendEvent(argc, argv);
  if (mode == L"/C") Sleep(INFINITE);
  return 2;
}
