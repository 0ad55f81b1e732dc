#include "platform/posix/in_use.h"

// The in-use check in three parts: the lease, the table of open files for
// where leases are refused, and locks (the kernel's table of them is read
// in lock_table.cpp).

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/faults.h"
#include "platform/posix/lock_table.h"

namespace kelvane::posix {
namespace {

// --- The table of open files ---

// How long reading every process's descriptors may take before what is
// left unread makes every file's openers unknown: /proc never waits on a
// file system, but a machine may run very many processes.
constexpr auto kScanTime = std::chrono::seconds(10);

struct FileKey {
  dev_t device;
  ino_t inode;
  bool operator<(const FileKey& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

// What every other process has open or mapped, as device and inode, read
// from /proc without touching any file system: descriptors from fdinfo
// (mount and inode), mappings from maps. Threads that share one descriptor
// table are read once; a thread with a table of its own is read too.
class OpenFilesTable {
 public:
  // The opener of the file: a process id, 0 when nobody has it, -1 when it
  // cannot be told; shortage is then the system's error number where the
  // table could not be read for a shortage of descriptors or memory.
  int OpenerOf(const struct stat& st, int& shortage) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_) Read();
    shortage = shortage_;
    const auto found = files_.find({st.st_dev, st.st_ino});
    if (found != files_.end()) return found->second;
    if (!whole_ || unplaced_.count(st.st_ino) > 0) return -1;
    return 0;
  }

  // Whether the process holds a lease on the file now: the kernel lists
  // the locks of each descriptor in its fdinfo, a lease after the file's
  // byte-range locks, of which a session on a file server may hold many.
  bool LeaseHeldBy(int pid, const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string info_dir = "/proc/" + std::to_string(pid) + "/fdinfo/";
    DIR* fds = opendir(info_dir.c_str());
    if (fds == nullptr) return false;
    bool leased = false;
    while (const dirent* entry = readdir(fds)) {
      char text[16384];
      int mount = -1;
      unsigned long long inode = 0;
      dev_t device = 0;
      if (entry->d_name[0] != '.' &&
          ReadInfo(info_dir + entry->d_name, text, sizeof text, mount, inode) ==
              Info::kRead &&
          inode == st.st_ino && DeviceOfMount(pid, mount, device) &&
          device == st.st_dev && std::strstr(text, " LEASE ") != nullptr) {
        leased = true;
        break;
      }
    }
    closedir(fds);
    return leased;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_ = false;
    whole_ = true;
    shortage_ = 0;
    files_.clear();
    unplaced_.clear();
    mounts_.clear();
  }

 private:
  void Read() {
    read_ = true;
    whole_ = true;
    if (InjectFault(FaultPoint::kOpeners)) {
      whole_ = false;
      return;
    }
    ReadMounts("/proc/self/mountinfo");
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
      Unreadable();
      whole_ = false;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kScanTime;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
      const int pid = Number(entry->d_name);
      if (pid <= 0 || pid == self) continue;
      if (std::chrono::steady_clock::now() > deadline ||
          InjectFault(FaultPoint::kOpenersTimeout)) {
        whole_ = false;
        break;
      }
      ReadProcess(pid);
    }
    closedir(proc);
  }

  static int Number(const char* text) {
    int n = 0;
    if (*text == '\0') return -1;
    for (; *text != '\0'; ++text) {
      if (*text < '0' || *text > '9' || n > 100'000'000) return -1;
      n = n * 10 + (*text - '0');
    }
    return n;
  }

  // Anything but a process that just ended leaves the table not whole. Root
  // is refused only a process that holds powers root here lacks, such as a
  // container's supervisor: neither a user nor any program a user starts
  // can be one, so such a process is passed over.
  void Unreadable() {
    if (errno == ENOENT || errno == ESRCH) return;
    if ((errno == EACCES || errno == EPERM) && geteuid() == 0) return;
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
      shortage_ = errno;
    }
    whole_ = false;
  }

  void ReadProcess(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* tasks = opendir((base + "/task").c_str());
    if (tasks == nullptr) return Unreadable();
    std::vector<int> read_tables;  // a task of each table read
    while (const dirent* entry = readdir(tasks)) {
      const int tid = Number(entry->d_name);
      if (tid <= 0) continue;
      bool same_table = false;
      for (const int other : read_tables) {
        // 0: the two tasks share one descriptor table. An error (no
        // kcmp, or a task without a table) reads this one as well.
        if (syscall(SYS_kcmp, other, tid, KCMP_FILES, 0, 0) == 0) {
          same_table = true;
          break;
        }
      }
      if (same_table) continue;
      if (ReadTable(pid, base + "/task/" + entry->d_name)) {
        read_tables.push_back(tid);
      }
    }
    closedir(tasks);
    ReadMaps(pid, base + "/maps");
  }

