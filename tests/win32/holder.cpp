// A Windows session for the tests under Wine: it holds a file the way a
// running database program does, or starts the program under test with
// the environment a test asks for, and tells it what Windows tells a
// console program (a Ctrl-Break, the console closing, ...).
//   kelvane-holder lock FILE OFFSET LENGTH READY  locks a byte range
//   kelvane-holder hold FILE READY                keeps FILE open, no
//                                                 delete sharing
//   kelvane-holder keep FILE READY                keeps FILE open, sharing
//                                                 nothing at all
//   kelvane-holder seize FILE READY               waits for FILE to appear
//                                                 and opens it for reading,
//                                                 sharing it for reading
//   kelvane-holder acl FILE OUT                   waits for FILE to appear
//                                                 and writes its access
//                                                 list as SDDL, then a
//                                                 line with this user's
//                                                 SID, into the new OUT
//   kelvane-holder steal UNTIL MARK FILE...       from the moment the first
//                                                 FILE appears until UNTIL
//                                                 does, tries to delete and
//                                                 to rename each FILE, over
//                                                 and over; makes MARK when
//                                                 either ever worked
//   kelvane-holder run [--comspec=VALUE] [--no-comspec] [--cd=DIR]
//                      [--output=FILE] [--set=NAME=VALUE]
//                      PROGRAM [ARGUMENTS]       runs PROGRAM (in DIR, its
//                                                 standard output and error
//                                                 both into a new FILE, as
//                                                 "> FILE 2>&1", NAME set
//                                                 to VALUE) and returns its
//                                                 status
//   kelvane-holder event EVENT MILLISECONDS [OPTIONS] PROGRAM [ARGUMENTS]
//                                                 runs PROGRAM as run does
//                                                 and after that long sends
//                                                 it EVENT (break, close,
//                                                 shutdown or logoff, as a
//                                                 service's program gets
//                                                 it); returns its
//                                                 status, or 3 when it had
//                                                 to be ended
// The holding modes make READY once they hold the file and then wait to be
// ended.
//
// Named by COMSPEC (itself, or copied to another name), it is a command
// interpreter (started with /C or /D first, as the program starts one) that
// hands each command, as it came, to the system's cmd.exe, but as its
// environment asks: with KELVANE_ENDLESS_SEARCH set it never ends, like a
// search of a share that takes hours; the search for the name in
// KELVANE_FAIL_SEARCH fails (status 2, nothing run), and the list of the
// search for the name in KELVANE_CUT_SEARCH is left ending inside a line,
// as a disk that ran out of room leaves it: its last line again, cut
// before its last component. With KELVANE_PAUSE_SEARCH set to
// "MARK;FILE;FILE...", the first search makes MARK and waits until each
// FILE says that a run waits (a minute at most): the standard error of
// runs that meet this one. With KELVANE_ACL_OF and KELVANE_ACL_TO, the
// first search writes the access list of a file, as acl does.
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <cwctype>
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

int Steal(int argc, wchar_t** argv) {
  const wchar_t* until = argv[2];
  const wchar_t* mark = argv[3];
  while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES) Sleep(1);
  while (GetFileAttributesW(until) == INVALID_FILE_ATTRIBUTES) {
    for (int i = 4; i < argc; ++i) {
      const std::wstring moved = std::wstring(argv[i]) + L".moved";
      if (DeleteFileW(argv[i]) || MoveFileW(argv[i], moved.c_str())) {
        CloseHandle(CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      }
    }
  }
  return 0;
}

// This user's SID as text, empty when it cannot be had.
std::wstring OwnSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  unsigned char buffer[256];
  DWORD size = 0;
  std::wstring text;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid,
                             &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

int WriteAccessList(const wchar_t* file, const wchar_t* out) {
  while (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) Sleep(1);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return 2;
  }
  wchar_t* sddl = nullptr;
  const bool told = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr);
  LocalFree(descriptor);
  if (!told) return 2;
  std::wstring text = std::wstring(sddl) + L"\n" + OwnSid() + L"\n";
  LocalFree(sddl);
  std::string bytes;
  for (const wchar_t c : text) bytes += static_cast<char>(c);
  const HANDLE written = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (written == INVALID_HANDLE_VALUE) return 2;
  DWORD count = 0;
  WriteFile(written, bytes.data(), static_cast<DWORD>(bytes.size()), &count,
            nullptr);
  CloseHandle(written);
  return 0;
}

std::wstring Quoted(const wchar_t* argument) {
  return L"\"" + std::wstring(argument) + L"\"";
}

std::wstring CommandLine(int argc, wchar_t** argv, int first) {
  std::wstring line = Quoted(argv[first]);
  for (int j = first + 1; j < argc; ++j) line += L" " + Quoted(argv[j]);
  return line;
}

// Takes the options from argv[first] on: the program's environment, its
// current directory and its standard handles; returns where the program's
// name is, or -1 when an option cannot be carried out.
int TakeOptions(int argc, wchar_t** argv, int first, STARTUPINFOW& startup) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  int i = first;
  for (; i < argc && std::wcsncmp(argv[i], L"--", 2) == 0; ++i) {
    const std::wstring option = argv[i];
    if (option.starts_with(L"--comspec=")) {
      SetEnvironmentVariableW(L"COMSPEC", option.c_str() + 10);
    } else if (option == L"--no-comspec") {
      SetEnvironmentVariableW(L"COMSPEC", nullptr);
    } else if (option.starts_with(L"--cd=") &&
               !SetCurrentDirectoryW(option.c_str() + 5)) {
      return -1;
    } else if (option.starts_with(L"--set=")) {
      const std::size_t equals = option.find(L'=', 6);
      if (equals == std::wstring::npos) return -1;
      SetEnvironmentVariableW(option.substr(6, equals - 6).c_str(),
                              option.c_str() + equals + 1);
    } else if (option.starts_with(L"--output=")) {
      const HANDLE file = CreateFileW(
          option.c_str() + 9, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
          &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return -1;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = file;
      startup.hStdError = file;
    }
  }
  return i;
}

