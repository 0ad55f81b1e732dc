// Removing a lock file: the entry found once in its held directory is the
// one judged, checked and removed. Sections: the files found, which other
// threads wait for; finding the entry; the steps of the removal; the two
// operations, OpenLockFile and RemoveLockFile.
//
// Between the checks and the unlink the entry is never looked up again by
// name in a looser way: it is moved, by its stored name, into a folder of
// the runner's alone (a private folder, one per mount: private_folders.h),
// and only if what arrived there is the very file that was judged is it
// removed; otherwise it goes back. An open that comes in meanwhile (the
// lease breaks) also sends it back. So the judged file ends either gone or
// whole under its own name: when its name was taken meanwhile, the two are
// exchanged, and the other file keeps a second name, which the report
// tells. Each folder and each move into one is in the run's journal
// (removal_journal.h) before it happens, so that what a killed run leaves
// there the next run puts back.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/dos_names.h"
#include "platform/found_files.h"
#include "platform/host_files.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/host_types.h"
#include "platform/posix/in_use.h"
#include "platform/posix/private_folders.h"
#include "platform/posix/removal_journal.h"

namespace kelvane::host {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- The files found, which other threads wait for ---

FoundFiles& Found() {
  static FoundFiles found;
  return found;
}

}  // namespace

void FreeFoundFile(dev_t device, ino_t inode) { Found().Free(device, inode); }

