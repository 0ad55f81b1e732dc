#include "platform/run_exclusion.h"

// Each turn is a named mutex, named by the volume serial number and file
// index of the directory it stands for, held by this process's main thread
// until the process ends: the system hands an ended run's turn on to the
// next. Beside each, a named mapping holds the process id of the run that
// has the turn, for the runs that wait. Both are made where only the
// runner can reach them: in a private namespace bounded by the runner's
// account, where the system has one (Wine has none: there the session's
// own names serve), and with a security descriptor that grants the runner
// alone.

#include <windows.h>
// After windows.h, whose types they use.
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_start.h"
#include "platform/run_turns.h"
#include "platform/win32/wide_text.h"

namespace kelvane {
namespace {

// Where the names are made, and what this process holds until it ends.
struct Held {
  bool ready = false;
  std::wstring prefix;  // before each name
  SECURITY_ATTRIBUTES security{};
  std::vector<Turn> turns;
};

Held& TheHeld() {
  static Held held;
  return held;
}

// How long a waiting run waits at a time before it looks for a stop.
constexpr DWORD kRetryMilliseconds = 50;

std::string SystemError(DWORD error) {
  return "system error " + std::to_string(error);
}

// The runner's account as text, for the descriptor and the boundary.
bool RunnerSid(std::wstring& text, std::vector<BYTE>& sid, std::string& why) {
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
    why = "the runner's account: " + SystemError(GetLastError());
    return false;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const BOOL got =
      GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (got == 0) {
    why = "the runner's account: " + SystemError(GetLastError());
    return false;
  }
  PSID account = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  LPWSTR string = nullptr;
  if (ConvertSidToStringSidW(account, &string) == 0) {
    why = "the runner's account: " + SystemError(GetLastError());
    return false;
  }
  text = string;
  LocalFree(string);
  const DWORD length = GetLengthSid(account);
  sid.assign(static_cast<BYTE*>(account), static_cast<BYTE*>(account) + length);
  return true;
}

using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
using AddSidToBoundary = BOOL(WINAPI*)(HANDLE*, PSID);
using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The private namespace of the runner's account, kept open for the
// process; false where the system has none.
bool OpenRunnerNamespace(Held& held, std::vector<BYTE>& sid) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  const auto create_boundary =
      Find<CreateBoundary>(kernel, "CreateBoundaryDescriptorW");
  const auto add_sid =
      Find<AddSidToBoundary>(kernel, "AddSIDToBoundaryDescriptor");
  const auto create = Find<CreateNamespace>(kernel, "CreatePrivateNamespaceW");
  const auto open = Find<OpenNamespace>(kernel, "OpenPrivateNamespaceW");
  if (create_boundary == nullptr || add_sid == nullptr || create == nullptr ||
      open == nullptr) {
    return false;
  }
  HANDLE boundary = create_boundary(L"kelvane-runs", 0);
  if (boundary == nullptr || add_sid(&boundary, sid.data()) == 0) return false;
  HANDLE space = create(&held.security, boundary, L"kelvane");
  if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    space = open(boundary, L"kelvane");
  }
  if (space == nullptr) return false;
  held.prefix = L"kelvane\\";
  return true;  // the namespace stays open while the process lives
}

bool Prepare(Held& held, std::string& why) {
  if (held.ready) return true;
  std::wstring account;
  std::vector<BYTE> sid;
  if (!RunnerSid(account, sid, why)) return false;
  const std::wstring descriptor = L"D:P(A;;GA;;;" + account + L")";
  PSECURITY_DESCRIPTOR made = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          descriptor.c_str(), SDDL_REVISION_1, &made, nullptr) == 0) {
    why = "a descriptor for the runner alone: " + SystemError(GetLastError());
    return false;
  }
  held.security.nLength = sizeof held.security;
  held.security.lpSecurityDescriptor = made;  // kept for the process
  held.security.bInheritHandle = FALSE;
  if (!OpenRunnerNamespace(held, sid)) held.prefix = L"Local\\kelvane-";
  held.ready = true;
  return true;
}

