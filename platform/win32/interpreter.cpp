#include "platform/interpreter.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_host.h"
#include "platform/host_files.h"
#include "platform/host_start.h"
#include "platform/win32/list_decoding.h"
#include "platform/win32/list_watch.h"
#include "platform/win32/wide_text.h"

// The system command interpreter named by COMSPEC, which must be a full
// path: an interpreter looked up in the current directory, a shared one,
// could be anybody's. The system's own command processor (cmd.exe) is
// started as "COMSPEC /D /U /C command": /D so that no AutoRun command of
// the machine runs first (a "cd /d" there would send the list elsewhere),
// /U so that the list is written in UTF-16 and every name comes back as it
// is. Any other interpreter is started as "COMSPEC /C command", as DOS
// started one, and writes the list in a code page. With cmd.exe the five
// searches of a drive run at once, each into a list of its own.
//
// cmd.exe does not tell "nothing found" from "could not write the list" by
// its status (Wine's even answers 0 when the redirection failed), so the
// list file is opened here first the way the interpreter will append to it
// (for writing, shared for reading only); when that fails the interpreter
// would fail too, and the search is not run. Afterwards a list that stops
// inside a line, or a disk with no room left, makes the search failed.
//
// The interpreter's standard error comes back on a pipe: with /U cmd.exe
// writes its messages ("File not found.") in UTF-16, which a log file
// would not take as text, and five searches at once would mix theirs.
//
// Sections: the interpreter; the current directory; one search, started,
// watched and ended; the searches of a drive. Reading the lines of a list
// while and after the interpreter writes it is list_watch.cpp's.
namespace kelvane {
namespace {

// --- The interpreter ---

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

// COMSPEC when it names a full path; empty otherwise.
std::wstring Interpreter() {
  const DWORD size = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (size == 0) return {};
  std::wstring program(size, L'\0');
  program.resize(GetEnvironmentVariableW(L"COMSPEC", program.data(), size));
  return IsFullPath(program) ? program : std::wstring();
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

// --- The current directory ---

// Asked again at the size the system answers: a network (UNC) path can be
// longer than any first guess, and then nothing is written.
std::wstring CurrentDirectory() {
  for (DWORD size = MAX_PATH;;) {
    std::wstring current(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, current.data());
    if (length == 0) return {};
    if (length < size) {
      current.resize(length);
      return current;
    }
    size = length;  // what it needs, its terminating null included
  }
}

// The interpreter cannot run in a network directory: it would fall back to
// the Windows directory and write the list there. Said once a run.
bool InNetworkDirectory() {
  if (!CurrentDirectory().starts_with(L"\\\\")) return false;
  static bool said = false;
  if (!said) {
    said = true;
    WriteConsoleLine(
        " The command interpreter cannot search from a network (UNC) "
        "directory: run Kelvane from a directory on a drive letter");
  }
  return true;
}

// No room is left on the disk of the current directory, where the
// interpreter appends to the lists by their names.
bool WorkingDiskIsFull() {
  std::wstring current = CurrentDirectory();
  if (current.empty()) return false;
  if (current.back() != L'\\') current += L'\\';
  ULARGE_INTEGER available{};
  return GetDiskFreeSpaceExW(current.c_str(), &available, nullptr, nullptr) &&
         available.QuadPart == 0;
}

constexpr const char* kNoRoom =
    "the disk of the current directory is full: the interpreter could not "
    "write all that it found";

// --- One search: started, watched and ended ---

// A copy of one of the program's standard handles for the interpreter to
// inherit, closed once it has started.
class Inherited {
 public:
  explicit Inherited(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(),
                         &copy_, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      copy_ = nullptr;
    }
  }
  ~Inherited() {
    if (copy_ != nullptr) CloseHandle(copy_);
  }
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;
  HANDLE get() const { return copy_; }

 private:
  HANDLE copy_ = nullptr;
};

// One command the interpreter runs: its process, the pipe that is its
// standard error, and what has come through it.
struct Search {
  HANDLE process = nullptr;
  HANDLE errors = nullptr;  // the pipe's end to read
  std::string error_bytes;
  Search() = default;
  ~Search() {
    if (process != nullptr) CloseHandle(process);
    if (errors != nullptr) CloseHandle(errors);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
};

constexpr DWORD kPipeSize = 64 * 1024;

// Starts the interpreter on the command line with standard error into a
// new pipe; it inherits its three standard handles and no other of ours.
// Quiet, what the interpreter shows of its commands goes nowhere, as its
// messages do: a clean run under a scheduler prints nothing.
HANDLE OutputFor(bool quiet) {
  if (!quiet) return GetStdHandle(STD_OUTPUT_HANDLE);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE none =
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inheritable, OPEN_EXISTING, 0, nullptr);
  return none == INVALID_HANDLE_VALUE ? nullptr : none;
}

bool StartProcess(const std::wstring& program, std::wstring& line, bool quiet,
                  Search& search) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE writer = nullptr;
  if (!CreatePipe(&search.errors, &writer, &inheritable, kPipeSize)) {
    search.errors = nullptr;
    return false;
  }
  SetHandleInformation(search.errors, HANDLE_FLAG_INHERIT, 0);
  const Inherited input(GetStdHandle(STD_INPUT_HANDLE));
  const HANDLE shown = OutputFor(quiet);
  const Inherited output(shown);
  if (quiet && shown != nullptr) CloseHandle(shown);
  std::vector<HANDLE> handed = {writer};
  for (const HANDLE handle : {input.get(), output.get()}) {
    if (handle != nullptr) handed.push_back(handle);
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = writer;
  DWORD flags = 0;
  if (InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    if (UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed.data(),
            handed.size() * sizeof(HANDLE), nullptr, nullptr)) {
      startup.lpAttributeList = attributes;
      flags = EXTENDED_STARTUPINFO_PRESENT;
    }
  }
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(program.c_str(), line.data(), nullptr,
                                      nullptr, TRUE, flags, nullptr, nullptr,
                                      &startup.StartupInfo, &process) != 0;
  if (flags != 0) DeleteProcThreadAttributeList(attributes);
  // Only the interpreter may keep the pipe open: it ends when it does.
  CloseHandle(writer);
  if (!started) return false;
  CloseHandle(process.hThread);
  search.process = process.hProcess;
  return true;
}

// Starts the command, quiet or not; false when it cannot run.
bool Start(const std::string& command, bool quiet, Search& search) {
  const std::wstring program = Interpreter();
  std::wstring wide_command;
  if (program.empty() || !win32::ToWide(command, wide_command) ||
      InNetworkDirectory() ||
      !InterpreterCanAppend(AppendTarget(wide_command))) {
    return false;
  }
  std::wstring line =
      L"\"" + program + L"\" " +
      (IsSystemCommandProcessor(program) ? L"/D /U /C " : L"/C ") +
      wide_command;
  return StartProcess(program, line, quiet, search);
}

// Takes what the search has written on its standard error so far, without
// waiting for more; quiet, it is read and dropped.
void TakeErrors(Search& search, bool quiet) {
  DWORD available = 0;
  while (
      search.errors != nullptr &&
      PeekNamedPipe(search.errors, nullptr, 0, nullptr, &available, nullptr) &&
      available > 0) {
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(search.errors, chunk.data(), available, &got, nullptr) ||
        got == 0) {
      return;
    }
    if (!quiet) search.error_bytes.append(chunk, 0, got);
  }
}

