// Removing a lock file: the entry found once in its held directory is the
// one judged, checked and removed. Sections: finding the entry; the steps
// of the removal; the private place; putting a file back; the two
// operations, OpenLockFile and RemoveLockFile.
//
// Between the checks and the unlink the entry is never looked up again by
// name in a looser way: it is moved, by its stored name, into a folder of
// the runner's alone (the private place, one per file system), and only if
// what arrived there is the very file that was judged is it removed;
// otherwise it goes back. An open that comes in meanwhile (the lease breaks)
// also sends it back. So the judged file ends either gone or whole under its
// own name: when its name was taken meanwhile, the two are exchanged, and the
// other file keeps a second name, which the report tells.

#include "platform/posix/lock_removal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/faults.h"
#include "platform/host_files.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/host_types.h"
#include "platform/posix/in_use.h"

namespace kelvane::host {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Finding the entry ---

// The files some thread has found as a lock file and not yet let go.
class FoundFiles {
 public:
  void Take(dev_t device, ino_t inode) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return found_.count({device, inode}) == 0; });
    found_.insert({device, inode});
  }
  void Free(dev_t device, ino_t inode) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      found_.erase({device, inode});
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::pair<dev_t, ino_t>> found_;
};

FoundFiles& Found() {
  static FoundFiles found;
  return found;
}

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

// Where no private place can be made or the file system cannot move a name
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
Removal GoBack(const HostDirectory& held, const Place& place,
               const std::string& moved, const std::string& stored,
               Removal removal) {
  PutBackResult back = PutBack(place.fd, place.shown, moved, held.fd, stored);
  removal.displaced = std::move(back.displaced);
  removal.stranded = std::move(back.stranded);
  return removal;
}

// Moves the entry out of its name to moved: into the private place of its
// file system, or, where it cannot go there (another mount of the same file
// system, another project's quota), into one made beside it. On a network
// or stacked file system, or where no place can be made, moved is a second
// name beside its own. False with errno set when it could not be moved.
bool MoveAside(const HostDirectory& held, const std::string& stored,
               const std::string& moved, Place& place) {
  if (!held.shared) {
    // A place taken away meanwhile (its folder was empty) gives way to a
    // new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      place = SharedPlace(held);
      if (place.fd < 0) break;
      if (renameat2(held.fd, stored.c_str(), place.fd, moved.c_str(),
                    RENAME_NOREPLACE) == 0) {
        return true;
      }
      const int error = errno;
      if (error == EXDEV) break;
      if (error != ENOENT || !DropGonePlace(place)) {
        errno = error;  // as the move left it, for the caller
        return false;
      }
    }
    place = {PrivatePlace(held), held.place_name, nullptr};
  }
  if (place.fd < 0) place = {held.fd, "", nullptr};
  return renameat2(held.fd, stored.c_str(), place.fd, moved.c_str(),
                   RENAME_NOREPLACE) == 0;
}

// Takes the judged entry out of its name and removes it, or puts it back.
//
// On a local file system the file is moved into the private place, where
// nobody else can open it. On a network or stacked one it gets an
// unguessable second name beside its own instead: there a move into
// another directory waits on every other such move of the whole file
// system (the kernel's rename lock), one round trip to the server each,
// while moves within a directory go on side by side.
Removal TakeAndRemove(const HostDirectory& held, const std::string& stored,
                      int fd, const struct stat& judged, bool leased) {
  const StopsHeldOff held_off;
  // Unguessable in the place too: files of many directories meet there.
  const std::string moved = UnguessableName();
  Place place;
  if (!MoveAside(held, stored, moved, place)) {
    if (errno == ENOENT) return NameLost(fd);
    if (errno == EINVAL || errno == ENOSYS) {
      return UnlinkInPlace(held.fd, stored, fd, judged, leased);
    }
    return Kept(KeptReason::kFailed, errno);
  }
  struct stat arrived {};
  const bool same =
      fstatat(place.fd, moved.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(arrived, judged);
  // Someone put another file under the name after the judgement, or an
  // open came in: it goes back.
  if (!same || (leased && !posix::StillLeased(fd))) {
    return GoBack(held, place, moved, stored,
                  Kept(same ? KeptReason::kInUse : KeptReason::kChanged));
  }
  if (unlinkat(place.fd, moved.c_str(), 0) != 0) {
    return GoBack(held, place, moved, stored, Kept(KeptReason::kFailed, errno));
  }
  return Removed();
}

}  // namespace

void FreeFoundFile(dev_t device, ino_t inode) { Found().Free(device, inode); }

// --- The private place ---

std::string UnguessableName() {
  unsigned char bits[16] = {};
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string name = ".kelvane-";
  char hex[3];
  for (const unsigned char b : bits) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    name += hex;
  }
  return name;
}

