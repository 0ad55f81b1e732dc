// Removing a lock file: what counts as in use by another session, and what
// a removal that found the file in use, or gone, leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "tests/remove_by_path.h"
#include "tests/session.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

using testing::Session;

bool LockRange(int fd, short type, int command) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_len = 1;
  return fcntl(fd, command, &range) == 0;
}

using testing::HoldForReading;
bool HoldForWriting(const char* file) { return open(file, O_RDWR) >= 0; }
bool HoldReadRange(const char* file) {
  const int fd = open(file, O_RDONLY);
  return fd >= 0 && LockRange(fd, F_RDLCK, F_SETLK);
}
bool HoldWriteRange(const char* file) {
  const int fd = open(file, O_RDWR);
  return fd >= 0 && LockRange(fd, F_WRLCK, F_SETLK);
}
bool HoldFlock(const char* file) {
  const int fd = open(file, O_RDONLY);
  return fd >= 0 && flock(fd, LOCK_SH) == 0;
}

struct WayToHold {
  const char* name;
  Session::Hold hold;
};

class InUseTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }
  // Every way of holding a lock file open leaves it as it is, while a free
  // one beside it goes.
  void ExpectHeldFilesKept() {
    const WayToHold ways[] = {{"read", HoldForReading},
                              {"written", HoldForWriting},
                              {"read range", HoldReadRange},
                              {"write range", HoldWriteRange},
                              {"flock", HoldFlock}};
    for (const WayToHold& way : ways) {
      SCOPED_TRACE(way.name);
      // The table of open files, where leases are refused, is read anew
      // while this way holds the file: one read for an earlier way would
      // still name inodes that other processes have since freed, and the
      // new STALE file may have one of them.
      EndRun();
      const fs::path held = c_ / "LIVE" / "PDOXUSRS.NET";
      WriteBytes(held, "live session");
      const auto written = fs::last_write_time(held);
      WriteBytes(c_ / "STALE" / "PDOXUSRS.NET", "stale");
      {
        Session session(held, way.hold);
        ASSERT_TRUE(session.holding());
        EXPECT_EQ(RemoveLockFile("C:\\LIVE\\PDOXUSRS.NET"),
                  RemoveOutcome::kKept);
        EXPECT_EQ(RemoveLockFile("C:\\STALE\\PDOXUSRS.NET"),
                  RemoveOutcome::kRemoved);
      }
      EXPECT_EQ(ReadBytes(held), "live session");
      EXPECT_EQ(fs::last_write_time(held), written);
      EXPECT_FALSE(fs::exists(c_ / "STALE" / "PDOXUSRS.NET"));
    }
  }
  // RemoveLockFile as run by an unprivileged user, in a child process, with
  // the way to the drive open to everyone.
  RemoveOutcome RemoveAsNobody(const char* path) {
    fs::permissions(drives_.root(), fs::perms::all & ~fs::perms::others_write &
                                        ~fs::perms::group_write);
    fs::permissions(drives_.prefix(),
                    fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      _exit(static_cast<int>(RemoveLockFile(path)));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 99) {
      ADD_FAILURE() << "cannot run as an unprivileged user";
      return RemoveOutcome::kRemoved;
    }
    return static_cast<RemoveOutcome>(WEXITSTATUS(status));
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(InUseTest, FilesOpenInAnotherProcessAreKept) {
  ExpectHeldFilesKept();
  // The lease alone tells: with the system's list of open files unreadable,
  // which would keep every file asked about, the same files go and stay.
  fake::Fault(FaultPoint::kOpeners) = {.fail = -1};
  ExpectHeldFilesKept();
}

// The free file goes, so the list of open files was read and showed no
// other opener: unreadable, it would have kept the file as well.
TEST_F(InUseTest, WhereLeasesAreRefusedTheOpenFilesDecide) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  ExpectHeldFilesKept();
}

TEST_F(InUseTest, AFileThatCannotBeCheckedIsKept) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  fake::Fault(FaultPoint::kOpeners) = {.fail = -1};
  WriteBytes(c_ / "PARADOX.NET", "unknown");
  EXPECT_EQ(RemoveLockFile("C:\\PARADOX.NET"), RemoveOutcome::kKept);
  EXPECT_EQ(ReadBytes(c_ / "PARADOX.NET"), "unknown");
}

// An open that comes in while the file is being removed waits on the lease;
// the file is then put back under its name, whole.
TEST_F(InUseTest, AFileOpenedWhileItIsRemovedComesBack) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "opened late");
  const auto written = fs::last_write_time(c_ / "T" / "PARADOX.NET");
  fake::Fault(FaultPoint::kLateOpen) = {.fail = -1};
  EXPECT_EQ(RemoveLockFile("C:\\T\\PARADOX.NET"), RemoveOutcome::kKept);
  EXPECT_EQ(ReadBytes(c_ / "T" / "PARADOX.NET"), "opened late");
  EXPECT_EQ(fs::last_write_time(c_ / "T" / "PARADOX.NET"), written);
  EXPECT_EQ(testing::TreeListing(c_),
            (std::vector<std::string>{"T", "T/PARADOX.NET"}));
  // Without a late open it goes, and no second name is left behind.
  fake::ResetHost();
  EXPECT_EQ(RemoveLockFile("C:\\T\\PARADOX.NET"), RemoveOutcome::kRemoved);
  EXPECT_EQ(testing::TreeListing(c_), (std::vector<std::string>{"T"}));
}

