#include "platform/interpreter.h"

#include <windows.h>

#include <string>

#include "platform/console_host.h"
#include "platform/win32/child_process.h"
#include "platform/win32/wide_text.h"

// The system command interpreter named by COMSPEC, which must be a full
// path: an interpreter looked up in the current directory, a shared one,
// could be anybody's. The system's own command processor (cmd.exe) is
// started as "COMSPEC /D /U /C command": /D so that no AutoRun command of
// the machine runs first (a "cd /d" there would send the list elsewhere),
// /U so that the list is written in UTF-16 and every name comes back as it
// is. Any other interpreter is started as "COMSPEC /C command", as DOS
// started one, and writes the list in a code page.
//
// cmd.exe does not tell "nothing found" from "could not write the list" by
// its status (Wine's even answers 0 when the redirection failed), so the
// list file is opened here first the way the interpreter will append to it
// (for writing, shared for reading only); when that fails the interpreter
// would fail too, and the search is not run.
namespace kelvane {
namespace {

bool IsFullPath(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
         path.starts_with(L"\\\\");
}

bool IsSystemCommandProcessor(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name =
      path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  return CompareStringOrdinal(name.c_str(), -1, L"cmd.exe", -1, TRUE) ==
         CSTR_EQUAL;
}

// The file the command appends to: the text after its last ">>".
std::wstring AppendTarget(const std::wstring& command) {
  const std::size_t at = command.rfind(L">>");
  if (at == std::wstring::npos) return {};
  std::wstring target = command.substr(at + 2);
  const std::size_t first = target.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  target.erase(0, first);
  target.erase(target.find_last_not_of(L' ') + 1);
  return target;
}

bool InterpreterCanAppend(const std::wstring& target) {
  if (target.empty()) return true;
  const HANDLE file =
      CreateFileW(target.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The interpreter cannot run in a network directory: it would fall back to
// the Windows directory and write the list there. Said once a run.
bool InNetworkDirectory() {
  wchar_t current[4] = {};
  GetCurrentDirectoryW(4, current);
  if (current[0] != L'\\' || current[1] != L'\\') return false;
  static bool said = false;
  if (!said) {
    said = true;
    WriteConsoleLine(
        " The command interpreter cannot search from a network (UNC) "
        "directory: run Kelvane from a directory on a drive letter");
  }
  return true;
}

// Runs the command as the interpreter; true when it ran to its end.
bool Run(const std::string& command) {
  const DWORD size = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (size == 0) return false;
  std::wstring program(size, L'\0');
  program.resize(GetEnvironmentVariableW(L"COMSPEC", program.data(), size));
  std::wstring wide_command;
  if (!IsFullPath(program) || !win32::ToWide(command, wide_command) ||
      InNetworkDirectory() ||
      !InterpreterCanAppend(AppendTarget(wide_command))) {
    return false;
  }
  std::wstring line =
      L"\"" + program + L"\" " +
      (IsSystemCommandProcessor(program) ? L"/D /U /C " : L"/C ") +
      wide_command;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle of ours is passed on.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  const DWORD status = win32::WaitForChild(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status <= 1;  // 1: the listing found nothing
}

}  // namespace

// What a system interpreter's dir does with several names is not known for
// every one: the program sends one name per command.
bool InterpreterTakesSeveralNames() { return false; }

bool InterpreterPassesOverNames() { return true; }

// The list is held without delete sharing by the program (host_files.cpp):
// nobody can remove or rename it while cmd.exe appends to it by name.
SearchReport RunCommandInterpreter(const std::string& command, const DriveFile&,
                                   const SearchOptions&) {
  SearchReport report;
  report.ran = Run(command);
  return report;
}

std::vector<SearchReport> RunDriveSearches(
    const std::vector<std::string>& commands, DriveFile& list,
    const SearchOptions& options) {
  return RunSearchesInTurn(commands, list, options);
}

}  // namespace kelvane
