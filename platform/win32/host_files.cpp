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
// After windows.h, whose types they use.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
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
using win32::FileId;
using win32::HeldDirectories;
using win32::IsDrivePath;
using win32::IsMissingPath;
using win32::kStatusDeletePending;
using win32::kStatusNameNotFound;
using win32::kStatusSharingViolation;
using win32::kStatusSuccess;
using win32::OpenIn;
using win32::SystemName;

constexpr ULONG kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock files that threads of this run have found and not yet let go,
// by identity: a file listed under several names (one tree under two
// drive letters) is dealt with under one of them at a time.
class FoundFiles {
 public:
  void Take(const FileId& id) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !taken_.contains(Key(id)); });
    taken_.insert(Key(id));
  }
  void Free(const FileId& id) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      taken_.erase(Key(id));
    }
    freed_.notify_all();
  }

 private:
  static std::pair<DWORD, ULONGLONG> Key(const FileId& id) {
    return {id.volume, id.index};
  }
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::pair<DWORD, ULONGLONG>> taken_;
};

FoundFiles& Found() {
  static FoundFiles found;
  return found;
}

// A file whose deletion was accepted goes at the close of its last handle.
// The short look at which file a name is, before it is taken, holds a
// handle too: no such look is made while a removal closes its file and
// checks what became of it, or the look would keep the file there.
std::mutex& LookOrClose() {
  static std::mutex guard;
  return guard;
}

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

// The system name of an entry of the held directory, as opened through
// its handle; false when the name cannot name one file there.
bool EntryName(std::string_view name, std::wstring& entry) {
  return HostCanName(name) && win32::ToWide(name, entry);
}

// A pending deletion (another thread's removal of the same file under
// another name, between its deletion and its close) is waited out, a
// little: the name is then free, or the file is there again.
LONG OpenEntry(const HostDirectory& dir, const std::wstring& entry,
               ACCESS_MASK access, ULONG share, HANDLE& opened) {
  LONG status = OpenIn(dir.handle(), entry, access, share, opened);
  for (int tries = 0; status == kStatusDeletePending && tries < 200; ++tries) {
    Sleep(5);
    status = OpenIn(dir.handle(), entry, access, share, opened);
  }
  return status;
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

// The runner's SID, read once: the user whose token the process runs
// with.
const std::wstring& RunnerSid() {
  static const std::wstring sid = [] {
    std::wstring text;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return text;
    }
    std::vector<unsigned char> buffer(256);
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        buffer.clear();
      }
    }
    wchar_t* string = nullptr;
    if (!buffer.empty() &&
        ConvertSidToStringSidW(
            reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &string)) {
      text = string;
      LocalFree(string);
    }
    CloseHandle(token);
    return text;
  }();
  return sid;
}

