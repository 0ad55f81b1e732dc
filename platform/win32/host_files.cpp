#include "platform/host_files.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/write_all.h"

// Files through the system's wide functions, with the file system's own
// read-only, hidden and system attributes. Path text is UTF-8 (lone
// surrogates kept, see wide_text.h); a drive path goes to the system in
// the "\\?\" form, so that no length limit applies and nothing in it is
// reinterpreted; bare names resolve against the current directory.
// - no reparse point (a directory link, a junction, a mount point) below a
//   drive's root is passed through; a lock file that is itself a link is
//   removed as a link;
// - a lock file is removed only through a handle that no other program
//   shares, so one that anyone holds open is never removed;
// - no system error box ever waits for a person: a drive that is not ready
//   fails as a missing one does.
namespace kelvane::host {
namespace {

// Set before anything touches a drive: an empty removable drive answers
// "not ready" instead of stopping an unattended run at a dialog.
[[maybe_unused]] const UINT kNoDialogs =
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

// The name as the wide functions take it; false when the text cannot name
// one file.
bool SystemName(std::string_view path, std::wstring& name) {
  std::wstring wide;
  if (!win32::ToWide(path, wide)) return false;
  name = IsDrivePath(path) ? L"\\\\?\\" + wide : wide;
  return true;
}

// A letter with no drive behind it. Some file systems (and Wine) answer
// "file not found" there, so the drive's root decides; the logical-drive
// mask is no help, as Wine brings it up to date only some time after a
// drive is mapped.
bool NamesMissingDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

bool IsMissingPath(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_DRIVE ||
         error == ERROR_NOT_READY || error == ERROR_BAD_NETPATH;
}

// Write handles of files made by CreateNew, opened on the first write: the
// handle the stages keep only reads, so that the interpreter, which opens
// the found-files list for writing and shares it for reading only, can
// append to it.
std::map<std::intptr_t, HANDLE>& Writers() {
  static std::map<std::intptr_t, HANDLE> writers;
  return writers;
}

HANDLE WriterOf(std::intptr_t handle) {
  auto& writers = Writers();
  const auto found = writers.find(handle);
  if (found != writers.end()) return found->second;
  // The same file object again, not the name: it cannot be another file.
  const HANDLE writer = ReOpenFile(AsHandle(handle), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (writer == INVALID_HANDLE_VALUE) return writer;
  writers.emplace(handle, writer);
  return writer;
}

bool Attributes(HANDLE handle, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  attributes = info.dwFileAttributes;
  return true;
}

// The directories on the way from a drive's root to a path's last
// component, each held open, without delete sharing, from the root down:
// while they are held none of them can be renamed or replaced, and each
// was checked to be a directory and no reparse point, so the path names
// what it named when it was checked.
class HeldDirectories {
 public:
  enum class Way { kPlain, kMissing, kRefused };

  explicit HeldDirectories(const std::wstring& name) {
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
      held_.push_back(handle);
      // Wine tells a link only by name, never through the handle; asked
      // while the handle holds the directory, the name means that one.
      DWORD attributes = 0;
      const DWORD by_name = GetFileAttributesW(dir.c_str());
      if (!Attributes(handle, attributes) ||
          by_name == INVALID_FILE_ATTRIBUTES ||
          ((attributes | by_name) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        way_ = Way::kRefused;
        return;
      }
      end = name.find(L'\\', end + 1);
    }
  }
  ~HeldDirectories() {
    for (const HANDLE handle : held_) CloseHandle(handle);
  }
  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;

  Way way() const { return way_; }

 private:
  std::vector<HANDLE> held_;
  Way way_ = Way::kPlain;
};

// Opens a normal file on a disk read-only, never through a reparse point,
// sharing everything: it must not stop anyone else.
OpenResult OpenNormalFile(const std::wstring& name, std::intptr_t& handle) {
  const HANDLE file = CreateFileW(
      name.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? OpenResult::kAbsent
                                                  : OpenResult::kFailed;
  }
  DWORD attributes = 0;
  if (GetFileType(file) != FILE_TYPE_DISK || !Attributes(file, attributes) ||
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    return OpenResult::kFailed;
  }
  handle = FromHandle(file);
  return OpenResult::kOpened;
}

}  // namespace

}  // namespace kelvane::host

namespace kelvane {

bool HostCanName(std::string_view component) {
  return IsWindowsName(component);
}

}  // namespace kelvane

namespace kelvane::host {

CreateResult CreateNew(std::string_view path, std::intptr_t& handle) {
  std::wstring name;
  if (!SystemName(path, name)) return CreateResult::kFailed;
  if (NamesMissingDrive(path)) return CreateResult::kPathNotFound;
  // Whatever stands at the name goes first (a link as a link); a read-only
  // file or a directory stays, and then the new file cannot be made.
  DeleteFileW(name.c_str());
  const HANDLE made = CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    return IsMissingPath(GetLastError()) ? CreateResult::kPathNotFound
                                         : CreateResult::kFailed;
  }
  const HANDLE reader =
      ReOpenFile(made, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  CloseHandle(made);
  if (reader == INVALID_HANDLE_VALUE) {
    DeleteFileW(name.c_str());
    return CreateResult::kFailed;
  }
  handle = FromHandle(reader);
  return CreateResult::kCreated;
}

bool OpenForReading(std::string_view path, std::intptr_t& handle) {
  std::wstring name;
  if (!SystemName(path, name)) return false;
  const bool below_root = IsDrivePath(path);
  HeldDirectories way(below_root ? name : std::wstring());
  if (below_root && way.way() != HeldDirectories::Way::kPlain) return false;
  return OpenNormalFile(name, handle) == OpenResult::kOpened;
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
  const HANDLE writer = WriterOf(handle);
  if (writer == INVALID_HANDLE_VALUE) return false;
  // An injected failure first writes part of the line, as a full disk does.
  const bool injected = InjectFault(FaultPoint::kWrite);
  std::uint64_t end = length;
  const bool written =
      win32::WriteAll(writer, data, injected ? size / 2 : size, &end);
  if (written && !injected) {
    length += size;
    return true;
  }
  FILE_END_OF_FILE_INFO cut{};
  cut.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  SetFileInformationByHandle(writer, FileEndOfFileInfo, &cut, sizeof cut);
  return false;
}

void Close(std::intptr_t handle) {
  auto& writers = Writers();
  const auto found = writers.find(handle);
  if (found != writers.end()) {
    CloseHandle(found->second);
    writers.erase(found);
  }
  CloseHandle(AsHandle(handle));
}

// The interpreter writes UTF-16 when started with /U; any other writes in
// a code page, and a listing always starts with a drive letter and a
// colon, so the second byte tells the two apart. A code page's text is the
// console's output code page when there is a console (as the system's
// interpreter writes it there), the ANSI code page otherwise.
ListText DecodeInterpreterList(std::intptr_t handle, std::string& text) {
  std::uint64_t length = 0;
  if (!Length(handle, length) || length > 0x7fffffff) return ListText::kFailed;
  std::string raw(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < raw.size()) {
    const std::int64_t count =
        ReadAt(handle, got, raw.data() + got, raw.size() - got);
    if (count <= 0) return ListText::kFailed;
    got += static_cast<std::size_t>(count);
  }
  std::wstring wide;
  if (raw.size() >= 2 && raw[1] == '\0') {
    wide.resize(raw.size() / 2);
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(
          static_cast<unsigned char>(raw[2 * i]) |
          (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    }
  } else if (!raw.empty()) {
    DWORD mode = 0;
    const UINT page = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)
                          ? GetConsoleOutputCP()
                          : GetACP();
    const int size = static_cast<int>(raw.size());
    const int count =
        MultiByteToWideChar(page, 0, raw.data(), size, nullptr, 0);
    if (count <= 0) return ListText::kFailed;
    wide.resize(static_cast<std::size_t>(count));
    MultiByteToWideChar(page, 0, raw.data(), size, wide.data(), count);
  }
  text = win32::FromWide(wide);
  return ListText::kDecoded;
}

bool RemoveExact(std::string_view path) {
  std::wstring name;
  return SystemName(path, name) && DeleteFileW(name.c_str()) != 0;
}

// Nobody else can have the list files open for deleting or renaming while
// they are open here: they go once they are closed.
bool RemoveAndClose(std::string_view path, std::intptr_t handle) {
  Close(handle);
  return RemoveExact(path);
}

namespace {

// A held directory: every directory from below the drive's root down to
// it, held open without delete sharing, and its system name.
struct HeldDirectory {
  explicit HeldDirectory(const std::wstring& file)
      : way(file), dir(file.substr(0, file.rfind(L'\\') + 1)) {}
  HeldDirectories way;
  std::wstring dir;  // ends in a backslash
};

HeldDirectory& Held(std::intptr_t dir) {
  return *reinterpret_cast<HeldDirectory*>(dir);
}

// The system name of an entry of the held directory; false when the name
// cannot name one file there.
bool EntryName(std::intptr_t dir, std::string_view name, std::wstring& entry) {
  std::wstring wide;
  if (name.empty() || name.find('\\') != std::string_view::npos ||
      !win32::ToWide(name, wide)) {
    return false;
  }
  entry = Held(dir).dir + wide;
  return true;
}

}  // namespace

bool OpenHolding(std::string_view path, std::intptr_t& dir, std::string& name) {
  std::wstring system;
  if (!IsDrivePath(path) || !SystemName(path, system)) return false;
  auto held = std::make_unique<HeldDirectory>(system);
  if (held->way.way() != HeldDirectories::Way::kPlain) return false;
  name = std::string(path.substr(path.rfind('\\') + 1));
  dir = reinterpret_cast<std::intptr_t>(held.release());
  return true;
}

// Names are found by the system without regard to case at no cost, so
// nothing about a directory is worth keeping.
bool DirectoryIdentity(std::intptr_t, std::uint64_t&, std::uint64_t&) {
  return false;
}

OpenResult OpenIn(std::intptr_t dir, std::string_view name,
                  std::intptr_t& handle) {
  std::wstring entry;
  if (!EntryName(dir, name, entry)) return OpenResult::kFailed;
  return OpenNormalFile(entry, handle);
}

// Opened for deletion with no sharing at all: the open fails while any
// other program has the file open, whatever sharing it allowed.
RemoveOutcome RemoveIn(std::intptr_t dir, std::string_view name) {
  std::wstring entry;
  if (!EntryName(dir, name, entry)) return RemoveOutcome::kKept;
  const HANDLE file =
      CreateFileW(entry.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? RemoveOutcome::kAbsent
                                                  : RemoveOutcome::kKept;
  }
  DWORD attributes = 0;
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  const bool removed =
      Attributes(file, attributes) &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ==
          0 &&
      SetFileInformationByHandle(file, FileDispositionInfo, &dispose,
                                 sizeof dispose) != 0;
  CloseHandle(file);
  return removed ? RemoveOutcome::kRemoved : RemoveOutcome::kKept;
}

void CloseDirectory(std::intptr_t dir) {
  delete reinterpret_cast<HeldDirectory*>(dir);
}

}  // namespace kelvane::host
