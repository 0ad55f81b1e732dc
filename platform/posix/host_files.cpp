#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"

// Files as Wine shows them to DOS programs, with what Linux lacks added:
// - a file with no write permission bit is read-only: neither removed nor
//   replaced, even by root;
// - only normal files are opened, so a directory, a device or a pipe
//   carrying a lock file's name is never read or written; only normal files
//   and links are removed;
// - a lock file that another process has open is never removed, as Windows'
//   sharing rules refuse it there;
// - no link is followed below a drive's own entry.
namespace kelvane::host {
namespace {

using posix::IsReadOnly;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory that holds a path's last component, closed with it.
struct Parent {
  posix::ParentDirectory dir;
  posix::Resolved resolved = posix::Resolved::kFailed;
  explicit Parent(std::string_view path)
      : resolved(posix::OpenParentDirectory(path, dir)) {}
  ~Parent() {
    if (dir.fd >= 0) close(dir.fd);
  }
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  bool ok() const {
    return resolved == posix::Resolved::kOk &&
           IsLineComponent(dir.name);
  }
};

enum class Openers { kNone, kSome, kUnknown };

// Whether a process other than this one has the file open, from the
// descriptors the system shows under /proc. Other users' processes show
// only to root, and opens from other machines through a network file
// system not at all; what cannot be read is unknown, never "none".
Openers OpenersInProc(const struct stat& file) {
  if (InjectFault(FaultPoint::kOpeners)) return Openers::kUnknown;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return Openers::kUnknown;
  const std::string self = std::to_string(getpid());
  Openers seen = Openers::kNone;
  while (const dirent* process = readdir(proc)) {
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        pid == self) {
      continue;
    }
    // Each thread may have a descriptor table of its own, and a process
    // whose first thread ended shows its descriptors only under its others.
    const std::string tasks_dir = "/proc/" + pid + "/task";
    DIR* tasks = opendir(tasks_dir.c_str());
    if (tasks == nullptr) {
      if (errno != ENOENT) seen = Openers::kUnknown;  // ENOENT: it ended
      continue;
    }
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      const std::string fd_dir = tasks_dir + "/" + task->d_name + "/fd";
      DIR* fds = opendir(fd_dir.c_str());
      if (fds == nullptr) {
        if (errno != ENOENT) seen = Openers::kUnknown;
        continue;
      }
      while (const dirent* fd = readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        struct stat target {};
        if (fstatat(dirfd(fds), fd->d_name, &target, 0) == 0 &&
            SameFile(target, file)) {
          seen = Openers::kSome;
          break;
        }
      }
      closedir(fds);
      if (seen == Openers::kSome) break;
    }
    closedir(tasks);
    if (seen == Openers::kSome) break;
  }
  closedir(proc);
  return seen;
}

// True when no other process has the file open or holds a lock on it at
// this moment. The lease is the kernel's own answer and holds off new opens
// until the descriptor is closed; where it is refused, /proc decides.
bool NobodyElseHasIt(int fd, const struct stat& st, bool& leased) {
  // A lease break is signalled to the holder; the program lets go at once
  // anyway, so the signal must not end it.
  static const bool ignoring = std::signal(SIGIO, SIG_IGN) != SIG_ERR;
  (void)ignoring;
  leased = false;
  if (!InjectFault(FaultPoint::kLease)) {
    leased = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (!leased && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return false;  // open elsewhere
    }
  }
  if (!leased && OpenersInProc(st) != Openers::kNone) return false;
  // Locks taken through a network file system by other machines show here
  // even where neither the lease nor /proc can see them.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK) {
    return false;
  }
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// True while the write lease on fd is whole: an open from elsewhere that
// came in since waits on it, and shows as a lease being broken.
bool StillLeased(int fd) {
  return !InjectFault(FaultPoint::kLateOpen) &&
         fcntl(fd, F_GETLEASE) == F_WRLCK;
}

