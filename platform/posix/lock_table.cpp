#include "platform/posix/lock_table.h"

// The kernel's table of locks, /proc/locks, read for the in-use checks.

#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::posix {
namespace {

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

}  // namespace

int ProcessInLocks(const struct stat& st, const char* kind, bool* steady) {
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

}  // namespace kelvane::posix
