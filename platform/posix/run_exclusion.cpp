#include "platform/run_exclusion.h"

// Each turn is a lock file in the runner's meetings folder, named by the
// device and inode of the directory it stands for, and held by a write
// lock of this process (fcntl): the system lets go of it when the process
// ends, however it ends, and tells a waiting run who holds it. The files
// stay, empty, for the next runs; the folder is gone at a restart.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host_names.h"
#include "platform/host_start.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/runner_folders.h"
#include "platform/run_turns.h"

namespace kelvane {
namespace {

// What this process holds until it ends.
struct Held {
  int folder = -1;
  std::vector<Turn> turns;
};

Held& TheHeld() {
  static Held held;
  return held;
}

// How long a waiting run sleeps between its tries. A blocking lock would
// miss a stop that comes just before it starts to wait; a sleep ends at
// once when a signal comes.
constexpr long kRetryNanoseconds = 50L * 1000 * 1000;

struct flock WriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

bool AddTurn(int fd, char drive, std::vector<Turn>& turns, std::string& why) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = TurnPlace(drive) + ": " + DescribeError(errno);
    return false;
  }
  turns.push_back({st.st_dev, st.st_ino, drive});
  return true;
}

// The current directory and the held drives, in the order every run takes
// them, each once; a drive's root that is also the current directory is
// named as the drive.
bool WantedTurns(std::string_view drives, std::vector<Turn>& turns,
                 std::string& why) {
  for (const char letter : drives) {
    const int root = posix::OpenHeldRoot(letter);
    if (root < 0) continue;  // not held: nothing of it is touched
    const bool added = AddTurn(root, letter, turns, why);
    close(root);
    if (!added) return false;
  }
  const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) {
    why = TurnPlace(0) + ": " + DescribeError(errno);
    return false;
  }
  const bool added = AddTurn(here, 0, turns, why);
  close(here);
  if (!added) return false;
  OrderTurns(turns);
  return true;
}

enum class Try { kTaken, kBusy, kFailed };

// One try at the turn's lock; on kBusy, who holds it where that can be
// told; on kFailed, why.
Try TryTurn(int fd, OtherRun& other, std::string& why) {
  struct flock lock = WriteLock();
  if (fcntl(fd, F_SETLK, &lock) == 0) return Try::kTaken;
  if (errno != EACCES && errno != EAGAIN) {
    why = "a lock in the meetings folder: " + DescribeError(errno);
    return Try::kFailed;
  }
  struct flock holder = WriteLock();
  other.process = fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK
                      ? static_cast<unsigned long>(holder.l_pid)
                      : 0;
  return Try::kBusy;
}

// Opens the turn's lock file in the meetings folder, which only the runner
// can write: a file there is this runner's own.
int OpenTurnFile(int folder, const Turn& turn, std::string& why) {
  const std::string name = TurnName(turn);
  const int fd = openat(folder, name.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != geteuid()) {
    why = name + " in the meetings folder: " +
          (fd < 0 ? DescribeError(errno) : "not a file of the runner's");
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RunExclusion KeepOtherRunsAway(std::string_view drives, bool wait,
                               OtherRun& other, std::string& why) {
  Held& held = TheHeld();
  if (held.folder < 0) {
    held.folder = posix::OpenRunnerFolder(posix::RunnerFolder::kMeetings, why);
    if (held.folder < 0) return RunExclusion::kFailed;
  }
  std::vector<Turn> turns;
  if (!WantedTurns(drives, turns, why)) return RunExclusion::kFailed;
  for (const Turn& turn : NotYetHeld(turns, held.turns)) {
    const int fd = OpenTurnFile(held.folder, turn, why);
    if (fd < 0) return RunExclusion::kFailed;
    for (;;) {
      other = OtherRun{0, turn.drive};
      const Try got = TryTurn(fd, other, why);
      if (got == Try::kTaken) break;
      if (got == Try::kFailed || !wait) {
        close(fd);  // this process holds no lock on it
        return got == Try::kFailed ? RunExclusion::kFailed
                                   : RunExclusion::kBusy;
      }
      const timespec pause{0, kRetryNanoseconds};
      if (!StopRequested()) nanosleep(&pause, nullptr);
      if (StopRequested()) {
        close(fd);
        return RunExclusion::kStopped;
      }
    }
    held.turns.push_back(turn);  // fd stays open, and the lock with it
  }
  return RunExclusion::kHeld;
}

}  // namespace kelvane