// Removes the leased file's name so that an open that comes in meanwhile
// never loses it: the file first gets a second name, then loses its own,
// and if the lease was broken by then it gets its own name back.
RemoveOutcome UnlinkUnlessOpened(int dir, const std::string& name, int fd) {
  static unsigned attempt = 0;
  const std::string aside = ".kelvane-removing-" + std::to_string(getpid()) +
                            "-" + std::to_string(++attempt);
  if (linkat(dir, name.c_str(), dir, aside.c_str(), 0) != 0) {
    // No second name here: the lease still tells of an open waiting now.
    return StillLeased(fd) && unlinkat(dir, name.c_str(), 0) == 0
               ? RemoveOutcome::kRemoved
               : RemoveOutcome::kKept;
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) {
    unlinkat(dir, aside.c_str(), 0);
    return RemoveOutcome::kKept;
  }
  if (StillLeased(fd)) {
    unlinkat(dir, aside.c_str(), 0);
    return RemoveOutcome::kRemoved;
  }
  // Someone opened it in the meantime: the file goes back as it was. Should
  // its name have been taken since, the second name stays, not the loss.
  renameat2(dir, aside.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
  return RemoveOutcome::kKept;
}

}  // namespace

}  // namespace kelvane::host

namespace kelvane {

bool HostCanName(std::string_view component) {
  return IsLineComponent(component);
}

}  // namespace kelvane