// A file under another's write lease (a Samba oplock) is in use, and the
// lease holds: the table of locks names its holder before the file is
// opened, and where the table changed while it was read and missed the
// lease, the process that the table of open files names with the file
// open tells it holds one. Where neither can be read, the open says so
// (and begins to break the lease): in use all the same, not unreachable.
TEST_F(InUseTest, AFileUnderAnothersLeaseIsInUse) {
  const struct {
    const char* name;
    bool lock_table_misses;
    bool open_files_unread;
  } cases[] = {{"the lock table names it", false, false},
               {"the open files name it", true, false},
               {"neither names it", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun();  // the open files are read anew
    fake::Fault(FaultPoint::kLockTable) = {.fail =
                                               c.lock_table_misses ? -1 : 0};
    fake::Fault(FaultPoint::kOpeners) = {.fail = c.open_files_unread ? -1 : 0};
    const fs::path file = c_ / "T" / "PARADOX.NET";
    WriteBytes(file, "leased");
    Session session(file, testing::HoldUnderLease);
    ASSERT_TRUE(session.holding());
    const Removal removal = RemoveLockFileFully("C:\\T\\PARADOX.NET");
    EXPECT_EQ(removal.outcome, RemoveOutcome::kKept);
    EXPECT_EQ(removal.reason, KeptReason::kInUse);
    if (!c.open_files_unread) {
      EXPECT_EQ(removal.opener, session.pid());
      EXPECT_EQ(waitpid(session.pid(), nullptr, WNOHANG), 0)
          << "the lease was broken";
    }
    EXPECT_EQ(ReadBytes(file), "leased");  // this open breaks the lease
  }
}

// "Gone" only when the directory was read and the name is not in it.
TEST_F(InUseTest, OnlyAnEntryMissingFromItsDirectoryIsAbsent) {
  WriteBytes(c_ / "T" / "PARADOX.LCK", "upper");
  WriteBytes(c_ / "T" / "paradox.lck", "lower, read-only");
  testing::MakeReadOnly(c_ / "T" / "paradox.lck");
  ASSERT_EQ(mkfifo((c_ / "T" / "PARADOX.NET").c_str(), 0666), 0);
  ASSERT_EQ(
      mknod((c_ / "T" / "PDOXUSRS.NET").c_str(), S_IFCHR | 0666, makedev(1, 3)),
      0);
  const struct {
    const char* path;
    RemoveOutcome outcome;
  } cases[] = {
      // The entry itself was removed; the read-only case variant beside it
      // plays no part.
      {"C:\\T\\PARADOX.LCK", RemoveOutcome::kRemoved},
      {"C:\\T\\PARADOX.LCK", RemoveOutcome::kKept},   // now the variant is it
      {"C:\\T\\PARADOX.NET", RemoveOutcome::kKept},   // a pipe
      {"C:\\T\\PDOXUSRS.NET", RemoveOutcome::kKept},  // a device
      {"C:\\T\\$PALMEM$", RemoveOutcome::kAbsent},
      {"C:\\GONE\\$PALMEM$",
       RemoveOutcome::kKept},  // its directory is not there
      {"Q:\\T\\$PALMEM$", RemoveOutcome::kKept},
      {"C:\\T\\..\\T\\$PALMEM$", RemoveOutcome::kKept},
      {"/etc/passwd", RemoveOutcome::kKept},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoveLockFile(c.path), c.outcome) << c.path;
  }
  EXPECT_EQ(ReadBytes(c_ / "T" / "paradox.lck"), "lower, read-only");
  EXPECT_TRUE(testing::EntryExists(c_ / "T" / "PARADOX.NET"));
  EXPECT_TRUE(testing::EntryExists(c_ / "T" / "PDOXUSRS.NET"));
}

// Run as a user the directory shuts out, the program cannot say the file
// is gone: it is still there.
TEST_F(InUseTest, AnUnreadableDirectoryIsNotAnEmptyOne) {
  WriteBytes(c_ / "SHUT" / "PARADOX.NET", "x");
  fs::permissions(c_ / "SHUT", fs::perms::owner_all);
  EXPECT_EQ(RemoveAsNobody("C:\\SHUT\\PARADOX.NET"), RemoveOutcome::kKept);
  EXPECT_EQ(ReadBytes(c_ / "SHUT" / "PARADOX.NET"), "x");
}