// The security of a file this program makes: the runner alone and the
// system may use it, whatever the directory would pass on to it (the
// access list is protected from what is inherited). Null, for the
// system's default, when the runner cannot be told.
class RunnerOnly {
 public:
  RunnerOnly() {
    if (RunnerSid().empty()) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + RunnerSid() + L")(A;;FA;;;SY)";
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~RunnerOnly() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  RunnerOnly(const RunnerOnly&) = delete;
  RunnerOnly& operator=(const RunnerOnly&) = delete;
  SECURITY_ATTRIBUTES* attributes() {
    return descriptor_ != nullptr ? &attributes_ : nullptr;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof attributes_, nullptr, FALSE};
};

// True when the SID is one that may change a directory of the runner's
// without being someone else: the runner, the system, the
// administrators, and the creator-owner stand-in (which applies to what
// is made inside only).
bool IsRunnerOrSystem(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const std::wstring name = text;
  LocalFree(text);
  return name == RunnerSid() || name == L"S-1-5-18" ||
         name == L"S-1-5-32-544" || name == L"S-1-3-0" || name == L"S-1-3-4";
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

void ReleaseDrives() {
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
  RunnerOnly security;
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

// Who may write to the directory is in its access list: anyone but the
// runner, the system and the administrators allowed to add or remove
// files there, or to change who may (a missing list lets everyone).
// False where the list cannot be read.
bool WorkingDirectoryIsShared() {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(L".", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  constexpr ACCESS_MASK kChanges = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                   FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool shared = dacl == nullptr;
  for (DWORD i = 0; !shared && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    shared = (allowed->Mask & kChanges) != 0 &&
             !IsRunnerOrSystem(static_cast<PSID>(&allowed->SidStart));
  }
  LocalFree(descriptor);
  return shared;
}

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
  if (!EntryName(name, entry)) return OpenResult::kFailed;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const LONG status = OpenEntry(dir, entry, GENERIC_READ, kShareAll, opened);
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
      OpenEntry(dir, entry, FILE_READ_ATTRIBUTES, kShareAll, opened);
  if (status == kStatusNameNotFound) return true;
  if (status != kStatusSuccess) {
    error = static_cast<int>(win32::ErrorOfStatus(status));
    return false;
  }
  CloseHandle(opened);
  names.emplace_back(name);
  return true;
}

void FreeFoundFile(const FileId& id) { Found().Free(id); }

// --- Lock files ---

// Opened through the held directory's handle, for reading and for its
// deletion with no sharing at all: the open fails while any other program
// has the file open, whatever sharing it allowed, and while the handle is
// held nobody can open it. A file in use is opened shared instead, for
// judging only. The file opened must be the directory's entry of that name
// as listed through the same handle, and the one this thread took from the
// others: any other is not dealt with.
OpenResult OpenLockFile(const HostDirectory& dir, std::string_view name,
                        DriveFile& file) {
  std::wstring entry;
  if (!EntryName(name, entry)) return OpenResult::kFailed;
  constexpr ACCESS_MASK kJudged = GENERIC_READ | FILE_READ_ATTRIBUTES;
  // Which file the name is now, to take it from the other threads.
  FileId id;
  LONG probed = kStatusDeletePending;
  for (int tries = 0; probed == kStatusDeletePending && tries < 200; ++tries) {
    if (tries > 0) Sleep(5);
    const std::lock_guard<std::mutex> look(LookOrClose());
    HANDLE probe = INVALID_HANDLE_VALUE;
    probed =
        OpenIn(dir.handle(), entry, FILE_READ_ATTRIBUTES, kShareAll, probe);
    if (probed != kStatusSuccess) continue;
    const bool known = win32::Identity(probe, id);
    CloseHandle(probe);
    if (!known) return OpenResult::kFailed;
  }
  if (probed == kStatusNameNotFound) return OpenResult::kAbsent;
  if (probed != kStatusSuccess) {
    file.error = static_cast<int>(win32::ErrorOfStatus(probed));
    return OpenResult::kFailed;
  }
  Found().Take(id);
  HANDLE opened = INVALID_HANDLE_VALUE;
  bool in_use = false;
  LONG status = OpenEntry(dir, entry, kJudged | DELETE, 0, opened);
  if (status == kStatusSharingViolation) {
    in_use = true;
    status = OpenEntry(dir, entry, kJudged, kShareAll, opened);
  }
  if (status != kStatusSuccess) {
    Found().Free(id);
    if (status != kStatusNameNotFound) {
      file.error = static_cast<int>(win32::ErrorOfStatus(status));
    }
    return status == kStatusNameNotFound ? OpenResult::kAbsent
                                         : OpenResult::kFailed;
  }
  file.host.reset(new HostFile(opened));
  file.host->in_use = in_use;
  file.host->found = true;
  file.host->id = id;
  FileId now;
  DWORD attributes = 0;
  DWORD listed = 0;
  if (!win32::Identity(opened, now) || !(now == id) ||
      !Attributes(opened, attributes) ||
      !win32::DirectoryHolds(dir.handle(), entry, id, listed)) {
    file.host.reset();
    return OpenResult::kFailed;
  }
  file.name = std::string(name);
  file.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return OpenResult::kOpened;
}

namespace {

// Whether the removal took, told once every handle of the file is closed:
// a file system may keep a file whose deletion it accepted (an immutable
// file, a read-only mount under Wine). Told by the held directory's
// listing, never by a path: no entry of the name, or another file under
// it, is removed; this very file still there is kept, with the reason the
// system gives for not changing it, where it gives one.
Removal CheckedAfterClose(const HostDirectory& dir, const std::wstring& entry,
                          const FileId& id) {
  Removal removal;
  FileId now;
  DWORD attributes = 0;
  LONG status = win32::ListedEntry(dir.handle(), entry, now, attributes);
  if (status == kStatusSuccess && now.index == 0 && !win32::UnderWine()) {
    // The listing tells no file index: on Windows the entry opened through
    // the directory's handle tells which file the name is.
    HANDLE again = INVALID_HANDLE_VALUE;
    status =
        OpenIn(dir.handle(), entry, FILE_READ_ATTRIBUTES, kShareAll, again);
    if (status == kStatusNameNotFound) status = win32::kStatusNoSuchFile;
    if (status == kStatusSuccess) {
      if (!win32::Identity(again, now)) now = id;
      CloseHandle(again);
    }
  }
  if (status == win32::kStatusNoSuchFile ||
      status == win32::kStatusNoMoreFiles ||
      (status == kStatusSuccess && !(now == id))) {
    removal.outcome = RemoveOutcome::kRemoved;
    return removal;
  }
  removal.reason = KeptReason::kFailed;
  if (status != kStatusSuccess) {
    removal.error = static_cast<int>(win32::ErrorOfStatus(status));
    return removal;
  }
  HANDLE writable = INVALID_HANDLE_VALUE;
  const LONG why =
      OpenIn(dir.handle(), entry, FILE_WRITE_DATA, kShareAll, writable);
  if (why == kStatusSuccess) {
    CloseHandle(writable);
  } else {
    removal.error = static_cast<int>(win32::ErrorOfStatus(why));
  }
  return removal;
}

}  // namespace

Removal RemoveLockFile(const HostDirectory& dir, DriveFile& file,
                       RemoveMode mode) {
  Removal removal;
  DWORD attributes = 0;
  if (!Attributes(file.host->handle, attributes)) {
    removal.reason = KeptReason::kFailed;
    removal.error = static_cast<int>(GetLastError());
    return removal;
  }
  std::wstring entry;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.host->handle) != FILE_TYPE_DISK) {
    removal.reason = KeptReason::kNotAFile;
  } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    removal.reason = KeptReason::kReadOnly;
  } else if (file.host->in_use) {
    removal.reason = KeptReason::kInUse;
  } else if (mode == RemoveMode::kCheck) {
    removal.outcome = RemoveOutcome::kRemoved;
  } else if (!EntryName(file.name, entry)) {
    removal.reason = KeptReason::kFailed;
  } else {
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file.host->handle, FileDispositionInfo,
                                   &dispose, sizeof dispose) != 0) {
      const std::lock_guard<std::mutex> close(LookOrClose());
      CloseHandle(file.host->handle);
      file.host->handle = INVALID_HANDLE_VALUE;
      removal = CheckedAfterClose(dir, entry, file.host->id);
    } else {
      removal.reason = KeptReason::kFailed;
      removal.error = static_cast<int>(GetLastError());
    }
  }
  return removal;
}

}  // namespace kelvane::host
