// The private folders a lock file waits in while it is removed, and the
// putting back of one that stays. Sections: names and folders of the
// runner's alone; the folders of the mounts; a held directory's own folder;
// putting a file back.
//
// A private folder is one only the runner may enter, under a name nobody
// can guess: a file moved into it is out of everybody else's reach. Each
// folder is in the run's journal (removal_journal.h) before it is made, so
// that what a killed run leaves in one the next run puts back.

#include "platform/posix/private_folders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/posix/host_types.h"
#include "platform/posix/removal_journal.h"

namespace kelvane::host {

// --- Names and folders of the runner's alone ---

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
int MakePrivateFolder(int dir, std::string& name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    name = UnguessableName();
    // Recorded first: a run killed right after the mkdir leaves a folder
    // the next run knows of.
    if (!posix::RecordFolder(dir, name)) return -1;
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

// --- The folders of the mounts ---

// The private folders of the file systems (and of their mounts), each made
// in the first directory whose file needed one and kept there until the
// removals end: a folder made and taken away for each directory costs the
// disk an inode each time, and a run may remove lock files in thousands of
// directories. All the threads that remove files use it: moves into
// another directory wait on each other per file system in the kernel
// whatever folder they go to, and a run killed outright then leaves one
// folder per mount behind for the next run to take away, not one per
// thread.
class MountFolders {
 public:
  PrivateFolder For(const HostDirectory& dir, std::uint64_t mount) {
    if (!dir.known) return {};
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& folder : folders_) {
      if (folder.device == dir.device && folder.mount == mount) {
        return Lent(folder);
      }
    }
    Entry folder;
    folder.device = dir.device;
    folder.mount = mount;
    folder.open = std::make_shared<Descriptors>();
    folder.open->host = fcntl(dir.fd, F_DUPFD_CLOEXEC, 0);
    if (folder.open->host < 0) return {};
    folder.open->fd = MakePrivateFolder(folder.open->host, folder.name);
    if (folder.open->fd < 0) return {};
    folder.shown = dir.shown + folder.name;
    folders_.push_back(folder);
    return Lent(folder);
  }

  // Forgets the folder when it is gone; its descriptors are closed once no
  // removal that was lent it uses it any more.
  bool DropIfGone(const PrivateFolder& gone) {
    struct stat st {};
    if (fstat(gone.fd, &st) != 0 || st.st_nlink != 0) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto folder = folders_.begin(); folder != folders_.end(); ++folder) {
      if (folder->open == gone.held) {
        folders_.erase(folder);
        break;
      }
    }
    return true;
  }

  // Takes the folders away; one that still holds a file (one that could
  // go back nowhere else) stays, with it.
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& folder : folders_) {
      if (unlinkat(folder.open->host, folder.name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT) {
        posix::KeepJournal();
      }
    }
    folders_.clear();
  }

 private:
  // A folder's descriptors, closed with the last PrivateFolder lent them.
  struct Descriptors {
    int fd = -1;
    int host = -1;  // the directory it was made in
    Descriptors() = default;
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;
    ~Descriptors() {
      if (fd >= 0) close(fd);
      if (host >= 0) close(host);
    }
  };
  struct Entry {
    dev_t device = 0;
    std::uint64_t mount = 0;  // 0 for the file system's own folder
    std::shared_ptr<Descriptors> open;
    std::string name;   // its name in its host
    std::string shown;  // its DOS path text
  };
  static PrivateFolder Lent(const Entry& folder) {
    return {folder.open->fd, folder.shown, folder.open, folder.name};
  }
  std::mutex mutex_;
  std::vector<Entry> folders_;
};

MountFolders& Folders() {
  static MountFolders folders;
  return folders;
}

}  // namespace

PrivateFolder FolderForMount(const HostDirectory& dir, std::uint64_t mount) {
  return Folders().For(dir, mount);
}

bool DropGoneFolder(const PrivateFolder& folder) {
  return Folders().DropIfGone(folder);
}

void ReleaseFolders() { Folders().Release(); }

// --- A held directory's own folder ---

int FolderForDirectory(const HostDirectory& dir) {
  if (dir.folder_fd >= 0) return dir.folder_fd;
  std::string name;
  const int fd = MakePrivateFolder(dir.fd, name);
  if (fd < 0) return -1;
  dir.folder_fd = fd;
  dir.folder_name = name;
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

// Where the entry at folder/moved ends, as path text below dir: out of the
// private folder under a new unguessable name beside, where it can be,
// else where it is.
std::string OutOfFolder(int folder, const std::string& folder_shown,
                        const std::string& moved, int dir,
                        const std::string& stored) {
  if (folder == dir) return moved;
  for (int attempt = 0; attempt < 4 && !MoveRefused(); ++attempt) {
    const std::string second = UnguessableName();
    // Out of the folder whether recorded or not; recorded, a run killed
    // before its report tells where the file is the next run says it.
    posix::RecordMove("", second, dir, stored);
    if (renameat2(folder, moved.c_str(), dir, second.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return second;
    }
    if (errno != EEXIST) break;
  }
  return folder_shown + "\\" + moved;
}

}  // namespace

PutBackResult PutBack(int folder, const std::string& folder_shown,
                      const std::string& moved, int dir,
                      const std::string& stored) {
  PutBackResult result;
  if (!MoveRefused() && renameat2(folder, moved.c_str(), dir, stored.c_str(),
                                  RENAME_NOREPLACE) == 0) {
    return result;
  }
  if (errno == EEXIST && !MoveRefused() &&
      renameat2(folder, moved.c_str(), dir, stored.c_str(), RENAME_EXCHANGE) ==
          0) {
    // The file that had taken the name now stands where the lock file
    // waited.
    result.displaced = OutOfFolder(folder, folder_shown, moved, dir, stored);
    return result;
  }
  // It cannot go back: where its owner can still reach it, beside its name.
  result.stranded = OutOfFolder(folder, folder_shown, moved, dir, stored);
  return result;
}

}  // namespace kelvane::host
