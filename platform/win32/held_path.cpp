/*
 * Turns path text into system names and pins the directories of a drive path. SystemName adds the
 * prefix whose length HeldDirectories counts on; the constructor opens one directory after another
 * and stops at the first that fails, leaving the outcome in way_. The object must outlive the use
 * of the path, as its destructor lets go.
 */
#include "platform/win32/held_path.h"

#include "platform/win32/wide_text.h"

namespace kelvane::win32 {

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

bool SystemName(std::string_view path, std::wstring& name) {
  std::wstring wide;
  if (!ToWide(path, wide)) return false;
  // Any other path, such as a bare name, stays relative to the current directory.
  name = IsDrivePath(path) ? L"\\\\?\\" + wide : wide;
  return true;
}

bool NamesMissingDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

bool IsMissingPath(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE ||
         error == ERROR_NOT_READY || error == ERROR_BAD_NETPATH;
}

bool Attributes(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

// For "\\?\C:\a\b.txt" the search starts at "a" and holds "\\?\C:\a" only; the last component is
// never opened. An empty name holds nothing and stays kPlain.
HeldDirectories::HeldDirectories(const std::wstring& name) {
  // "\\?\X:\" and the components after it.
  std::size_t end = name.find(L'\\', 7);
  while (end != std::wstring::npos) {
    const std::wstring dir = name.substr(0, end);
    const HANDLE handle = CreateFileW(
        dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      way_ = (error == ERROR_FILE_NOT_FOUND || IsMissingPath(error))
                 ? Way::kMissing
                 : Way::kRefused;
      return;
    }
    // Stored before the checks, so that the destructor closes a refused directory too.
    held_.push_back(handle);
    // Wine tells a link only by name, never through the handle; asked
    // while the handle holds the directory, the name means that one.
    DWORD attributes = 0;
    const DWORD by_name = GetFileAttributesW(dir.c_str());
    if (!Attributes(handle, attributes) || by_name == INVALID_FILE_ATTRIBUTES ||
        ((attributes | by_name) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      way_ = Way::kRefused;
      return;
    }
    end = name.find(L'\\', end + 1);
  }
}

HeldDirectories::~HeldDirectories() {
  for (const HANDLE handle : held_) CloseHandle(handle);
}

}  // namespace kelvane::win32
