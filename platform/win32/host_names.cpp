#include "platform/host_names.h"

#include <windows.h>

#include <string>

#include "platform/win32/held_path.h"
#include "platform/win32/wide_text.h"

// Windows names its own paths as the program does, and its sharing rules
// refuse an open without saying whose it is: only drives and errors have
// more to tell.
namespace kelvane {
namespace {

// Under Wine a drive is a directory of the host, which Wine itself names
// (its kernel32 exports wine_get_unix_file_name; Windows has no such
// function). Empty elsewhere.
std::string WineHostDirectory(char letter) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  char* name = unix_name(root);
  if (name == nullptr) return {};
  std::string directory = name;
  HeapFree(GetProcessHeap(), 0, name);
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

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

void ForgetProcesses() {}

}  // namespace kelvane