// Waits for every search that started to end, taking what they write on
// standard error as it comes (so that none waits on a full pipe), and
// tells the lines their lists have gained, at most ten times a second.
// Asked to stop meanwhile, the program ends the searches: Wine passes a
// Ctrl-C on to this program alone, and a stop must not wait for whole
// walks of the drive.
void WaitForAll(std::vector<Search>& searches,
                std::vector<win32::ListWatch>& watches,
                const SearchOptions& options) {
  std::vector<HANDLE> running;
  for (const Search& search : searches) {
    if (search.process != nullptr) running.push_back(search.process);
  }
  bool ended = false;
  const auto take = [&] {
    for (Search& search : searches) TakeErrors(search, options.quiet);
    if (!ended && StopRequested()) {
      ended = true;
      for (const HANDLE process : running) {
        TerminateProcess(process, STATUS_CONTROL_C_EXIT);
      }
    }
    if (!options.progress) return;
    std::uint64_t found = 0;
    for (win32::ListWatch& watch : watches) found += watch.Lines();
    options.progress({0, found});
  };
  take();
  DWORD waited = WAIT_TIMEOUT;
  while (!running.empty() && waited == WAIT_TIMEOUT) {
    waited = WaitForMultipleObjects(static_cast<DWORD>(running.size()),
                                    running.data(), TRUE, 100);
    take();
  }
  if (waited == WAIT_FAILED) {  // then one at a time
    for (const HANDLE process : running) {
      while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
        take();
      }
    }
  }
  for (Search& search : searches) TakeErrors(search, options.quiet);
}

