#include "platform/host_files.h"

#include <windows.h>

#include <string>

#include "platform/faults.h"

// Files through the Win32 API, with the file system's own read-only, hidden
// and system attributes. Paths are DOS text already and go through as they
// are; bare names resolve against the current directory.
namespace kelvane::host {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// A letter with no drive behind it. Some file systems (and Wine) answer
// "file not found" there, so the logical-drive mask decides.
bool NamesMissingDrive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return false;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return true;
  return (GetLogicalDrives() & (1u << (letter - 'A'))) == 0;
}

}  // namespace

CreateResult CreateNew(std::string_view path, std::intptr_t& handle) {
  const std::string name(path);
  if (NamesMissingDrive(name)) return CreateResult::kPathNotFound;
  // Whatever stands at the name goes first; a read-only file or a directory
  // stays, and then the new file cannot be made.
  DeleteFileA(name.c_str());
  // The interpreter appends to the found-files list while it is open here.
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE)
               ? CreateResult::kPathNotFound
               : CreateResult::kFailed;
  }
  handle = FromHandle(file);
  return CreateResult::kCreated;
}

bool OpenForReading(std::string_view path, std::intptr_t& handle) {
  const std::string name(path);
  const HANDLE file =
      CreateFileA(name.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  handle = FromHandle(file);
  return true;
}

bool Length(std::intptr_t handle, std::uint64_t& length) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle), &size)) return false;
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

std::int64_t ReadAt(std::intptr_t handle, std::uint64_t offset, void* data,
                    std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (!ReadFile(AsHandle(handle), data, static_cast<DWORD>(size), &count,
                &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return count;
}

std::uint64_t NextData(std::intptr_t, std::uint64_t offset) { return offset; }

bool WriteWholeLines(std::intptr_t handle, const void* data, std::size_t size,
                     std::uint64_t& length) {
  // An injected failure first writes part of the line, as a full disk does.
  const bool injected = InjectFault(FaultPoint::kWrite);
  const char* bytes = static_cast<const char*>(data);
  std::size_t left = injected ? size / 2 : size;
  bool written = true;
  while (written && left > 0) {
    DWORD count = 0;
    written = WriteFile(AsHandle(handle), bytes, static_cast<DWORD>(left),
                        &count, nullptr) &&
              count > 0;
    bytes += count;
    left -= count;
  }
  if (written && !injected) {
    length += size;
    return true;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (SetFilePointerEx(AsHandle(handle), at, nullptr, FILE_BEGIN)) {
    SetEndOfFile(AsHandle(handle));
  }
  return false;
}

void Close(std::intptr_t handle) { CloseHandle(AsHandle(handle)); }

bool RemoveExact(std::string_view path) {
  return DeleteFileA(std::string(path).c_str()) != 0;
}

// The file was made without delete sharing, so nobody can have put another
// under its name while it was open: it goes once it is closed.
bool RemoveAndClose(std::string_view path, std::intptr_t handle) {
  CloseHandle(AsHandle(handle));
  return DeleteFileA(std::string(path).c_str()) != 0;
}

// The system refuses to delete a file that another program holds open
// without delete sharing, and a read-only one.
RemoveOutcome RemoveLockFile(std::string_view path) {
  if (DeleteFileA(std::string(path).c_str()) != 0) {
    return RemoveOutcome::kRemoved;
  }
  const DWORD error = GetLastError();
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
             ? RemoveOutcome::kAbsent
             : RemoveOutcome::kKept;
}

}  // namespace kelvane::host
