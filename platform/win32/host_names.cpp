#include "platform/host_names.h"

#include <windows.h>

#include <string>

#include "platform/win32/drive_hint.h"
#include "platform/win32/held_path.h"
#include "platform/win32/wide_text.h"

// Windows names its own paths as the program does, and its sharing rules
// refuse an open without saying whose it is: only drives and errors have
// more to tell.
namespace kelvane {
namespace {

// Under Wine a path of the system is a path of the host, which Wine itself
// names: its kernel32 exports wine_get_unix_file_name, which Windows has
// not (null there). The name it gives is freed with HeapFree.
using UnixName = char*(CDECL*)(LPCWSTR);
UnixName WineUnixName() {
  return reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(
      GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Under Wine a drive is a directory of the host. Empty elsewhere.
std::string WineHostDirectory(char letter) {
  const UnixName unix_name = WineUnixName();
  if (unix_name == nullptr) return {};
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  char* name = unix_name(root);
  if (name == nullptr) return {};
  std::string directory = name;
  HeapFree(GetProcessHeap(), 0, name);
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

// Where Wine looks for a drive: the entry of its drive map in its prefix
// (WINECONFIGDIR, which Wine sets as "\??\Z:\..."), as the system names
// it and as the host does. False where the program does not run under Wine.
bool WineMapEntry(char letter, std::wstring& entry, std::string& host) {
  const UnixName unix_name = WineUnixName();
  const DWORD size = GetEnvironmentVariableW(L"WINECONFIGDIR", nullptr, 0);
  if (unix_name == nullptr || size == 0) return false;
  std::wstring config(size, L'\0');
  config.resize(GetEnvironmentVariableW(L"WINECONFIGDIR", config.data(), size));
  if (config.starts_with(L"\\??\\")) config.erase(0, 4);
  char* map = unix_name((config + L"\\dosdevices").c_str());
  if (map == nullptr) return false;
  const char lower = static_cast<char>(letter - 'A' + 'a');
  const wchar_t name[] = {L'\\', static_cast<wchar_t>(lower), L':', L'\0'};
  entry = config + L"\\dosdevices" + name;
  host = std::string(map) + "/" + lower + ":";
  HeapFree(GetProcessHeap(), 0, map);
  return true;
}

}  // namespace

namespace win32 {

std::string MissingDriveHint(char letter) {
  const std::string drive = std::string("drive ") + letter;
  std::wstring entry;
  std::string host;
  if (WineMapEntry(letter, entry, host)) {
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    return drive + " is " + host + ", which " +
           (attributes == INVALID_FILE_ATTRIBUTES ? "does not exist"
                                                  : "is not a directory");
  }
  // A substituted or network drive whose directory or share is gone.
  const std::string target = DescribeDrive(letter);
  if (!target.empty() && !target.starts_with("\\Device\\")) {
    return drive + " is " + target + ", which cannot be reached";
  }
  return drive + " is not there";
}

}  // namespace win32

std::string DescribeDrive(char letter) {
  const std::string wine = WineHostDirectory(letter);
  if (!wine.empty()) return wine;
  const wchar_t device[] = {static_cast<wchar_t>(letter), L':', L'\0'};
  std::wstring target(MAX_PATH, L'\0');
  const DWORD length =
      QueryDosDeviceW(device, target.data(), static_cast<DWORD>(target.size()));
  if (length == 0) return {};
  target.resize(wcsnlen(target.c_str(), target.size()));
  // A substituted drive stands for a directory, "\??\C:\DATA".
  if (target.starts_with(L"\\??\\")) target.erase(0, 4);
  // A network drive, "\Device\LanmanRedirector\;K:0000...\server\share".
  const std::size_t session = target.find(L"\\;");
  if (session != std::wstring::npos) {
    const std::size_t share = target.find(L'\\', session + 2);
    if (share != std::wstring::npos) target = L"\\" + target.substr(share);
  }
  return win32::FromWide(target);
}

std::string HostPathOf(std::string_view) { return {}; }

std::string DescribeProcess(int, std::string_view) { return {}; }

ProcessFacts DescribeOpener(int, std::string_view) { return {}; }

bool IsShortage(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return true;
    default:
      return false;
  }
}

bool IsInUse(int error) {
  const auto code = static_cast<DWORD>(error);
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

std::string DescribeError(int error) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "in use by another program";
    case win32::kReparsePointOnTheWay:
      return "a link or junction is on the way";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  std::wstring message(text, length);
  LocalFree(text);
  // The system's sentence, without its full stop and line end.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' ||
          message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return win32::FromWide(message);
}

void ReleaseProcesses() {}

}  // namespace kelvane
