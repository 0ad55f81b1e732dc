#include "platform/log_file.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/host_names.h"
#include "platform/win32/host_types.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/write_all.h"

// A link is refused two ways: the system's own (a reparse point, opened as
// itself), and one that a file system shows as the file it leads to (Wine
// shows a Linux link so): then the name the system finally opened is not
// the name that was given.
namespace kelvane {
namespace {

std::wstring FullPath(const std::wstring& name) {
  std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  full.resize(GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()),
                               full.data(), nullptr));
  std::wstring long_name(GetLongPathNameW(full.c_str(), nullptr, 0), L'\0');
  const DWORD length = GetLongPathNameW(full.c_str(), long_name.data(),
                                        static_cast<DWORD>(long_name.size()));
  if (length > 0 && length < long_name.size()) {
    long_name.resize(length);
    return long_name;
  }
  return full;
}

// The path without its drive ("X:") or share ("\\server\share").
std::wstring BelowVolume(const std::wstring& full) {
  if (full.size() >= 2 && full[1] == L':') return full.substr(2);
  if (full.starts_with(L"\\\\")) {
    std::size_t at = full.find(L'\\', 2);
    if (at != std::wstring::npos) at = full.find(L'\\', at + 1);
    return at == std::wstring::npos ? std::wstring() : full.substr(at);
  }
  return full;
}

// True when the open file is the one the path names: the system's final
// name of it, below its volume, ends with the path as given. A substituted
// or network drive puts more before it; a link leads elsewhere.
bool OpenedAsNamed(HANDLE file, const std::wstring& full) {
  std::wstring final(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, final.data(), static_cast<DWORD>(final.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length == 0) return false;
    if (length < final.size()) {
      final.resize(length);
      break;
    }
    final.resize(length + 1);
  }
  const std::wstring given = BelowVolume(full);
  return !given.empty() && final.size() >= given.size() &&
         CompareStringOrdinal(final.c_str() + final.size() - given.size(),
                              static_cast<int>(given.size()), given.c_str(),
                              static_cast<int>(given.size()),
                              TRUE) == CSTR_EQUAL;
}

HANDLE OpenToAppend(const std::wstring& full, DWORD disposition) {
  // FILE_WRITE_DATA beside appending, to cut a line back that did not fit.
  return CreateFileW(
      full.c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool OpenLogFile(std::string_view path, HostFileHandle& log, std::string& why) {
  std::wstring name;
  if (path.empty() || !win32::ToWide(path, name)) {
    why = "it names no file";
    return false;
  }
  const std::wstring full = FullPath(name);
  HANDLE file = OpenToAppend(full, OPEN_EXISTING);
  // A missing one is made new, exclusively: a link that leads nowhere makes
  // nothing where it leads.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = OpenToAppend(full, CREATE_NEW);
  }
  if (file == INVALID_HANDLE_VALUE) {
    why = DescribeError(static_cast<int>(GetLastError()));
    return false;
  }
  log.reset(new HostFile(file));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      GetFileType(file) != FILE_TYPE_DISK) {
    why = "it is not a normal file";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
             !OpenedAsNamed(file, FullPath(name))) {
    why = "it is a link";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
             info.nNumberOfLinks != 1) {
    why = "it is not a normal file with one link";
  } else {
    return true;
  }
  log.reset();
  return false;
}

// The log is shared for reading only, so no other writer moves its end
// between the size read and the line written.
bool AppendLogLine(HostFile& log, std::string_view line) {
  std::string record(line);
  record += "\r\n";
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(log.handle, &size)) return false;
  std::uint64_t end = static_cast<std::uint64_t>(size.QuadPart);
  if (win32::WriteAll(log.handle, record.data(), record.size(), &end)) {
    return true;
  }
  FILE_END_OF_FILE_INFO cut{};
  cut.EndOfFile = size;
  SetFileInformationByHandle(log.handle, FileEndOfFileInfo, &cut, sizeof cut);
  return false;
}

}  // namespace kelvane
