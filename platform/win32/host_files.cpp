#include "platform/host_files.h"

// Files through the system's wide functions, with the file system's own
// read-only, hidden and system attributes. Path text is UTF-8 (lone
// surrogates kept, see wide_text.h); drive paths go to the system in the
// "\\?\" form (held_path.h); bare names resolve against the current
// directory.
// - no reparse point (a directory link, a junction, a mount point) below a
//   drive's root is passed through; a lock file that is itself a link is
//   removed as a link;
// - a lock file is removed only through the handle it was found and judged
//   by, which no other program shares, so one that anyone holds open is
//   never removed.
// Sections: drives; making, reading and writing files; removing files by
// name; held directories; lock files. Decoding the found-files list is
// list_decoding.cpp's.

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/win32/drive_hint.h"
#include "platform/win32/held_path.h"
#include "platform/win32/host_types.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/write_all.h"

namespace kelvane {

void HostFileRelease::operator()(HostFile* file) const { delete file; }
void HostDirectoryRelease::operator()(HostDirectory* dir) const { delete dir; }

bool HostFoldsCase() { return true; }

bool HostCanName(std::string_view component) {
  return IsWindowsName(component);
}

}  // namespace kelvane

namespace kelvane::host {
namespace {

using win32::Attributes;
using win32::HeldDirectories;
using win32::IsDrivePath;
using win32::IsMissingPath;
using win32::SystemName;

// Opens a normal file on a disk read-only, never through a reparse point,
// sharing everything: it must not stop anyone else.
OpenResult OpenNormalFile(const std::wstring& name, HostFileHandle& file) {
  const HANDLE opened = CreateFileW(
      name.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? OpenResult::kAbsent
                                                  : OpenResult::kFailed;
  }
  file.reset(new HostFile(opened));
  DWORD attributes = 0;
  if (GetFileType(opened) != FILE_TYPE_DISK ||
      !Attributes(opened, attributes) ||
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    file.reset();
    return OpenResult::kFailed;
  }
  return OpenResult::kOpened;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return GetFileInformationByHandle(a, &one) &&
         GetFileInformationByHandle(b, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

HANDLE Writer(HostFile& file) {
  if (file.writer == INVALID_HANDLE_VALUE) {
    // The same file object again, not the name. Wine reopens it by its
    // name, which a Linux process may have given another file meanwhile:
    // what is opened must be the very file, or nothing is written.
    const HANDLE writer =
        ReOpenFile(file.handle, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (writer == INVALID_HANDLE_VALUE) return writer;
    if (!SameFile(writer, file.handle)) {
      CloseHandle(writer);
      return INVALID_HANDLE_VALUE;
    }
    file.writer = writer;
  }
  return file.writer;
}

// The system name of an entry of the held directory; false when the name
// cannot name one file there.
bool EntryName(const HostDirectory& dir, std::string_view name,
               std::wstring& entry) {
  std::wstring wide;
  if (!IsWindowsName(name) || !win32::ToWide(name, wide)) return false;
  entry = dir.dir + wide;
  return true;
}

// The roots of the drives held in this run, by letter.
std::array<HANDLE, 26>& HeldRoots() {
  static std::array<HANDLE, 26> roots = [] {
    std::array<HANDLE, 26> none{};
    none.fill(INVALID_HANDLE_VALUE);
    return none;
  }();
  return roots;
}

}  // namespace

// --- Drives ---

// Windows' drives are its own: subst defines one.
bool HostDefinesDrives() { return false; }

void DefineDrive(char /*letter*/, std::string_view /*directory*/) {}

DriveHold HoldDrive(char letter, std::string& hint) {
  const char upper = UpperAscii(letter);
  if (upper < 'A' || upper > 'Z') return DriveHold::kMissing;
  const std::string root = std::string(1, upper) + ":\\";
  const std::wstring name =
      L"\\\\?\\" + std::wstring(1, static_cast<wchar_t>(upper)) + L":\\";
  if (win32::NamesMissingDrive(root)) {
    hint = win32::MissingDriveHint(upper);
    return DriveHold::kMissing;
  }
  // Held for the run, so that the drive cannot be taken away meanwhile.
  const HANDLE held =
      CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    if (IsMissingPath(GetLastError())) {
      hint = "drive " + std::string(1, upper) + " is not ready";
      return DriveHold::kMissing;
    }
    return DriveHold::kHeld;  // there, but not to be held: still searched
  }
  HANDLE& slot = HeldRoots()[static_cast<std::size_t>(upper - 'A')];
  if (slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
  slot = held;
  return DriveHold::kHeld;
}

void ReleaseDrives() {
  for (HANDLE& held : HeldRoots()) {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }
}

// A removal here leaves nothing behind to take away.
void StartRemovals() {}

void EndRemovals() {}

// --- Making, reading and writing files ---

CreateResult CreateFileForWriting(std::string_view path, HostFileHandle& file) {
  std::wstring name;
  if (!SystemName(path, name)) return CreateResult::kFailed;
  if (win32::NamesMissingDrive(path)) return CreateResult::kPathNotFound;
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
  // Kept shared for reading and writing only: nobody can remove or rename
  // the file while it is held. (Wine reopens by the name: the file
  // reopened must be the one just made.)
  const HANDLE reader =
      ReOpenFile(made, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  const bool same = reader != INVALID_HANDLE_VALUE && SameFile(reader, made);
  CloseHandle(made);
  if (!same) {
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    DeleteFileW(name.c_str());
    return CreateResult::kFailed;
  }
  file.reset(new HostFile(reader));
  return CreateResult::kCreated;
}

bool OpenFileForReading(std::string_view path, HostFileHandle& file,
                        int& error) {
  std::wstring name;
  if (!SystemName(path, name)) return false;
  const bool below_root = IsDrivePath(path);
  HeldDirectories way(below_root ? name : std::wstring());
  if (below_root && way.way() != HeldDirectories::Way::kPlain) return false;
  if (OpenNormalFile(name, file) == OpenResult::kOpened) return true;
  error = static_cast<int>(GetLastError());
  return false;
}

bool FileLength(HostFile& file, std::uint64_t& length) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.handle, &size)) return false;
  length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool FileIdentity(HostFile&, std::uint64_t&, std::uint64_t&) { return false; }

std::int64_t ReadBlockAt(HostFile& file, std::uint64_t offset, void* data,
                         std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD count = 0;
  if (!ReadFile(file.handle, data, static_cast<DWORD>(size), &count, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return count;
}

std::uint64_t NextStoredByte(HostFile&, std::uint64_t offset) { return offset; }

bool WriteLine(HostFile& file, std::string_view record, std::uint64_t& length) {
  const HANDLE writer = Writer(file);
  if (writer == INVALID_HANDLE_VALUE) return false;
  // An injected failure first writes part of the line, as a full disk does.
  const bool injected = InjectFault(FaultPoint::kWrite);
  std::uint64_t end = length;
  const bool written =
      win32::WriteAll(writer, record.data(),
                      injected ? record.size() / 2 : record.size(), &end);
  if (written && !injected) {
    length += record.size();
    return true;
  }
  FILE_END_OF_FILE_INFO cut{};
  cut.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  SetFileInformationByHandle(writer, FileEndOfFileInfo, &cut, sizeof cut);
  return false;
}

// --- Removing files by name ---

bool RemoveFile(std::string_view path) {
  std::wstring name;
  return SystemName(path, name) && DeleteFileW(name.c_str()) != 0;
}

// Nobody else can have the list files open for deleting or renaming while
// they are open here: they go once they are closed.
bool RemoveMadeFile(std::string_view path, HostFileHandle file) {
  file.reset();
  return RemoveFile(path);
}

bool IsStillNamed(std::string_view path, const HostFile& file) {
  std::wstring name;
  if (!SystemName(path, name)) return false;
  const HANDLE named = CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = SameFile(named, file.handle);
  CloseHandle(named);
  return same;
}

// Who may write to a directory is in its access list, which this program
// does not read; the list files are held without delete sharing instead.
bool WorkingDirectoryIsShared() { return false; }

// --- Held directories ---

bool OpenHoldingDirectory(std::string_view path, HostDirectoryHandle& dir,
                          std::string& name, int& error) {
  std::wstring system;
  if (!IsDrivePath(path) || !SystemName(path, system)) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  dir.reset(new HostDirectory(system));
  if (dir->way.way() != HeldDirectories::Way::kPlain) {
    error = dir->way.way() == HeldDirectories::Way::kRefused
                ? win32::kReparsePointOnTheWay
                : static_cast<int>(GetLastError());
    dir.reset();
    return false;
  }
  name = std::string(path.substr(path.rfind('\\') + 1));
  return true;
}

// What Windows programs open elsewhere shows through every volume's own
// sharing: nothing is said of a directory.
std::string TakeMountNote(const HostDirectory&) { return {}; }

// Names are found by the system without regard to case at no cost, so
// nothing about a directory is worth keeping.
bool DirectoryIdentity(const HostDirectory&, std::uint64_t&, std::uint64_t&) {
  return false;
}

OpenResult OpenFileIn(const HostDirectory& dir, std::string_view name,
                      HostFileHandle& file, int& error) {
  std::wstring entry;
  if (!EntryName(dir, name, entry)) return OpenResult::kFailed;
  const OpenResult opened = OpenNormalFile(entry, file);
  if (opened == OpenResult::kFailed) error = static_cast<int>(GetLastError());
  return opened;
}

bool CaseVariantsIn(const HostDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error) {
  std::wstring entry;
  if (!EntryName(dir, name, entry)) return false;
  if (GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES) {
    names.emplace_back(name);
    return true;
  }
  const DWORD told = GetLastError();
  if (told == ERROR_FILE_NOT_FOUND || told == ERROR_PATH_NOT_FOUND) return true;
  error = static_cast<int>(told);
  return false;
}

// --- Lock files ---

// Opened for reading and for its deletion with no sharing at all: the
// open fails while any other program has the file open, whatever sharing
// it allowed, and while the handle is held nobody can open it. A file in
// use is opened shared instead, for judging only.
OpenResult OpenLockFile(const HostDirectory& dir, std::string_view name,
                        DriveFile& file) {
  std::wstring entry;
  if (!EntryName(dir, name, entry)) return OpenResult::kFailed;
  constexpr DWORD kEntry =
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  bool in_use = false;
  HANDLE opened =
      CreateFileW(entry.c_str(), GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                  0, nullptr, OPEN_EXISTING, kEntry, nullptr);
  if (opened == INVALID_HANDLE_VALUE &&
      GetLastError() == ERROR_SHARING_VIOLATION) {
    in_use = true;
    opened = CreateFileW(entry.c_str(), GENERIC_READ | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, kEntry, nullptr);
  }
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    file.error = static_cast<int>(error);
    return error == ERROR_FILE_NOT_FOUND ? OpenResult::kAbsent
                                         : OpenResult::kFailed;
  }
  file.host.reset(new HostFile(opened));
  file.host->in_use = in_use;
  DWORD attributes = 0;
  if (!Attributes(opened, attributes)) {
    file.host.reset();
    return OpenResult::kFailed;
  }
  file.name = std::string(name);
  file.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return OpenResult::kOpened;
}

Removal RemoveLockFile(const HostDirectory&, DriveFile& file, RemoveMode mode) {
  Removal removal;
  DWORD attributes = 0;
  if (!Attributes(file.host->handle, attributes)) {
    removal.reason = KeptReason::kFailed;
    removal.error = static_cast<int>(GetLastError());
    return removal;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.host->handle) != FILE_TYPE_DISK) {
    removal.reason = KeptReason::kNotAFile;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    removal.reason = KeptReason::kReadOnly;
  } else if (file.host->in_use) {
    removal.reason = KeptReason::kInUse;
  } else if (mode == RemoveMode::kCheck) {
    removal.outcome = RemoveOutcome::kRemoved;
  } else {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file.host->handle, FileDispositionInfo,
                                   &dispose, sizeof dispose) != 0) {
      removal.outcome = RemoveOutcome::kRemoved;
    } else {
      removal.reason = KeptReason::kFailed;
      removal.error = static_cast<int>(GetLastError());
    }
  }
  return removal;
}

}  // namespace kelvane::host