// The searches whose lists stop inside a line ran out of room: each failed,
// and its lines end at its last whole one, so that no half of a path is
// ever taken for a path.
void EndAtWholeLines(std::vector<SearchReport>& reports,
                     const std::vector<HostFile*>& lists) {
  for (std::size_t i = 0; i < reports.size() && i < lists.size(); ++i) {
    SearchReport& report = reports[i];
    if (lists[i] == nullptr || report.end <= report.begin) continue;
    const std::optional<std::uint64_t> whole =
        win32::WholeLinesEnd(*lists[i], report.begin, report.end);
    if (whole == report.end) continue;
    report.end = whole.value_or(report.begin);
    report.ran = false;
    report.note = whole ? kNoRoom
                        : "a search's list could not be read back: its lines "
                          "are left out";
  }
}

// Runs the commands at once, command i appending to lists[i] and watched
// from watch_from[i], waits for all of them, and tells of each: where its
// lines are in its list, whether it ran to its end with room left for all
// it found, and its messages.
std::vector<SearchReport> RunAtOnce(
    const std::vector<std::string>& commands,
    const std::vector<HostFile*>& lists,
    const std::vector<std::uint64_t>& watch_from,
    const SearchOptions& options) {
  std::vector<SearchReport> reports(commands.size());
  std::vector<Search> searches(commands.size());
  std::vector<win32::ListWatch> watches;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (lists[i] == nullptr) continue;  // no list: nothing to run into
    host::FileLength(*lists[i], reports[i].begin);
    reports[i].end = reports[i].begin;
    if (options.progress && i < options.lock_file_searches) {
      watches.emplace_back(*lists[i], watch_from[i]);
    }
    if (!StopRequested()) Start(commands[i], options.quiet, searches[i]);
  }
  WaitForAll(searches, watches, options);
  const bool no_room = WorkingDiskIsFull();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SearchReport& report = reports[i];
    const Search& search = searches[i];
    if (search.process == nullptr) continue;  // it never ran
    host::FileLength(*lists[i], report.end);
    DWORD status = 2;  // a failure, unless the exit code can be read
    GetExitCodeProcess(search.process, &status);
    report.ran = status <= 1;  // 1: the listing found nothing
    if (report.ran && no_room) {
      report.ran = false;
      report.note = kNoRoom;
    }
    std::string text;
    if (win32::DecodeInterpreterText(search.error_bytes, text)) {
      report.messages = TextLines(text);
    }
  }
  return reports;
}

}  // namespace

// --- The searches of a drive ---

// What a system interpreter's dir does with several names is not known for
// every one: the program sends one name per command. Only cmd.exe's
// searches run at once.
InterpreterAbilities DescribeInterpreter() {
  const std::wstring program = Interpreter();
  InterpreterAbilities abilities;
  abilities.passes_over_names = true;
  abilities.runs_searches_at_once =
      !program.empty() && IsSystemCommandProcessor(program);
  return abilities;
}

// The list is held without delete sharing by the program (host_files.cpp):
// nobody can remove or rename it while cmd.exe appends to it by name.
SearchReport RunCommandInterpreter(const std::string& command,
                                   const DriveFile& list,
                                   const SearchOptions& options) {
  return RunAtOnce({command}, {list.host.get()}, {options.watch_from},
                   options)[0];
}

std::vector<SearchReport> RunDriveSearches(
    const std::vector<std::string>& commands, DriveFile& list,
    std::vector<DriveFile>& parts, const SearchOptions& options) {
  if (parts.size() != commands.size()) {
    std::vector<SearchReport> reports =
        RunSearchesInTurn(commands, list, options);
    EndAtWholeLines(reports,
                    std::vector<HostFile*>(reports.size(), list.host.get()));
    return reports;
  }
  std::vector<HostFile*> lists;
  std::vector<std::uint64_t> watch_from;
  for (DriveFile& part : parts) {
    std::uint64_t length = 0;
    FileLength(part, length);
    lists.push_back(part.host.get());
    watch_from.push_back(length);
  }
  std::vector<SearchReport> reports =
      RunAtOnce(commands, lists, watch_from, options);
  EndAtWholeLines(reports, lists);
  JoinSearches(reports, parts, list);
  return reports;
}

// A name dir is asked for at the root that names a directory there (or a
// link to one) is taken as that directory: what it holds is listed.
bool RootDirectoryHidesName(char drive, std::string_view name) {
  std::wstring wide;
  if (!win32::ToWide(name, wide)) return false;
  const std::wstring path =
      L"\\\\?\\" + std::wstring(1, static_cast<wchar_t>(drive)) + L":\\" + wide;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace kelvane