// Where leases are refused, a file held by a thread of a process whose
// first thread has ended, or by a thread with a descriptor table of its own,
// is still open: /proc/PID/fd shows neither, /proc/PID/task/TID/fd does.
// The file is held by a second thread of the session. Either the first
// thread ends, and the process's descriptors show only under the second
// (kFirstThreadEnds), or the second has a descriptor table of its own.
template <bool kFirstThreadEnds>
bool HoldInSecondThread(const char* file) {
  static const char* path;
  path = file;
  pthread_t thread;
  const auto hold = [](void*) -> void* {
    if (!kFirstThreadEnds && unshare(CLONE_FILES) != 0) _exit(1);
    Session::SayHolding(open(path, O_RDWR) >= 0);
    Session::WaitForRelease();
  };
  if (pthread_create(&thread, nullptr, hold, nullptr) != 0) return false;
  if (kFirstThreadEnds) syscall(SYS_exit, 0);  // this thread only
  pthread_join(thread, nullptr);
  return false;
}

// The first thread's end shows as a zombie state of the process.
void WaitUntilFirstThreadEnded(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line) && !line.starts_with("State:")) {
    }
    if (line.find('Z') != std::string::npos) return;
    usleep(2000);
  }
}

// Attack: the session's descriptor lives only in one thread's table, which
// /proc/PID/fd does not show.
TEST_F(InUseTest, WhereLeasesAreRefusedFilesHeldByThreadsAreKept) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  const WayToHold ways[] = {{"first thread ended", HoldInSecondThread<true>},
                            {"own table", HoldInSecondThread<false>}};
  for (const WayToHold& way : ways) {
    SCOPED_TRACE(way.name);
    const fs::path held = c_ / "LIVE" / "PARADOX.NET";
    WriteBytes(held, "live session");
    Session session(held, way.hold);
    ASSERT_TRUE(session.holding());
    if (way.hold == HoldInSecondThread<true>) {
      WaitUntilFirstThreadEnded(session.pid());
    }
    EXPECT_EQ(RemoveLockFile("C:\\LIVE\\PARADOX.NET"), RemoveOutcome::kKept);
    EXPECT_EQ(ReadBytes(held), "live session");
  }
}

// A session's descriptor passed to another process is, while in flight, in
// no process's descriptor table; the lock it holds still keeps the file.
// The session locks the file, then sends its only descriptor over a socket
// to no one and closes it: the lock stands while the descriptor is in flight.
template <bool kFlock>
bool HoldLockInFlight(const char* file) {
  int pair[2];
  const int fd = open(file, O_RDONLY);
  if (fd < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  if (kFlock ? flock(fd, LOCK_SH) != 0 : !LockRange(fd, F_RDLCK, F_OFD_SETLK)) {
    return false;
  }
  char byte = 'x';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return sendmsg(pair[0], &message, 0) == 1 && close(fd) == 0;
}

TEST_F(InUseTest, WhereLeasesAreRefusedLocksAloneKeepTheFile) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  const WayToHold ways[] = {{"flock", HoldLockInFlight<true>},
                            {"range", HoldLockInFlight<false>}};
  for (const WayToHold& way : ways) {
    SCOPED_TRACE(way.name);
    const fs::path held = c_ / "NET" / "PDOXUSRS.NET";
    WriteBytes(held, "locked");
    Session session(held, way.hold);
    ASSERT_TRUE(session.holding());
    EXPECT_EQ(RemoveLockFile("C:\\NET\\PDOXUSRS.NET"), RemoveOutcome::kKept);
    EXPECT_EQ(ReadBytes(held), "locked");
  }
}

// Run as a user who cannot see other users' descriptors, a file whose
// openers cannot all be seen is kept where leases are refused.
TEST_F(InUseTest, OpenersThatCannotBeSeenAreNotNone) {
  fake::Fault(FaultPoint::kLease) = {.fail = -1};
  WriteBytes(c_ / "OPEN" / "PARADOX.NET", "x");
  fs::permissions(c_ / "OPEN", fs::perms::all);
  ASSERT_EQ(chown((c_ / "OPEN" / "PARADOX.NET").c_str(), 65534, 65534), 0);
  EXPECT_EQ(RemoveAsNobody("C:\\OPEN\\PARADOX.NET"), RemoveOutcome::kKept);
  EXPECT_EQ(ReadBytes(c_ / "OPEN" / "PARADOX.NET"), "x");
}

// Run as a user who may read a directory but not look up names in it, the
// program cannot say the file is gone.
TEST_F(InUseTest, ADirectoryThatCannotBeSearchedIsNotAnEmptyOne) {
  WriteBytes(c_ / "NOX" / "PARADOX.NET", "x");
  fs::permissions(c_ / "NOX", fs::perms::owner_all | fs::perms::others_read);
  EXPECT_EQ(RemoveAsNobody("C:\\NOX\\PARADOX.NET"), RemoveOutcome::kKept);
  EXPECT_EQ(ReadBytes(c_ / "NOX" / "PARADOX.NET"), "x");
}

}  // namespace
}  // namespace kelvane