namespace {

// --- Finding the entry ---

// The entry as an O_PATH descriptor: no open of the file itself, so a pipe
// or a device named like a lock file is never acted on by opening it.
int OpenEntry(int dir, const std::string& stored) {
  return openat(dir, stored.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The entry's kind and identity as its lookup just told them: on a file
// server that is no further round trip. The identity of an open file does
// not change, whatever the server says of its name meanwhile.
bool StatEntry(int entry, struct stat& st) {
  struct statx told {};
  if (statx(entry, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
            STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK, &told) != 0) {
    return fstat(entry, &st) == 0;
  }
  st = {};
  st.st_mode = told.stx_mode;
  st.st_ino = told.stx_ino;
  st.st_nlink = told.stx_nlink;
  st.st_dev = makedev(told.stx_dev_major, told.stx_dev_minor);
  return true;
}

// The entry that name denotes in the directory, as an O_PATH descriptor:
// exactly that name when it is there, else its first case variant; -1 with
// errno ENOENT when the directory was read and holds neither, else with
// errno saying why.
int FindEntry(int dir, std::string_view name, std::string& stored) {
  stored = std::string(name);
  const int exact = OpenEntry(dir, stored);
  if (exact >= 0 || errno != ENOENT) return exact;
  switch (posix::LookUpEntry(dir, name, stored)) {
    case posix::Lookup::kFound:
      return OpenEntry(dir, stored);
    case posix::Lookup::kAbsent:
      errno = ENOENT;
      return -1;
    case posix::Lookup::kFailed:
      break;
  }
  if (errno == 0 || errno == ENOENT) errno = EIO;
  return -1;
}

// A normal file open for reading through its O_PATH descriptor: the same
// file, not a name looked up again. Without /proc, the name is opened and
// must still be that file.
int ReopenForReading(int dir, const std::string& stored, int entry,
                     const struct stat& st) {
  const std::string self = "/proc/self/fd/" + std::to_string(entry);
  int fd = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = openat(dir, stored.c_str(),
              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd >= 0 && (fstat(fd, &opened) != 0 || !SameFile(opened, st))) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// --- The steps of the removal ---

Removal Kept(KeptReason reason, int error = 0) {
  Removal removal;
  removal.reason = reason;
  removal.error = error;
  return removal;
}

Removal Removed() {
  Removal removal;
  removal.outcome = RemoveOutcome::kRemoved;
  return removal;
}

// The name's entry in dir is no longer the judged file: gone where the
// judged file itself is gone, else kept (it lives on, renamed or linked).
Removal NameLost(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
    Removal removal;
    removal.outcome = RemoveOutcome::kAbsent;
    return removal;
  }
  return Kept(KeptReason::kChanged);
}

// Where no private folder can be made or the file system cannot move a name
// without replacing one: the name is checked to be the file just before it
// is removed.
Removal UnlinkInPlace(int dir, const std::string& stored, int fd,
                      const struct stat& judged, bool leased) {
  struct stat now {};
  if (fstatat(dir, stored.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? NameLost(fd) : Kept(KeptReason::kFailed, errno);
  }
  if (!SameFile(now, judged)) return Kept(KeptReason::kChanged);
  if (leased && !posix::StillLeased(fd)) return Kept(KeptReason::kInUse);
  if (unlinkat(dir, stored.c_str(), 0) != 0) {
    return Kept(KeptReason::kFailed, errno);
  }
  return Removed();
}

// Holds off the signals that stop the program while an object lives: a
// stop then waits until the file is gone or back under its own name.
class StopsHeldOff {
 public:
  StopsHeldOff() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
      sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopsHeldOff() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopsHeldOff(const StopsHeldOff&) = delete;
  StopsHeldOff& operator=(const StopsHeldOff&) = delete;

 private:
  sigset_t before_;
};

// Puts a file that stays back under its name, and says where the files
// ended up.
Removal GoBack(const HostDirectory& held, const PrivateFolder& folder,
               const std::string& moved, const std::string& stored,
               Removal removal) {
  PutBackResult back = PutBack(folder.fd, folder.shown, moved, held.fd, stored);
  removal.displaced = std::move(back.displaced);
  removal.stranded = std::move(back.stranded);
  return removal;
}

// Moves the entry to moved in folder once the journal has the move, so
// that a run killed meanwhile leaves nothing the next run would not find.
// False with errno ENOSYS when the move cannot be recorded: then the file
// is not moved at all, but checked and removed in place.
bool MoveRecorded(const HostDirectory& held, const std::string& stored,
                  const PrivateFolder& folder, const std::string& moved) {
  if (!posix::RecordMove(folder.name, moved, held.fd, stored)) {
    errno = ENOSYS;
    return false;
  }
  return renameat2(held.fd, stored.c_str(), folder.fd, moved.c_str(),
                   RENAME_NOREPLACE) == 0;
}

// The mount the held directory is on, as the system numbers them; 0 where
// it cannot tell.
std::uint64_t MountOf(const HostDirectory& held) {
  struct statx told {};
  if (statx(held.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID,
            &told) != 0 ||
      (told.stx_mask & STATX_MNT_ID) == 0) {
    return 0;
  }
  return told.stx_mnt_id;
}

// Moves the entry out of its name to moved: into the private folder of its
// file system, or, where it cannot go there, into the folder of its mount
// (another mount of the same file system), or else into one made beside it
// (another project's quota). On a network or stacked file system, or where
// no folder can be made, moved is a second name beside its own. False with
// errno set when it could not be moved.
bool MoveAside(const HostDirectory& held, const std::string& stored,
               const std::string& moved, PrivateFolder& folder) {
  if (!held.remote) {
    std::uint64_t mount = 0;  // the file system's folder, on whichever mount
    // A folder taken away meanwhile (it was empty) gives way to a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
      folder = FolderForMount(held, mount);
      if (folder.fd < 0) break;
      if (MoveRecorded(held, stored, folder, moved)) return true;
      const int error = errno;
      if (error == EXDEV) {
        if (mount != 0 || (mount = MountOf(held)) == 0) break;
        continue;
      }
      if (error != ENOENT || !DropGoneFolder(folder)) {
        errno = error;  // as the move left it, for the caller
        return false;
      }
    }
    folder = {FolderForDirectory(held), held.folder_name, nullptr,
              held.folder_name};
  }
  if (folder.fd < 0) folder = {held.fd, "", nullptr, ""};
  return MoveRecorded(held, stored, folder, moved);
}

// Takes the judged entry out of its name and removes it, or puts it back.
//
// On a local file system the file is moved into a private folder, where
// nobody else can open it. On a network or stacked one it gets an
// unguessable second name beside its own instead: there a move into
// another directory waits on every other such move of the whole file
// system (the kernel's rename lock), one round trip to the server each,
// while moves within a directory go on side by side.
Removal TakeAndRemove(const HostDirectory& held, const std::string& stored,
                      int fd, const struct stat& judged, bool leased) {
  const StopsHeldOff held_off;
  // Unguessable in the folder too: files of many directories meet there.
  const std::string moved = UnguessableName();
  PrivateFolder folder;
  if (!MoveAside(held, stored, moved, folder)) {
    if (errno == ENOENT) return NameLost(fd);
    if (errno == EINVAL || errno == ENOSYS) {
      return UnlinkInPlace(held.fd, stored, fd, judged, leased);
    }
    return Kept(KeptReason::kFailed, errno);
  }
  struct stat arrived {};
  const bool same =
      fstatat(folder.fd, moved.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(arrived, judged);
  // Someone put another file under the name after the judgement, or an
  // open came in: it goes back.
  if (!same || (leased && !posix::StillLeased(fd))) {
    return GoBack(held, folder, moved, stored,
                  Kept(same ? KeptReason::kInUse : KeptReason::kChanged));
  }
  if (unlinkat(folder.fd, moved.c_str(), 0) != 0) {
    return GoBack(held, folder, moved, stored,
                  Kept(KeptReason::kFailed, errno));
  }
  return Removed();
}

}  // namespace

// --- The two operations ---

OpenResult OpenLockFile(const HostDirectory& dir, std::string_view name,
                        DriveFile& file) {
  if (!IsLineComponent(name)) return OpenResult::kFailed;
  std::string stored;
  const int entry = FindEntry(dir.fd, name, stored);
  if (entry < 0) {
    file.error = errno;
    return errno == ENOENT ? OpenResult::kAbsent : OpenResult::kFailed;
  }
  struct stat st {};
  if (!StatEntry(entry, st)) {
    file.error = errno;
    close(entry);
    return OpenResult::kFailed;
  }
  int fd = entry;
  posix::UseCheck leased_elsewhere;
  if (S_ISREG(st.st_mode)) {
    // Opened for reading only once no other thread has the same file.
    Found().Take(st.st_dev, st.st_ino);
    // An open would break another's lease (a Samba oplock), even a dry
    // run's: such a file is in use, and only its entry is held.
    leased_elsewhere.opener = posix::MayHoldLease(st);
    if (leased_elsewhere.opener > 0) {
      leased_elsewhere.use = posix::Use::kInUse;
    } else {
      fd = ReopenForReading(dir.fd, stored, entry, st);
      if (fd < 0 && errno == EWOULDBLOCK) {
        // Under a lease that the table of locks did not show: the open
        // has begun to break it, and the file is in use all the same.
        leased_elsewhere.use = posix::Use::kInUse;
        leased_elsewhere.opener = posix::LeasingProcess(st);
        fd = entry;
      } else {
        const int error = errno;
        close(entry);
        errno = error;
      }
    }
    if (fd < 0) {
      file.error = errno;
      Found().Free(st.st_dev, st.st_ino);
      return OpenResult::kFailed;
    }
    posix::KeepAccessTime(fd);
  }
  file.host.reset(new HostFile(fd));
  file.host->unread = leased_elsewhere.use == posix::Use::kInUse;
  // The lease first, then the judging: a session that writes a directory
  // lock into the file after this breaks the lease, and the file stays.
  // A link is removed as a link: nobody holds a link open.
  if (S_ISREG(st.st_mode)) {
    file.host->use =
        file.host->unread ? leased_elsewhere : posix::CheckUse(fd, st);
  }
  file.host->found = S_ISREG(st.st_mode);
  file.host->device = st.st_dev;
  file.host->inode = st.st_ino;
  file.host->entry = st;
  file.name = stored;
  file.link = S_ISLNK(st.st_mode);
  if (!file.host->unread) {
    file.device = static_cast<std::uint64_t>(st.st_dev);
    file.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return OpenResult::kOpened;
}

Removal RemoveLockFile(const HostDirectory& dir, DriveFile& file,
                       RemoveMode mode) {
  const int fd = file.host->fd;
  const struct stat& st = file.host->entry;
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) return Kept(KeptReason::kNotAFile);
    if (posix::IsReadOnly(st)) return Kept(KeptReason::kReadOnly);
  }
  bool leased = false;
  if (S_ISREG(st.st_mode)) {
    const posix::UseCheck& use = file.host->use;
    leased = use.leased;
    if (use.use != posix::Use::kFree) {
      Removal removal =
          Kept(use.use == posix::Use::kInUse    ? KeptReason::kInUse
               : use.use == posix::Use::kLocked ? KeptReason::kLocked
                                                : KeptReason::kOpenersUnknown);
      removal.opener = use.opener;
      removal.error = use.error;
      return removal;
    }
  }
  if (mode == RemoveMode::kCheck) {
    struct stat now {};
    if (fstatat(dir.fd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? NameLost(fd) : Kept(KeptReason::kFailed, errno);
    }
    return SameFile(now, st) ? Removed() : Kept(KeptReason::kChanged);
  }
  return TakeAndRemove(dir, file.name, fd, st, leased);
}

}  // namespace kelvane::host
