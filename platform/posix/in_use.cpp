#include "platform/posix/in_use.h"

// The in-use check in three parts: the lease, the table of open files for
// where leases are refused, and locks.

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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/faults.h"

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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Unreadable();
      return false;
    }
    char text[512];
    const ssize_t count = read(fd, text, sizeof text - 1);
    close(fd);
    if (count <= 0) return false;
    text[count] = '\0';
    const char* at_mount = std::strstr(text, "mnt_id:");
    const char* at_inode = std::strstr(text, "\nino:");
    if (at_mount == nullptr || at_inode == nullptr) {
      whole_ = false;  // a kernel that does not tell: nothing certain
      return false;
    }
    mount = std::atoi(at_mount + 7);
    inode = std::strtoull(at_inode + 5, nullptr, 10);
    return true;
  }

  void Add(int pid, int mount, ino_t inode) {
    auto device = mounts_.find(mount);
    if (device == mounts_.end()) {
      // A mount of another namespace: that process's own list names it.
      ReadMounts("/proc/" + std::to_string(pid) + "/mountinfo");
      device = mounts_.find(mount);
    }
    if (device == mounts_.end()) {
      unplaced_.insert(inode);
      return;
    }
    files_.emplace(FileKey{device->second, inode}, pid);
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

// One line of /proc/locks, as far as the checks need it.
struct HeldLock {
  std::string kind;  // POSIX, FLOCK, OFDLCK, LEASE, ...
  int pid;
  dev_t device;
  ino_t inode;
};

// A reading of /proc/locks. Steady when two readings in a row agreed: then
// no line was passed over (below).
struct LockReading {
  std::vector<HeldLock> held;
  bool steady = true;
};

// /proc/locks, read for threads that ask at once. The kernel lets its lock
// table be read only after every processor has passed a quiet point, which
// may take tens of milliseconds on a busy machine, and one reader at a time:
// threads that each read it for themselves wait on one another. Here a
// reading serves every thread that asked before it began, so each answer
// is still the table as it stood after its question was asked.
class LockTable {
 public:
  // A reading that began after this call.
  LockReading Read() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (reading_) {
        read_.wait(lock);
        continue;
      }
      reading_ = true;
      const std::uint64_t number = ++started_;
      lock.unlock();
      LockReading reading = ReadNow();
      lock.lock();
      last_ = std::move(reading);
      finished_ = number;
      reading_ = false;
      read_.notify_all();
    }
    return last_;
  }

 private:
  // The kernel hands the table out a page at a time, and goes on where the
  // last page ended by counting lines: a lock taken or dropped meanwhile
  // shifts the rest, and a line can be passed over. The table is read until
  // two readings agree, at most a few times, and every lock any of them
  // shows counts: a lock shown that has just gone keeps a file, never
  // loses one. Where locks are taken and dropped all the time (a busy file
  // server) no two agree, and a line may have been passed over in all of
  // them: the reading is not steady.
  static LockReading ReadNow() {
    LockReading reading;
    reading.steady = false;
    std::string last = ReadText();
    for (int more = 0; more < kMostReadings && !reading.steady; ++more) {
      std::string again = ReadText();
      reading.steady = again == last;
      if (!reading.steady) Parse(last, reading.held);
      last = std::move(again);
    }
    Parse(last, reading.held);
    return reading;
  }

  static constexpr int kMostReadings = 8;

  static std::string ReadText() {
    std::ifstream locks("/proc/locks");
    std::ostringstream text;
    text << locks.rdbuf();
    return text.str();
  }

  static void Parse(const std::string& text, std::vector<HeldLock>& held) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // N: KIND ADVISORY|MANDATORY READ|WRITE PID MAJOR:MINOR:INODE START END
      // (KIND LEASE: ACTIVE|BREAKING|BREAKER in the second column)
      int pid = 0;
      unsigned major = 0;
      unsigned minor = 0;
      unsigned long long inode = 0;
      char kind[16] = {};
      const char* at = std::strchr(line.c_str(), ':');
      if (at == nullptr) continue;
      if (std::sscanf(at + 1, "%15s %*s %*s %d %x:%x:%llu", kind, &pid, &major,
                      &minor, &inode) == 5) {
        held.push_back(
            {kind, pid, makedev(major, minor), static_cast<ino_t>(inode)});
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable read_;
  bool reading_ = false;
  std::uint64_t started_ = 0;   // readings begun
  std::uint64_t finished_ = 0;  // the number of the one in last_
  LockReading last_;
};

LockTable& Locks() {
  static LockTable table;
  return table;
}

// A process holding a lock of the kind on the file, from /proc/locks: any
// kind when kind is null, else only of that kind and of another process; 0
// when none is named there (an open file description's lock has no
// process). steady, where asked for, says whether the reading was.
int ProcessInLocks(const struct stat& st, const char* kind,
                   bool* steady = nullptr) {
  const pid_t self = getpid();
  const LockReading reading = Locks().Read();
  if (steady != nullptr) *steady = reading.steady;
  for (const HeldLock& held : reading.held) {
    if (held.device == st.st_dev && held.inode == st.st_ino && held.pid > 0 &&
        (kind == nullptr || (held.kind == kind && held.pid != self))) {
      return held.pid;
    }
  }
  return 0;
}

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
  // Only a process that has the file open can hold a lease on it.
  int shortage = 0;
  return std::max(OpenFiles().OpenerOf(st, shortage), 0);
}

void ReleaseOpenFiles() { OpenFiles().Forget(); }

}  // namespace kelvane::posix
