#include "platform/host_files.h"

// Files as Wine shows them to DOS programs, with what Linux lacks added:
// - a file with no write permission bit is read-only: neither removed nor
//   replaced, even by root;
// - only normal files are opened, so a directory, a device or a pipe
//   carrying a lock file's name is never read or written; only normal files
//   and links are removed;
// - no link is followed below a drive's root.
// Sections: drives; making, reading and writing files; removing files by
// name; held directories. Removing lock files is lock_removal.cpp's, the
// private folders they wait in private_folders.cpp's, and who has a file
// open in_use.cpp's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/dos_names.h"
#include "platform/host_names.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/host_types.h"
#include "platform/posix/in_use.h"
#include "platform/posix/private_folders.h"
#include "platform/posix/removal_journal.h"

namespace kelvane {

void HostFileRelease::operator()(HostFile* file) const { delete file; }
void HostDirectoryRelease::operator()(HostDirectory* dir) const { delete dir; }

// Linux tells names apart by case, so "A.LCK" and "a.lck" can stand side by side in one directory.
bool HostFoldsCase() { return false; }

bool HostCanName(std::string_view component) {
  return IsLineComponent(component);
}

}  // namespace kelvane

namespace kelvane::host {
namespace {

// Inode numbers are unique only within one device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory that holds a path's last component, closed with it.
struct Parent {
  posix::ParentDirectory dir;
  // Must stay declared after dir: members are initialised in this order, and the initialiser of
  // resolved fills dir.
  posix::Resolved resolved = posix::Resolved::kFailed;
  explicit Parent(std::string_view path)
      : resolved(posix::OpenParentDirectory(path, dir)) {}
  ~Parent() {
    if (dir.fd >= 0) close(dir.fd);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  // Resolving the parent does not check the last component, so a path such as "K:\" resolves but
  // is not ok.
  bool ok() const {
    return resolved == posix::Resolved::kOk && IsLineComponent(dir.name);
  }
};

}  // namespace

// --- Drives ---

bool HostDefinesDrives() { return true; }

void DefineDrive(char letter, std::string_view directory) {
  posix::DefineDrive(letter, directory);
}

DriveHold HoldDrive(char letter, std::string& hint) {
  switch (posix::HoldDriveRoot(letter, hint)) {
    case posix::RootHold::kHeld:
      return DriveHold::kHeld;
    case posix::RootHold::kMissing:
      return DriveHold::kMissing;
    case posix::RootHold::kRefused:
      break;
  }
  return DriveHold::kRefused;
}

// Every piece of state the host keeps for a run, let go of in one place.
void EndRun() {
  EndRemovals();
  posix::ReleaseDriveRoots();
  posix::ReleaseDirectoryIndexes();
  posix::ReleaseOpenFiles();
  ReleaseProcesses();
}

void StartRemovals() { posix::ReleaseDirectoryIndexes(); }

void EndRemovals() {
  ReleaseFolders();
  posix::EndJournal();
}

std::vector<std::string> RestoreUnfinishedRuns(bool look_only) {
  return posix::RestoreFromJournals(look_only);
}

// --- Making, reading and writing files ---

CreateResult CreateFileForWriting(std::string_view path, HostFileHandle& file) {
  Parent parent(path);
  if (parent.resolved == posix::Resolved::kNotFound) {
    return CreateResult::kPathNotFound;
  }
  if (parent.resolved != posix::Resolved::kOk) return CreateResult::kFailed;
  if (!IsLineComponent(parent.dir.name)) return CreateResult::kPathNotFound;
  const int fd =
      posix::CreateFileForWriting(parent.dir.fd, parent.dir.name.c_str());
  if (fd < 0) return CreateResult::kFailed;
  file.reset(new HostFile(fd));
  return CreateResult::kCreated;
}

bool OpenFileForReading(std::string_view path, HostFileHandle& file,
                        int& error) {
  HostDirectoryHandle dir;
  std::string name;
  return OpenParentDirectory(path, dir, name, error) &&
         OpenFileIn(*dir, name, file, error) == OpenResult::kOpened;
}

bool FileLength(HostFile& file, std::uint64_t& length) {
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool FileIdentity(HostFile& file, std::uint64_t& device, std::uint64_t& inode) {
  if (file.unread) return false;
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// Leaves the descriptor's position alone. The count may be short, is 0 at the end of the file and
// negative on failure; only interruptions are retried.
std::int64_t ReadBlockAt(HostFile& file, std::uint64_t offset, void* data,
                         std::size_t size) {
  for (;;) {
    const ssize_t count =
        pread(file.fd, data, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

// Lets a reader skip holes: if the first 1048576 bytes are a hole, offset 0 gives 1048576. ENXIO
// means no data follows, answered with the largest value; after any other error the offset itself
// comes back, so nothing is skipped. The descriptor's position may move.
std::uint64_t NextStoredByte(HostFile& file, std::uint64_t offset) {
  const off_t data = lseek(file.fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<std::uint64_t>(data);
  return errno == ENXIO ? std::numeric_limits<std::uint64_t>::max() : offset;
}

bool WriteLine(HostFile& file, std::string_view record, std::uint64_t& length) {
  off_t whole = static_cast<off_t>(length);
  const bool written = posix::WriteWholeLines(file.fd, record, whole);
  // On failure whole is unchanged, so length still counts only complete lines.
  length = static_cast<std::uint64_t>(whole);
  return written;
}

// kelvane-cmd writes every name as the bytes it is.
bool ReadListPart(HostFile& file, std::uint64_t begin, std::uint64_t end,
                  std::string& text) {
  return ReadBytes(file, begin, end, text);
}

// A link found as a lock file is held as the link: its own times.
bool FileChangedAt(HostFile& file, std::int64_t& unix_seconds) {
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return false;
  unix_seconds = std::max<std::int64_t>(st.st_mtime, st.st_ctime);
  return true;
}

// --- Removing files by name ---

bool RemoveFile(std::string_view path) {
  Parent parent(path);
  return parent.ok() &&
         posix::RemoveFile(parent.dir.fd, parent.dir.name.c_str());
}

// Removes the name only while it still denotes the file in hand, so a file that has since taken
// its place stays. The handle is held until the return, which keeps the inode number from passing
// to a new file during the comparison. Unlike RemoveFile, this does not look at the write bits.
bool RemoveMadeFile(std::string_view path, HostFileHandle file) {
  Parent parent(path);
  struct stat made {};
  struct stat named {};
  return parent.ok() && fstat(file->fd, &made) == 0 &&
         fstatat(parent.dir.fd, parent.dir.name.c_str(), &named,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(made, named) &&
         unlinkat(parent.dir.fd, parent.dir.name.c_str(), 0) == 0;
}

// False also when the file was renamed, replaced or removed, or when either side cannot be
// examined.
bool IsStillNamed(std::string_view path, const HostFile& file) {
  Parent parent(path);
  struct stat made {};
  struct stat named {};
  return parent.ok() && fstat(file.fd, &made) == 0 &&
         fstatat(parent.dir.fd, parent.dir.name.c_str(), &named,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(made, named);
}

bool OthersMayWriteWorkingDirectory() {
  struct stat st {};
  if (stat(".", &st) != 0) return false;
  return st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// --- Held directories ---

bool OpenParentDirectory(std::string_view path, HostDirectoryHandle& dir,
                         std::string& name, int& error) {
  posix::ParentDirectory parent;
  switch (posix::OpenParentDirectory(path, parent)) {
    case posix::Resolved::kOk:
      break;
    case posix::Resolved::kNotFound:
      error = ENOENT;
      return false;
    case posix::Resolved::kBlocked:
      error = ELOOP;  // a link on the way, never followed
      return false;
    case posix::Resolved::kFailed:
      error = errno;  // as the call that failed left it
      return false;
  }
  dir.reset(new HostDirectory(parent.fd));
  dir->shown = std::string(path.substr(0, path.rfind('\\') + 1));
  struct stat st {};
  dir->known = fstat(dir->fd, &st) == 0;
  dir->device = st.st_dev;
  dir->inode = st.st_ino;
  const bool on_drive = path.size() >= 2 && path[1] == ':';
  dir->remote = on_drive && posix::IsOnRemoteFileSystem(path[0]);
  // A file system mounted below the drive's root may hide openers as the
  // root's may: the removal there is as on such a root.
  if (on_drive && dir->known) {
    dir->mount_type =
        posix::MountedRemoteFileSystem(path[0], dir->fd, dir->device);
    dir->remote = dir->remote || dir->mount_type != nullptr;
  }
  if (!IsLineComponent(parent.name)) {
    dir.reset();
    error = EINVAL;
    return false;
  }
  name = parent.name;
  return true;
}

namespace {

// The directory's path text without its last levels components: the
// directory that many levels above it.
std::string LevelsUp(std::string_view shown, int levels) {
  std::string path(shown.substr(0, shown.size() - 1));  // no last backslash
  for (; levels > 0; --levels) {
    const std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos || slash <= 2) break;
    path.erase(slash);
  }
  return path;
}

// How many levels above the directory its file system's mount is: the
// parents that are on the same device.
int LevelsToMount(int fd, dev_t device) {
  int levels = 0;
  int at = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  while (at >= 0) {
    const int up = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat here {};
    struct stat above {};
    const bool climbed = up >= 0 && fstat(at, &here) == 0 &&
                         fstat(up, &above) == 0 && above.st_dev == device &&
                         !SameFile(here, above);
    close(at);
    at = up;
    if (!climbed) break;
    ++levels;
  }
  if (at >= 0) close(at);
  return levels;
}

}  // namespace

std::string TakeMountNote(const HostDirectory& dir) {
  if (dir.mount_type == nullptr || !posix::TakeMountNote(dir.device)) {
    return {};
  }
  return posix::RemoteFileSystemNote(
      LevelsUp(dir.shown, LevelsToMount(dir.fd, dir.device)), dir.mount_type);
}

bool DirectoryIdentity(const HostDirectory& dir, std::uint64_t& device,
                       std::uint64_t& file) {
  if (!dir.known) return false;
  device = static_cast<std::uint64_t>(dir.device);
  file = static_cast<std::uint64_t>(dir.inode);
  return true;
}

OpenResult OpenFileIn(const HostDirectory& dir, std::string_view name,
                      HostFileHandle& file, int& error) {
  std::string stored;
  switch (posix::LookUpEntry(dir.fd, name, stored)) {
    case posix::Lookup::kFound:
      break;
    case posix::Lookup::kAbsent:
      return OpenResult::kAbsent;
    case posix::Lookup::kFailed:
      error = errno;  // as the lookup left it
      return OpenResult::kFailed;
  }
  // An open would break another's lease (a Samba oplock): such a file
  // cannot be read.
  struct stat entry {};
  if (fstatat(dir.fd, stored.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(entry.st_mode) && posix::LeasingProcess(entry) > 0) {
    return OpenResult::kFailed;
  }
  const int fd = openat(dir.fd, stored.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return errno == ENOENT ? OpenResult::kAbsent : OpenResult::kFailed;
  }
  posix::KeepAccessTime(fd);
  file.reset(new HostFile(fd));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    file.reset();
    return OpenResult::kFailed;
  }
  return OpenResult::kOpened;
}

bool CaseVariantsIn(const HostDirectory& dir, std::string_view name,
                    std::vector<std::string>& names, int& error) {
  if (posix::CaseVariants(dir.fd, name, names)) return true;
  error = errno;  // as the reading left it
  return false;
}

}  // namespace kelvane::host