// Starts the program with this session's console and the standard handles
// startup names.
bool Start(int argc, wchar_t** argv, int first, STARTUPINFOW& startup,
           PROCESS_INFORMATION& process) {
  std::wstring line = CommandLine(argc, argv, first);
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

int Run(int argc, wchar_t** argv) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const int i = TakeOptions(argc, argv, 2, startup);
  PROCESS_INFORMATION process{};
  if (i < 0 || i >= argc || !Start(argc, argv, i, startup, process)) return 2;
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
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const int program = TakeOptions(argc, argv, 4, startup);
  PROCESS_INFORMATION process{};
  if (program < 0 || program >= argc ||
      !Start(argc, argv, program, startup, process)) {
    return 2;
  }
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

// Appends the last line of the list again, cut before its last component
// and without a line end, in the list's own encoding.
void CutShort(const std::wstring& list) {
  const HANDLE file =
      CreateFileW(list.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes(1 << 20, '\0');
  DWORD got = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  const bool wide = bytes.size() >= 2 && bytes[1] == '\0';
  std::wstring text;
  if (wide) {
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data()),
                bytes.size() / 2);
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.pop_back();
  }
  const std::size_t start = text.find_last_of(L'\n') + 1;
  const std::size_t cut = text.rfind(L'\\');
  if (cut != std::wstring::npos && cut > start) {
    const std::wstring part = text.substr(start, cut - start);
    std::string out;
    for (const wchar_t c : part) {
      out += static_cast<char>(c & 0xff);
      if (wide) out += static_cast<char>(c >> 8);
    }
    DWORD written = 0;
    WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
  }
  CloseHandle(file);
}

// The command names the search for the name that the environment variable
// holds.
bool NamesSearch(const std::wstring& upper_command, const wchar_t* variable) {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(variable, value, 64);
  if (length == 0 || length >= 64) return false;
  std::wstring name = L"\\" + std::wstring(value) + L" ";
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return upper_command.find(name) != std::wstring::npos;
}

// The interpreter that never ends, fails one search or cuts another's list
// short, as its environment asks.
// True once the file holds the note of a run that waits.
bool SaysItWaits(const std::wstring& name) {
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string bytes(65536, '\0');
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes.data(), 65536, &read, nullptr);
  CloseHandle(file);
  bytes.resize(ok ? read : 0);
  return bytes.find("waiting for another run") != std::string::npos;
}

void PauseFirstSearch() {
  wchar_t value[4096] = {};
  const DWORD length =
      GetEnvironmentVariableW(L"KELVANE_PAUSE_SEARCH", value, 4096);
  if (length == 0 || length >= 4096) return;
  std::wstring rest(value, length);
  const std::size_t end = rest.find(L';');
  const std::wstring mark = rest.substr(0, end);
  if (GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  CloseHandle(CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  rest.erase(0, end == std::wstring::npos ? rest.size() : end + 1);
  while (!rest.empty()) {
    const std::size_t next = rest.find(L';');
    const std::wstring file = rest.substr(0, next);
    rest.erase(0, next == std::wstring::npos ? rest.size() : next + 1);
    for (int wait = 0; wait < 6000 && !SaysItWaits(file); ++wait) Sleep(10);
  }
}

int Interpret() {
  std::wstring rest = GetCommandLineW();
  // What follows the program's own name, quoted or not.
  const std::size_t name_end =
      rest.starts_with(L"\"") ? rest.find(L'"', 1) : rest.find(L' ');
  rest.erase(0, name_end == std::wstring::npos ? rest.size() : name_end + 1);
  std::wstring upper = rest;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  if (GetEnvironmentVariableW(L"KELVANE_ENDLESS_SEARCH", nullptr, 0) != 0) {
    Sleep(INFINITE);
  }
  if (NamesSearch(upper, L"KELVANE_FAIL_SEARCH")) return 2;
  PauseFirstSearch();
  // With KELVANE_ACL_OF and KELVANE_ACL_TO set, the first search writes
  // the access list of the one file into the other, as acl does.
  wchar_t acl_of[MAX_PATH] = {};
  wchar_t acl_to[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KELVANE_ACL_OF", acl_of, MAX_PATH) != 0 &&
      GetEnvironmentVariableW(L"KELVANE_ACL_TO", acl_to, MAX_PATH) != 0 &&
      GetFileAttributesW(acl_to) == INVALID_FILE_ATTRIBUTES) {
    WriteAccessList(acl_of, acl_to);
  }
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  std::wstring line = Quoted(cmd.c_str()) + L" " + rest;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  DWORD status = 2;
  if (CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  const std::size_t target = rest.rfind(L">>");
  if (NamesSearch(upper, L"KELVANE_CUT_SEARCH") &&
      target != std::wstring::npos) {
    std::wstring list = rest.substr(target + 2);
    list.erase(0, list.find_first_not_of(L' '));
    CutShort(list);
  }
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"/C" || mode == L"/c" || mode == L"/D" || mode == L"/d") {
    return Interpret();
  }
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
  if (mode == L"keep" && argc == 4) {
    return HoldForever(Open(argv[2], 0), argv[3]);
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
  if (mode == L"steal" && argc >= 5) return Steal(argc, argv);
  if (mode == L"acl" && argc == 4) return WriteAccessList(argv[2], argv[3]);
  if (mode == L"run") return Run(argc, argv);
  if (mode == L"event") return SendEvent(argc, argv);
  return 2;
}
