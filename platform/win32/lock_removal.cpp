// Removing a lock file: the entry found once through its held directory's
// handle is the one judged and removed, through the handle it was found
// by, which no other program shares, so one that anyone holds open is
// never removed. Sections: the files found by this run's threads; finding
// and opening the entry (OpenLockFile); the removal and the check after
// it (RemoveLockFile).

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/found_files.h"
#include "platform/host_files.h"
#include "platform/win32/held_path.h"
#include "platform/win32/host_types.h"

namespace kelvane::host {
namespace {

using win32::Attributes;
using win32::EntryName;
using win32::FileId;
using win32::kShareAll;
using win32::kStatusDeletePending;
using win32::kStatusNameNotFound;
using win32::kStatusSharingViolation;
using win32::kStatusSuccess;
using win32::OpenEntry;
using win32::OpenIn;

// --- The files found by this run's threads ---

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

}  // namespace

void FreeFoundFile(const FileId& id) { Found().Free(id.volume, id.index); }

// --- Finding and opening the entry ---

// Opened through the held directory's handle, for reading and for its
// deletion with no sharing at all: the open fails while any other program
// has the file open, whatever sharing it allowed, and while the handle is
// held nobody can open it. A file in use is opened shared instead, for
// judging only. A directory, which is never removed, is opened shared too:
// held with no sharing, it would stop everyone who opens it meanwhile,
// among them this run's thread that holds the way to a lock file inside
// it. The entry opened must be the directory's entry of that name as
// listed through the same handle, and the one this thread took from the
// others: any other is not dealt with.
OpenResult OpenLockFile(const HostDirectory& dir, std::string_view name,
                        DriveFile& file) {
  std::wstring entry;
  if (!EntryName(name, entry)) return OpenResult::kFailed;
  constexpr ACCESS_MASK kJudged = GENERIC_READ | FILE_READ_ATTRIBUTES;
  // Which file the name is now, to take it from the other threads.
  FileId id;
  DWORD kind = 0;
  LONG probed = kStatusDeletePending;
  for (int tries = 0; probed == kStatusDeletePending && tries < 200; ++tries) {
    if (tries > 0) Sleep(5);
    const std::lock_guard<std::mutex> look(LookOrClose());
    HANDLE probe = INVALID_HANDLE_VALUE;
    probed =
        OpenIn(dir.handle(), entry, FILE_READ_ATTRIBUTES, kShareAll, probe);
    if (probed != kStatusSuccess) continue;
    const bool known = win32::Identity(probe, id) && Attributes(probe, kind);
    CloseHandle(probe);
    if (!known) return OpenResult::kFailed;
  }
  if (probed == kStatusNameNotFound) return OpenResult::kAbsent;
  if (probed != kStatusSuccess) {
    file.error = static_cast<int>(win32::ErrorOfStatus(probed));
    return OpenResult::kFailed;
  }
  Found().Take(id.volume, id.index);
  HANDLE opened = INVALID_HANDLE_VALUE;
  bool in_use = false;
  LONG status = kStatusSharingViolation;
  if ((kind & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    status = OpenEntry(dir.handle(), entry, kJudged | DELETE, 0, opened);
    in_use = status == kStatusSharingViolation;
  }
  if (status == kStatusSharingViolation) {
    status = OpenEntry(dir.handle(), entry, kJudged, kShareAll, opened);
  }
  if (status != kStatusSuccess) {
    Found().Free(id.volume, id.index);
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

// --- The removal and the check after it ---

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