namespace kelvane::host {

CreateResult CreateNew(std::string_view path, std::intptr_t& handle) {
  Parent parent(path);
  if (parent.resolved == posix::Resolved::kNotFound) {
    return CreateResult::kPathNotFound;
  }
  if (parent.resolved != posix::Resolved::kOk) return CreateResult::kFailed;
  if (!IsLineComponent(parent.dir.name)) {
    return CreateResult::kPathNotFound;
  }
  const int fd = posix::OpenListFile(parent.dir.fd, parent.dir.name.c_str(),
                                     posix::ListFileOpen::kMakeNew);
  if (fd < 0) return CreateResult::kFailed;
  handle = fd;
  return CreateResult::kCreated;
}

bool OpenForReading(std::string_view path, std::intptr_t& handle) {
  std::intptr_t dir = DriveFile::kNotOpen;
  std::string name;
  if (!OpenHolding(path, dir, name)) return false;
  const bool opened = OpenIn(dir, name, handle) == OpenResult::kOpened;
  CloseDirectory(dir);
  return opened;
}

bool Length(std::intptr_t handle, std::uint64_t& length) {
  struct stat st {};
  if (fstat(static_cast<int>(handle), &st) != 0) return false;
  length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::int64_t ReadAt(std::intptr_t handle, std::uint64_t offset, void* data,
                    std::size_t size) {
  for (;;) {
    const ssize_t count =
        pread(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (count >= 0 || errno != EINTR) return count;
  }
}

std::uint64_t NextData(std::intptr_t handle, std::uint64_t offset) {
  const off_t data =
      lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) return static_cast<std::uint64_t>(data);
  return errno == ENXIO ? std::numeric_limits<std::uint64_t>::max() : offset;
}

bool WriteWholeLines(std::intptr_t handle, const void* data, std::size_t size,
                     std::uint64_t& length) {
  off_t whole = static_cast<off_t>(length);
  const bool written = posix::WriteWholeLines(
      static_cast<int>(handle),
      std::string_view(static_cast<const char*>(data), size), whole);
  length = static_cast<std::uint64_t>(whole);
  return written;
}

void Close(std::intptr_t handle) { close(static_cast<int>(handle)); }

// kelvane-cmd writes every name as the bytes it is.
ListText DecodeInterpreterList(std::intptr_t, std::string&) {
  return ListText::kAsWritten;
}

bool RemoveExact(std::string_view path) {
  Parent parent(path);
  return parent.ok() &&
         posix::RemoveFileEntry(parent.dir.fd, parent.dir.name.c_str());
}

bool RemoveAndClose(std::string_view path, std::intptr_t handle) {
  Parent parent(path);
  struct stat opened {};
  struct stat named {};
  const bool removed = parent.ok() &&
                       fstat(static_cast<int>(handle), &opened) == 0 &&
                       fstatat(parent.dir.fd, parent.dir.name.c_str(), &named,
                               AT_SYMLINK_NOFOLLOW) == 0 &&
                       SameFile(opened, named) &&
                       unlinkat(parent.dir.fd, parent.dir.name.c_str(), 0) == 0;
  close(static_cast<int>(handle));
  return removed;
}

bool OpenHolding(std::string_view path, std::intptr_t& dir, std::string& name) {
  posix::ParentDirectory parent;
  if (posix::OpenParentDirectory(path, parent) != posix::Resolved::kOk) {
    return false;
  }
  if (!IsLineComponent(parent.name)) {
    close(parent.fd);
    return false;
  }
  dir = parent.fd;
  name = parent.name;
  return true;
}

bool DirectoryIdentity(std::intptr_t dir, std::uint64_t& device,
                       std::uint64_t& file) {
  struct stat st {};
  if (fstat(static_cast<int>(dir), &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

OpenResult OpenIn(std::intptr_t dir, std::string_view name,
                  std::intptr_t& handle) {
  const int dir_fd = static_cast<int>(dir);
  std::string stored;
  switch (posix::LookUpEntry(dir_fd, name, stored)) {
    case posix::Lookup::kFound:
      break;
    case posix::Lookup::kAbsent:
      return OpenResult::kAbsent;
    case posix::Lookup::kFailed:
      return OpenResult::kFailed;
  }
  const int fd = openat(dir_fd, stored.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? OpenResult::kAbsent : OpenResult::kFailed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OpenResult::kFailed;
  }
  handle = fd;
  return OpenResult::kOpened;
}

// Through the held directory: the entry is looked at, opened, checked for
// other openers and removed through it, so the check and the removal act on
// the same file.
RemoveOutcome RemoveIn(std::intptr_t dir_handle, std::string_view name) {
  const int dir = static_cast<int>(dir_handle);
  std::string stored;
  switch (posix::LookUpEntry(dir, name, stored)) {
    case posix::Lookup::kFound:
      break;
    case posix::Lookup::kAbsent:
      return RemoveOutcome::kAbsent;
    case posix::Lookup::kFailed:
      return RemoveOutcome::kKept;
  }
  const auto gone_or_kept = [] {
    return errno == ENOENT ? RemoveOutcome::kAbsent : RemoveOutcome::kKept;
  };
  struct stat st {};
  if (fstatat(dir, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return gone_or_kept();
  }
  if (S_ISLNK(st.st_mode)) {
    // A link is removed as a link; nobody holds a link open.
    return unlinkat(dir, stored.c_str(), 0) == 0 ? RemoveOutcome::kRemoved
                                                 : gone_or_kept();
  }
  if (!S_ISREG(st.st_mode) || IsReadOnly(st)) return RemoveOutcome::kKept;
  const int fd = openat(dir, stored.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return gone_or_kept();
  RemoveOutcome outcome = RemoveOutcome::kKept;
  struct stat opened {};
  bool leased = false;
  if (fstat(fd, &opened) == 0 && SameFile(opened, st) &&
      NobodyElseHasIt(fd, opened, leased)) {
    // The name must still be the file that was checked.
    struct stat now {};
    if (fstatat(dir, stored.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      outcome = gone_or_kept();
    } else if (SameFile(now, opened)) {
      outcome = leased ? UnlinkUnlessOpened(dir, stored, fd)
                       : (unlinkat(dir, stored.c_str(), 0) == 0
                              ? RemoveOutcome::kRemoved
                              : RemoveOutcome::kKept);
    }
  }
  close(fd);  // lets go of the lease and the lock
  return outcome;
}

void CloseDirectory(std::intptr_t dir) { close(static_cast<int>(dir)); }

}  // namespace kelvane::host