  // The descriptors of one table; false when there was none to read.
  bool ReadTable(int pid, const std::string& task) {
    DIR* fds = opendir((task + "/fd").c_str());
    if (fds == nullptr) {
      Unreadable();
      return false;
    }
    const std::string info_dir = task + "/fdinfo/";
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int mount = -1;
      unsigned long long inode = 0;
      if (!ReadFdInfo(info_dir + entry->d_name, mount, inode)) continue;
      Add(pid, mount, static_cast<ino_t>(inode));
    }
    closedir(fds);
    return true;
  }

  bool ReadFdInfo(const std::string& path, int& mount,
                  unsigned long long& inode) {
    char text[512];
    switch (ReadInfo(path, text, sizeof text, mount, inode)) {
      case Info::kRead:
        return true;
      case Info::kUnreadable:
        Unreadable();
        return false;
      case Info::kUntold:
        whole_ = false;  // a kernel that does not tell: nothing certain
        return false;
      case Info::kEmpty:
        return false;
    }
    return false;
  }

  // One descriptor's fdinfo, into text, with the mount and the inode it
  // tells.
  enum class Info { kRead, kUnreadable, kUntold, kEmpty };
  static Info ReadInfo(const std::string& path, char* text, std::size_t size,
                       int& mount, unsigned long long& inode) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Info::kUnreadable;
    const ssize_t count = read(fd, text, size - 1);
    close(fd);
    if (count <= 0) return Info::kEmpty;
    text[count] = '\0';
    const char* at_mount = std::strstr(text, "mnt_id:");
    const char* at_inode = std::strstr(text, "\nino:");
    if (at_mount == nullptr || at_inode == nullptr) return Info::kUntold;
    mount = std::atoi(at_mount + 7);
    inode = std::strtoull(at_inode + 5, nullptr, 10);
    return Info::kRead;
  }

  // The device of a mount as the process names it; false where it cannot
  // be placed.
  bool DeviceOfMount(int pid, int mount, dev_t& device) {
    auto found = mounts_.find(mount);
    if (found == mounts_.end()) {
      // A mount of another namespace: that process's own list names it.
      ReadMounts("/proc/" + std::to_string(pid) + "/mountinfo");
      found = mounts_.find(mount);
    }
    if (found == mounts_.end()) return false;
    device = found->second;
    return true;
  }

  void Add(int pid, int mount, ino_t inode) {
    dev_t device = 0;
    if (!DeviceOfMount(pid, mount, device)) {
      unplaced_.insert(inode);
      return;
    }
    files_.emplace(FileKey{device, inode}, pid);
  }

  void ReadMaps(int pid, const std::string& path) {
    std::ifstream maps(path);
    if (!maps) return Unreadable();
    std::string line;
    while (std::getline(maps, line)) {
      unsigned major = 0;
      unsigned minor = 0;
      unsigned long long inode = 0;
      // start-end perms offset major:minor inode [path]
      if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor,
                      &inode) == 3 &&
          inode != 0) {
        files_.emplace(
            FileKey{makedev(major, minor), static_cast<ino_t>(inode)}, pid);
      }
    }
  }

  void ReadMounts(const std::string& path) {
    std::ifstream info(path);
    std::string line;
    while (std::getline(info, line)) {
      int id = 0;
      unsigned major = 0;
      unsigned minor = 0;
      // id parent major:minor root mount-point ...
      if (std::sscanf(line.c_str(), "%d %*d %u:%u", &id, &major, &minor) == 3) {
        mounts_.emplace(id, makedev(major, minor));
      }
    }
  }

  std::mutex mutex_;
  bool read_ = false;
  bool whole_ = true;
  int shortage_ = 0;  // why it is not whole, where the system ran short
  std::map<FileKey, int> files_;
  std::set<ino_t> unplaced_;  // open on a mount that could not be placed
  std::unordered_map<int, dev_t> mounts_;
};

OpenFilesTable& OpenFiles() {
  static OpenFilesTable table;
  return table;
}

// --- Locks ---

int LockingProcess(const struct stat& st) {
  return ProcessInLocks(st, nullptr);
}

// Locks taken through a network file system by other machines show here
// even where neither the lease nor the table can see them.
bool IsLocked(int fd) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK) {
    return true;
  }
  return flock(fd, LOCK_EX | LOCK_NB) != 0;
}

}  // namespace

UseCheck CheckUse(int fd, const struct stat& st) {
  UseCheck check;
  if (!InjectFault(FaultPoint::kLease)) {
    check.leased = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (!check.leased && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      check.use = Use::kInUse;  // open elsewhere
      int shortage = 0;
      check.opener = std::max(OpenFiles().OpenerOf(st, shortage), 0);
      return check;
    }
  }
  if (!check.leased) {
    int shortage = 0;
    const int opener = OpenFiles().OpenerOf(st, shortage);
    if (opener != 0) {
      check.use = opener > 0 ? Use::kInUse : Use::kUnknown;
      check.opener = std::max(opener, 0);
      if (opener < 0) check.error = shortage;
      return check;
    }
  }
  if (IsLocked(fd)) {
    check.use = Use::kLocked;
    check.opener = LockingProcess(st);
    return check;
  }
  check.use = Use::kFree;
  return check;
}

bool StillLeased(int fd) {
  return !InjectFault(FaultPoint::kLateOpen) &&
         fcntl(fd, F_GETLEASE) == F_WRLCK;
}

int LeasingProcess(const struct stat& st) {
  if (InjectFault(FaultPoint::kLockTable)) return 0;
  return ProcessInLocks(st, "LEASE");
}

int MayHoldLease(const struct stat& st) {
  bool steady = false;
  const int holder = InjectFault(FaultPoint::kLockTable)
                         ? 0
                         : ProcessInLocks(st, "LEASE", &steady);
  if (holder != 0 || steady) return holder;
  // Only a process that has the file open can hold a lease on it, and only
  // one can hold a write lease, the one an open for reading breaks.
  int shortage = 0;
  const int opener = OpenFiles().OpenerOf(st, shortage);
  return opener > 0 && OpenFiles().LeaseHeldBy(opener, st) ? opener : 0;
}

void ReleaseOpenFiles() { OpenFiles().Forget(); }

}  // namespace kelvane::posix
