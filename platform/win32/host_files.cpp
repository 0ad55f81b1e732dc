#include "platform/host_files.h"

// Files through the system's wide functions, with the file system's own
// read-only, hidden and system attributes. Path text is UTF-8 (lone
// surrogates kept, see wide_text.h); drive paths go to the system in the
// "\\?\" form (held_path.h); bare names resolve against the current
// directory.
// No reparse point (a directory link, a junction, a mount point) below a
// drive's root is passed through.
// Sections: drives; making, reading and writing files; removing files by
// name; held directories. Removing a lock file is lock_removal.cpp's, who
// may use a file access_lists.cpp's, decoding the found-files list
// list_decoding.cpp's.

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/host_names.h"
#include "platform/win32/access_lists.h"
#include "platform/win32/drive_hint.h"
#include "platform/win32/held_path.h"
#include "platform/win32/host_types.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/write_all.h"

namespace kelvane {

void HostFileRelease::operator()(HostFile* file) const { delete file; }
void HostDirectoryRelease::operator()(HostDirectory* dir) const { delete dir; }

bool HostFoldsCase() { return true; }

// A name the program cannot give back to the system exactly is no name
// of a file: the system's stand-in for a character its text cannot hold
// (U+FFFD: Wine shows every Linux name that is no UTF-8 so, several of
// them as one), or text that does not come back from the system's form as
// it went.
bool HostCanName(std::string_view component) {
  std::wstring wide;
  return IsWindowsName(component) &&
         component.find("\xEF\xBF\xBD") == std::string_view::npos &&
         win32::ToWide(component, wide) && win32::FromWide(wide) == component;
}

}  // namespace kelvane

namespace kelvane::host {
namespace {

using win32::Attributes;
using win32::EntryName;
using win32::HeldDirectories;
using win32::IsDrivePath;
using win32::IsMissingPath;
using win32::kShareAll;
using win32::kStatusNameNotFound;
using win32::kStatusSuccess;
using win32::OpenEntry;
using win32::SystemName;

// Takes an opened file as a normal file on a disk, or closes it.
OpenResult TakeNormalFile(HANDLE opened, HostFileHandle& file) {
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

// Opens a normal file on a disk read-only, never through a reparse point,
// sharing everything: it must not stop anyone else.
OpenResult OpenNormalFile(const std::wstring& name, HostFileHandle& file) {
  const HANDLE opened = CreateFileW(
      name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? OpenResult::kAbsent
                                                  : OpenResult::kFailed;
  }
  return TakeNormalFile(opened, file);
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

// Under Wine, what a Linux process has open or locked is not seen: said
// once per run, at the first drive held.
bool wine_noted = false;

constexpr const char* kWineNote =
    "under Wine, kelvane.exe sees only Windows programs' use of a file: a "
    "lock file that a Linux process or a Samba client has open or locked "
    "is not seen, and may be deleted; on Linux, run the Linux build of "
    "kelvane instead";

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
  if (!wine_noted && win32::UnderWine()) {
    hint = kWineNote;
    wine_noted = true;
  }
  return DriveHold::kHeld;
}

void EndRun() {
  ReleaseProcesses();
  wine_noted = false;
  for (HANDLE& held : HeldRoots()) {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
  }
}

// A removal here leaves nothing behind to take away.
void StartRemovals() {}

void EndRemovals() {}

// Windows removes a lock file where it is: no run leaves one elsewhere.
std::vector<std::string> RestoreUnfinishedRuns(bool) { return {}; }

// --- Making, reading and writing files ---

CreateResult CreateFileForWriting(std::string_view path, HostFileHandle& file) {
  std::wstring name;
  if (!SystemName(path, name)) return CreateResult::kFailed;
  if (win32::NamesMissingDrive(path)) return CreateResult::kPathNotFound;
  // Whatever stands at the name goes first (a link as a link); a read-only
  // file or a directory stays, and then the new file cannot be made.
  DeleteFileW(name.c_str());
  win32::RunnerOnly security;
  const HANDLE made = CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, security.attributes(), CREATE_NEW,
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

bool FileChangedAt(HostFile& file, std::int64_t& unix_seconds) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(file.handle, FileBasicInfo, &info,
                                    sizeof(info))) {
    return false;
  }
  // Both in 100-nanosecond steps since 1601.
  constexpr std::int64_t kStepsPerSecond = 10000000;
  constexpr std::int64_t kSecondsTo1970 = 11644473600;
  const std::int64_t steps =
      std::max(info.LastWriteTime.QuadPart, info.ChangeTime.QuadPart);
  if (steps <= 0) return false;
  unix_seconds = steps / kStepsPerSecond - kSecondsTo1970;
  return true;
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

// Who may write there is in the directory's access list.
bool OthersMayWriteWorkingDirectory() { return win32::OthersMayChange(L"."); }

// --- Held directories ---

bool OpenParentDirectory(std::string_view path, HostDirectoryHandle& dir,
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
  if (!EntryName(name, entry)) return OpenResult::kFailed;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const LONG status =
      OpenEntry(dir.handle(), entry, GENERIC_READ, kShareAll, opened);
  if (status == kStatusNameNotFound) return OpenResult::kAbsent;
  if (status != kStatusSuccess) {
    error = static_cast<int>(win32::ErrorOfStatus(status));
    return OpenResult::kFailed;
  }
  return TakeNormalFile(opened, file);
}

bool CaseVariantsIn(const HostDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error) {
  std::wstring entry;
  if (!EntryName(name, entry)) return false;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const LONG status =
      OpenEntry(dir.handle(), entry, FILE_READ_ATTRIBUTES, kShareAll, opened);
  if (status == kStatusNameNotFound) return true;
  if (status != kStatusSuccess) {
    error = static_cast<int>(win32::ErrorOfStatus(status));
    return false;
  }
  CloseHandle(opened);
  names.emplace_back(name);
  return true;
}

}  // namespace kelvane::host