int OpenOwnFolder(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 &&
      (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
       (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

namespace {

// A folder only the runner may enter, made in dir under an unguessable
// name; -1 where none can be made. Whoever may write to dir may put a
// folder of their own under the name between the making and the opening:
// what is opened must be the runner's alone, or it is not used.
int MakePlace(int dir, std::string& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    name = UnguessableName();
    if (mkdirat(dir, name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd = OpenOwnFolder(dir, name);
    if (fd >= 0) return fd;
    // Not the folder made: it is not this run's to take away.
    if (errno == EPERM) continue;
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    return -1;
  }
  return -1;
}

// The private places of the file systems, each made in the first directory
// whose file needed one and kept there until the removals end: a folder
// made and taken away for each directory costs the disk an inode each
// time, and a run may remove lock files in thousands of directories. Each
// thread that removes files has places of its own, so that the threads do
// not queue for one folder.
class SharedPlaces {
 public:
  Place For(const HostDirectory& dir) {
    if (!dir.known) return {};
    const std::thread::id thread = std::this_thread::get_id();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& place : places_) {
      if (place.device == dir.device && place.thread == thread) {
        return Lent(place);
      }
    }
    Entry place;
    place.device = dir.device;
    place.thread = thread;
    place.folder = std::make_shared<Folder>();
    place.folder->host = fcntl(dir.fd, F_DUPFD_CLOEXEC, 0);
    if (place.folder->host < 0) return {};
    place.folder->fd = MakePlace(place.folder->host, place.name);
    if (place.folder->fd < 0) return {};
    place.shown = dir.shown + place.name;
    places_.push_back(place);
    return Lent(place);
  }

  // Forgets the place when its folder is gone; its descriptors are closed
  // once no removal that was lent it uses it any more.
  bool DropIfGone(const Place& gone) {
    struct stat st {};
    if (fstat(gone.fd, &st) != 0 || st.st_nlink != 0) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto place = places_.begin(); place != places_.end(); ++place) {
      if (place->folder == gone.held) {
        places_.erase(place);
        break;
      }
    }
    return true;
  }

  // Takes the places away; one that still holds a file (one that could
  // go back nowhere else) stays, with it.
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& place : places_) {
      unlinkat(place.folder->host, place.name.c_str(), AT_REMOVEDIR);
    }
    places_.clear();
  }

 private:
  // A place's descriptors, closed with the last Place lent them.
  struct Folder {
    int fd = -1;
    int host = -1;  // the directory it was made in
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
      if (fd >= 0) close(fd);
      if (host >= 0) close(host);
    }
  };
  struct Entry {
    dev_t device = 0;
    std::thread::id thread;  // the thread whose files wait there
    std::shared_ptr<Folder> folder;
    std::string name;   // its name in its host
    std::string shown;  // its DOS path text
  };
  static Place Lent(const Entry& place) {
    return {place.folder->fd, place.shown, place.folder};
  }
  std::mutex mutex_;
  std::vector<Entry> places_;
};

SharedPlaces& Places() {
  static SharedPlaces places;
  return places;
}

}  // namespace

Place SharedPlace(const HostDirectory& dir) { return Places().For(dir); }

bool DropGonePlace(const Place& place) { return Places().DropIfGone(place); }

void ReleasePlaces() { Places().Release(); }

int PrivatePlace(const HostDirectory& dir) {
  if (dir.place_fd >= 0) return dir.place_fd;
  std::string name;
  const int fd = MakePlace(dir.fd, name);
  if (fd < 0) return -1;
  dir.place_fd = fd;
  dir.place_name = name;
  return fd;
}

// --- Putting a file back ---

namespace {

// True when the test build asks for a move back to be refused.
bool MoveRefused() {
  if (!InjectFault(FaultPoint::kPutBack)) return false;
  errno = EIO;
  return true;
}

// Where the entry at place/moved ends, as path text below dir: out of the
// private place under a new unguessable name beside, where it can be,
// else where it is.
std::string OutOfPlace(int place, const std::string& place_shown,
                       const std::string& moved, int dir) {
  if (place == dir) return moved;
  for (int attempt = 0; attempt < 4 && !MoveRefused(); ++attempt) {
    const std::string second = UnguessableName();
    if (renameat2(place, moved.c_str(), dir, second.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return second;
    }
    if (errno != EEXIST) break;
  }
  return place_shown + "\\" + moved;
}

}  // namespace

PutBackResult PutBack(int place, const std::string& place_shown,
                      const std::string& moved, int dir,
                      const std::string& stored) {
  PutBackResult result;
  if (!MoveRefused() && renameat2(place, moved.c_str(), dir, stored.c_str(),
                                  RENAME_NOREPLACE) == 0) {
    return result;
  }
  if (errno == EEXIST && !MoveRefused() &&
      renameat2(place, moved.c_str(), dir, stored.c_str(), RENAME_EXCHANGE) ==
          0) {
    // The file that had taken the name keeps the place the lock file had.
    result.displaced = OutOfPlace(place, place_shown, moved, dir);
    return result;
  }
  // It cannot go back: where its owner can still reach it, beside its name.
  result.stranded = OutOfPlace(place, place_shown, moved, dir);
  return result;
}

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
    leased_elsewhere.holder = posix::LeaseHolder(st);
    if (leased_elsewhere.holder > 0) {
      leased_elsewhere.use = posix::Use::kInUse;
    } else {
      fd = ReopenForReading(dir.fd, stored, entry, st);
      const int error = errno;
      close(entry);
      errno = error;
    }
    if (fd < 0) {
      file.error = errno;
      Found().Free(st.st_dev, st.st_ino);
      return OpenResult::kFailed;
    }
    posix::KeepAccessTime(fd);
  }
  file.host.reset(new HostFile(fd));
  file.host->unread = leased_elsewhere.holder > 0;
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
                                                : KeptReason::kHoldersUnknown);
      removal.holder = use.holder;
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