bool AddTurn(const std::wstring& path, char drive, std::vector<Turn>& turns,
             std::string& why) {
  const HANDLE dir =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = dir != INVALID_HANDLE_VALUE &&
                   GetFileInformationByHandle(dir, &info) != 0;
  const DWORD error = GetLastError();
  if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
  if (!got) {
    if (drive != 0 && dir == INVALID_HANDLE_VALUE) return true;  // not there
    why = TurnPlace(drive) + ": " + SystemError(error);
    return false;
  }
  turns.push_back({info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                       info.nFileIndexLow,
                   drive});
  return true;
}

// The current directory and the drives, in the order every run takes them,
// each once; a drive's root that is also the current directory is named as
// the drive.
bool WantedTurns(std::string_view drives, std::vector<Turn>& turns,
                 std::string& why) {
  for (const char letter : drives) {
    const std::wstring root =
        std::wstring(L"\\\\?\\") + static_cast<wchar_t>(letter) + L":\\";
    if (!AddTurn(root, letter, turns, why)) return false;
  }
  if (!AddTurn(L".", 0, turns, why)) return false;
  OrderTurns(turns);
  return true;
}

std::wstring TurnName(const Held& held, const Turn& turn) {
  const std::string name = TurnName(turn);  // digits only
  return held.prefix + std::wstring(name.begin(), name.end());
}

// The process id the turn's holder wrote beside it; 0 where none is there.
unsigned long HolderOf(const Held& held, const Turn& turn, HANDLE& mapping) {
  if (mapping == nullptr) {
    const std::wstring name = TurnName(held, turn) + L"-process";
    mapping = CreateFileMappingW(
        INVALID_HANDLE_VALUE, const_cast<SECURITY_ATTRIBUTES*>(&held.security),
        PAGE_READWRITE, 0, sizeof(DWORD), name.c_str());
  }
  if (mapping == nullptr) return 0;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (view == nullptr) return 0;
  const DWORD process = *static_cast<const volatile DWORD*>(view);
  UnmapViewOfFile(view);
  return process;
}

void WriteHolder(HANDLE mapping) {
  if (mapping == nullptr) return;
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
  if (view == nullptr) return;
  *static_cast<volatile DWORD*>(view) = GetCurrentProcessId();
  UnmapViewOfFile(view);
}

}  // namespace

RunExclusion KeepOtherRunsAway(std::string_view drives, bool wait,
                               OtherRun& other, std::string& why) {
  Held& held = TheHeld();
  if (!Prepare(held, why)) return RunExclusion::kFailed;
  std::vector<Turn> turns;
  if (!WantedTurns(drives, turns, why)) return RunExclusion::kFailed;
  for (const Turn& turn : NotYetHeld(turns, held.turns)) {
    const std::wstring name = TurnName(held, turn);
    const HANDLE mutex = CreateMutexW(&held.security, FALSE, name.c_str());
    if (mutex == nullptr) {
      why = "the turn of " + TurnPlace(turn.drive) + ": " +
            SystemError(GetLastError());
      return RunExclusion::kFailed;
    }
    HANDLE mapping = nullptr;
    for (;;) {
      const DWORD got =
          WaitForSingleObject(mutex, wait ? kRetryMilliseconds : 0);
      // An abandoned turn is one whose run ended: it is this run's now.
      if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;
      if (got != WAIT_TIMEOUT) {
        why = "a turn: " + SystemError(GetLastError());
        CloseHandle(mutex);
        if (mapping != nullptr) CloseHandle(mapping);
        return RunExclusion::kFailed;
      }
      const bool stopped = StopRequested();
      if (!wait || stopped) {
        other = OtherRun{HolderOf(held, turn, mapping), turn.drive};
        CloseHandle(mutex);
        if (mapping != nullptr) CloseHandle(mapping);
        return stopped ? RunExclusion::kStopped : RunExclusion::kBusy;
      }
    }
    if (mapping == nullptr) HolderOf(held, turn, mapping);
    WriteHolder(mapping);
    held.turns.push_back(turn);  // the mutex and the mapping stay open
  }
  return RunExclusion::kHeld;
}

}  // namespace kelvane
