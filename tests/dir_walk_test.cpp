// kelvane-cmd as the program runs it, against temporary drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

struct CmdResult {
  int status = -1;
  std::string out;
  std::string err;
};

class DirWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }

  // Runs kelvane-cmd /C text in the work directory; as an unprivileged user
  // when asked and when the test runs as root, so that permissions hold;
  // under a limit when one is given ("prlimit --nofile=8").
  CmdResult Run(const std::string& text, bool unprivileged = false,
                const std::string& limit = "") {
    const fs::path out = drives_.root() / "stdout";
    const fs::path err = drives_.root() / "stderr";
    std::string line;
    if (unprivileged && geteuid() == 0) line = kAsNobody;
    line += limit + " '" + KELVANE_CMD + "' /C " + Quoted(text) + " >'" +
            out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out),
            ReadBytes(err)};
  }

  // Runs a shell command as another user would: the one who shares the
  // tree and wants the program to write where it should not.
  void AsAttacker(const std::string& shell) {
    ASSERT_EQ(std::system(
                  (std::string(kAsNobody) + "sh -c " + Quoted(shell)).c_str()),
              0)
        << shell;
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  static constexpr const char* kAsNobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(DirWalkTest, PreorderOwnMatchesFirstNamesInUpperCaseOrder) {
  for (const char* path :
       {"zeta/PARADOX.LCK", "Alpha/paradox.lck", "alpha/Paradox.Lck",
        "alpha/sub/PARADOX.LCK", "PARADOX.LCK", "beta/x.txt",
        "Beta_/PARADOX.LCK", "m/PARADOX.LCK/inner.txt"}) {
    WriteBytes(c_ / path, "");
  }
  const CmdResult r = Run("dir c:\\Paradox.lck /s /b > found.lst");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // A directory of that name is listed too, as the system's listing does.
  EXPECT_EQ(ReadBytes(drives_.work() / "found.lst"),
            "C:\\PARADOX.LCK\r\n"
            "C:\\Alpha\\paradox.lck\r\n"
            "C:\\alpha\\Paradox.Lck\r\n"
            "C:\\alpha\\sub\\PARADOX.LCK\r\n"
            "C:\\Beta_\\PARADOX.LCK\r\n"
            "C:\\m\\PARADOX.LCK\r\n"
            "C:\\zeta\\PARADOX.LCK\r\n");
}

TEST_F(DirWalkTest, WildcardsAndStartingBelowTheRoot) {
  for (const char* path :
       {"data/PDOXUSRS.NET", "data/PARADOX.NET", "data/notes.txt",
        "data/sub/old.net", "other/x.net"}) {
    WriteBytes(c_ / path, "");
  }
  EXPECT_EQ(Run("dir C:\\DATA\\*.net /s /b").out,
            "C:\\data\\PARADOX.NET\r\nC:\\data\\PDOXUSRS.NET\r\n"
            "C:\\data\\sub\\old.net\r\n");
  EXPECT_EQ(Run("dir C:\\data\\p?ox*.net /s /b").out,
            "C:\\data\\PDOXUSRS.NET\r\n");
  // Without /S only the named directory, and /B alone gives bare names.
  EXPECT_EQ(Run("dir C:\\data\\*.net /b").out,
            "PARADOX.NET\r\nPDOXUSRS.NET\r\n");
}

TEST_F(DirWalkTest, AppendAddsTruncateReplaces) {
  WriteBytes(c_ / "PARADOX.LCK", "");
  WriteBytes(drives_.work() / "list.lst", "earlier\r\n");
  EXPECT_EQ(Run("dir C:\\paradox.lck /s /b >> list.lst").status, 0);
  EXPECT_EQ(ReadBytes(drives_.work() / "list.lst"),
            "earlier\r\nC:\\PARADOX.LCK\r\n");
  EXPECT_EQ(Run("dir C:\\paradox.lck /s /b > list.lst").status, 0);
  EXPECT_EQ(ReadBytes(drives_.work() / "list.lst"), "C:\\PARADOX.LCK\r\n");
  EXPECT_EQ(testing::TreeListing(drives_.work()),
            (std::vector<std::string>{"list.lst"}));
}

TEST_F(DirWalkTest, NothingFoundWritesNothingAndSaysSo) {
  WriteBytes(c_ / "a" / "other.lck", "");
  WriteBytes(drives_.work() / "list.lst", "earlier\r\n");
  const CmdResult r = Run("dir C:\\paradox.lck /s /b >> list.lst");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "File not found\n");
  EXPECT_EQ(ReadBytes(drives_.work() / "list.lst"), "earlier\r\n");
  // A drive that cannot be opened is no drive with nothing on it.
  const CmdResult missing_drive = Run("dir Q:\\paradox.lck /s /b >> list.lst");
  EXPECT_EQ(missing_drive.status, 2);
  EXPECT_EQ(ReadBytes(drives_.work() / "list.lst"), "earlier\r\n");
}

TEST_F(DirWalkTest, UnknownCommandsAndSwitchesAreRefused) {
  const CmdResult bad = Run("del C:\\paradox.lck");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "Bad command or file name\n");
  EXPECT_EQ(Run("dir C:\\paradox.lck /x").status, 2);
}

TEST_F(DirWalkTest, LinksAreListedButNeverEntered) {
  const fs::path outside = drives_.root() / "outside";
  WriteBytes(outside / "PARADOX.LCK", "victim");
  WriteBytes(c_ / "real" / "PARADOX.LCK", "");
  fs::create_directory_symlink(outside, c_ / "out");
  fs::create_directory_symlink(c_, c_ / "real" / "loop");
  fs::create_directories(c_ / "real" / "sub");
  fs::create_symlink(outside / "PARADOX.LCK",
                     c_ / "real" / "sub" / "PARADOX.LCK");
  const CmdResult r = Run("dir C:\\paradox.lck /s /b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "C:\\real\\PARADOX.LCK\r\nC:\\real\\sub\\PARADOX.LCK\r\n");
}

// Names Windows forbids are listed and entered as they are; only what
// cannot stand as one component of one line is passed over.
TEST_F(DirWalkTest, NamesThatCannotStandInALineAreNeitherListedNorEntered) {
  WriteBytes(c_ / "evil\r\nC:\\victim" / "PARADOX.LCK", "");
  WriteBytes(c_ / "back\\slash" / "PARADOX.LCK", "");
  WriteBytes(c_ / "PARADOX.LCK\nC:\\x", "");
  WriteBytes(c_ / "star*" / "PARADOX.LCK", "");
  WriteBytes(c_ / "Q&A: 2024" / "PARADOX.LCK", "");
  WriteBytes(c_ / "\xe9t\xe9" / "PARADOX.LCK", "");
  const CmdResult r = Run("dir C:\\*.lck* /s /b");
  // The names that cannot be written leave the listing not whole.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "C:\\Q&A: 2024\\PARADOX.LCK\r\n"
            "C:\\star*\\PARADOX.LCK\r\n"
            "C:\\\xe9t\xe9\\PARADOX.LCK\r\n");
}

// A name that cannot be written as a line is a gap only where it can hide
// something looked for: a directory the walk would enter, or a name a
// pattern matches (case aside, as everywhere). An ordinary file of any
// other name hides nothing, and a link is never entered. Each case stands
// alone in C:\in, beside real lock files.
TEST_F(DirWalkTest, AnUnwritableNameIsAGapOnlyWhereItCanHideAMatch) {
  enum class Kind { kFile, kDirectory, kLockInside, kLink };
  const struct {
    const char* what;
    Kind kind;
    std::string name;
    const char* command;
    const char* listed;  // the real lock files' lines
    bool gap;
  } cases[] = {
      {"file, backslash", Kind::kFile, "odd\\name.txt",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", false},
      {"file, line feed", Kind::kFile, "odd\nname.txt",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", false},
      {"file, carriage return", Kind::kFile, "odd\rname.txt",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", false},
      {"file, not matched by a wildcard", Kind::kFile, "odd\\name.txt",
       "dir C:\\*.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", false},
      {"link to a directory", Kind::kLink, "odd\nlink",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", false},
      {"directory, not searched below", Kind::kLockInside, "odd\ndir",
       "dir C:\\in\\paradox.lck /b", "PARADOX.LCK\r\n", false},
      {"directory, backslash", Kind::kDirectory, "odd\\dir",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", true},
      {"directory, line feed, a lock file inside", Kind::kLockInside,
       "odd\ndir", "dir C:\\pdoxusrs.net /s /b", "C:\\in\\PDOXUSRS.NET\r\n",
       true},
      {"directory, carriage return", Kind::kDirectory, "odd\rdir",
       "dir C:\\paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", true},
      {"lock name, backslash", Kind::kFile, "old\\PARADOX.LCK",
       "dir C:\\*paradox.lck /s /b", "C:\\in\\PARADOX.LCK\r\n", true},
      {"lock name, line feed, other case", Kind::kFile, "Paradox\n.Lck",
       "dir C:\\PARADOX*.LCK /s /b", "C:\\in\\PARADOX.LCK\r\n", true},
      {"lock name, carriage return", Kind::kFile, "PDOXUSRS.NE\r",
       "dir C:\\pdoxusrs.ne? /s /b", "C:\\in\\PDOXUSRS.NET\r\n", true},
      {"lock name, not searched below", Kind::kFile, "x\nPARADOX.LCK",
       "dir C:\\in\\*paradox.lck /b", "PARADOX.LCK\r\n", true},
  };
  const fs::path in = c_ / "in";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(in);
    WriteBytes(in / "PARADOX.LCK", "");
    WriteBytes(in / "PDOXUSRS.NET", "");
    switch (c.kind) {
      case Kind::kFile:
        WriteBytes(in / c.name, "");
        break;
      case Kind::kDirectory:
        testing::MakeDirectories(in / c.name);
        break;
      case Kind::kLockInside:
        WriteBytes(in / c.name / "PARADOX.LCK", "");
        WriteBytes(in / c.name / "PDOXUSRS.NET", "");
        break;
      case Kind::kLink:
        WriteBytes(drives_.root() / "elsewhere" / "PARADOX.LCK", "");
        testing::MakeSymlink(in / c.name,
                             (drives_.root() / "elsewhere").string());
        break;
    }
    const CmdResult r = Run(c.command);
    EXPECT_EQ(r.out, c.listed);
    if (c.gap) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Unable to search 1 directory: " +
                           (drives_.prefix() / "dosdevices" / "c:").string() +
                           "/in\n");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

// A directory the walk may not read is passed over, and the listing says
// it is not whole, and where it could not look.
TEST_F(DirWalkTest, AnUnreadableDirectoryIsAGapInTheListing) {
  WriteBytes(c_ / "locked" / "PARADOX.LCK", "");
  WriteBytes(c_ / "open" / "PARADOX.LCK", "");
  fs::permissions(drives_.root(), fs::perms::all);  // reachable for anyone
  fs::permissions(c_ / "locked", fs::perms::none);
  const CmdResult r = Run("dir C:\\paradox.lck /s /b", true);
  fs::permissions(c_ / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "C:\\open\\PARADOX.LCK\r\n");
  EXPECT_EQ(r.err, "Unable to search 1 directory: " +
                       (drives_.prefix() / "dosdevices" / "c:").string() +
                       "/locked\n");
}

TEST_F(DirWalkTest, DeepTreesAreWalkedWithoutLimit) {
  // Deeper than the ancestors kept open and than PATH_MAX, with a match on
  // the way back up so that given-up descriptors must be found again.
  constexpr const char* kName = "directory";
  std::string expected_tail;
  std::string dos = "C:";
  const int fd = open(c_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int current = fd;
  for (int depth = 0; depth < 1500; ++depth) {
    ASSERT_EQ(mkdirat(current, kName, 0755), 0);
    if (depth == 10) {
      ASSERT_EQ(mkdirat(current, "z", 0755), 0);
      const int z = openat(current, "z", O_RDONLY | O_DIRECTORY);
      close(openat(z, "PARADOX.LCK", O_WRONLY | O_CREAT, 0644));
      close(z);
      expected_tail = dos + "\\z\\PARADOX.LCK\r\n";
    }
    const int next = openat(current, kName, O_RDONLY | O_DIRECTORY);
    if (current != fd) close(current);
    current = next;
    dos += std::string("\\") + kName;
  }
  close(openat(current, "PARADOX.LCK", O_WRONLY | O_CREAT, 0644));
  close(current);
  close(fd);
  const CmdResult r = Run("dir C:\\paradox.lck /s /b");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, dos + "\\PARADOX.LCK\r\n" + expected_tail);
}

TEST_F(DirWalkTest, FullDiskEndsTheListingAfterItsLastWholeLine) {
  if (std::system("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "this machine does not let the test mount a file system";
  }
  for (int i = 0; i < 5000; ++i) {
    WriteBytes(c_ / ("Directory" + std::to_string(i)) / "PARADOX.LCK", "");
  }
  // The listing (about 150 KiB) goes to a file system of 100 KiB.
  const fs::path disk = drives_.root() / "disk";
  fs::create_directories(disk);
  const fs::path out = drives_.root() / "status";
  const std::string line =
      "unshare -m sh -c 'mount -t tmpfs -o size=100k tmpfs \"$0\" && cd \"$0\" "
      "&& "
      "\"$1\" /C \"dir C:\\paradox.lck /s /b > list.lst\"; echo $? > \"$2\"; "
      "cp list.lst \"$2.lst\"' '" +
      disk.string() + "' '" + KELVANE_CMD + "' '" + out.string() +
      "' 2>/dev/null";
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(ReadBytes(out), "2\n");  // the failure is reported
  const std::string list = ReadBytes(out.string() + ".lst");
  ASSERT_FALSE(list.empty());
  EXPECT_TRUE(list.ends_with("\\PARADOX.LCK\r\n"));
  std::size_t lines = 0;
  for (std::size_t at = 0; at < list.size(); ++lines) {
    const std::size_t end = list.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(
        std::string_view(list).substr(at, end - at).ends_with("\\PARADOX.LCK"));
    at = end + 2;
  }
  EXPECT_LT(lines, 5000u);
}

// The bytes of a regular file, never opening a pipe or following a link.
std::string ReadIfPlain(const fs::path& file) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return ReadBytes(file);
}

// What may stand under the target's name when the listing is appended to
// it, staged the way a user sharing the directory would stage it. Only a
// regular file of the interpreter's own user, with one link and found by
// its exact name, is written to; a missing one is made new.
TEST_F(DirWalkTest, RedirectionTargetIsOnlyEverOurOwnPlainFile) {
  if (geteuid() != 0) GTEST_SKIP() << "staging another user's files needs root";
  WriteBytes(c_ / "PARADOX.LCK", "");
  fs::permissions(drives_.root(), fs::perms::all);
  fs::permissions(drives_.work(), fs::perms::all);  // anyone may plant here
  const fs::path victim = drives_.root() / "victim.db";
  const struct {
    const char* name;
    const char* attacker;  // shell run as the other user in the work dir
    const char* owner;     // shell run as root in the work dir
    bool written;          // ____temp.lst is ours afterwards and has the line
  } cases[] = {
      {"nothing there: made new", "", "", true},
      {"our own file: appended to", "", "printf 'x\r\n' > ____temp.lst", true},
      {"link to the victim", "ln -s \"$VICTIM\" ____temp.lst", "", false},
      {"dangling link", "ln -s \"$VICTIM.new\" ____temp.lst", "", false},
      {"file of the other user", "printf '' > ____temp.lst", "", false},
      {"world-writable file of the other user",
       "printf '' > ____temp.lst && chmod 666 ____temp.lst", "", false},
      {"our file with a second name", "",
       "printf '' > ____temp.lst && ln ____temp.lst second", false},
      {"our file read-only", "",
       "printf '' > ____temp.lst && chmod 444 "
       "____temp.lst",
       false},
      {"named pipe", "mkfifo ____temp.lst", "", false},
      {"directory", "mkdir ____temp.lst", "", false},
      {"our file under another case", "", "printf 'x\r\n' > ____TEMP.LST",
       true},
      {"link under another case", "ln -s \"$VICTIM\" ____TEMP.LST", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf '" + drives_.work().string() + "'/*").c_str());
    WriteBytes(victim, "precious");
    fs::permissions(victim, fs::perms::all);  // writable for the attacker too
    setenv("VICTIM", victim.c_str(), 1);
    const std::string in_work = "cd '" + drives_.work().string() + "' && ";
    if (*c.attacker != '\0') AsAttacker(in_work + c.attacker);
    if (*c.owner != '\0') {
      ASSERT_EQ(std::system((in_work + c.owner).c_str()), 0);
    }
    const std::vector<std::string> before =
        testing::TreeListing(drives_.work());
    const std::string other_case = ReadIfPlain(drives_.work() / "____TEMP.LST");
    const std::string earlier = ReadIfPlain(drives_.work() / "____temp.lst");
    const CmdResult r = Run("dir C:\\paradox.lck /s /b >> ____temp.lst");
    EXPECT_EQ(ReadBytes(victim), "precious");
    // A case variant is somebody else's name: never touched.
    EXPECT_EQ(ReadIfPlain(drives_.work() / "____TEMP.LST"), other_case);
    struct stat st {};
    const bool exists =
        lstat((drives_.work() / "____temp.lst").c_str(), &st) == 0;
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(exists && S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(ReadBytes(drives_.work() / "____temp.lst"),
                earlier + "C:\\PARADOX.LCK\r\n");
      if (earlier.empty()) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, "Access denied - ____temp.lst\n");
      EXPECT_EQ(testing::TreeListing(drives_.work()), before);
      if (exists && S_ISREG(st.st_mode)) {
        EXPECT_EQ(ReadBytes(drives_.work() / "____temp.lst"), earlier);
      }
    }
  }
  unsetenv("VICTIM");
}

// kelvane hands over the drives it holds and the list it made as open
// descriptors: the listing comes from that root and goes to that file.
TEST_F(DirWalkTest, HandedDrivesAndListsStandInForTheirNames) {
  const fs::path held = drives_.root() / "held";
  WriteBytes(held / "T" / "PARADOX.NET", "");
  WriteBytes(drives_.work() / "made.lst", "");
  const std::string run = std::string("'") + KELVANE_CMD + "' --root=K:3 " +
                          "--list=4 /C 'dir K:\\paradox.net /s /b >> " +
                          "____temp.lst' 3<'" + held.string() + "' 4<>'" +
                          (drives_.work() / "made.lst").string() + "'";
  EXPECT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(ReadBytes(drives_.work() / "made.lst"), "K:\\T\\PARADOX.NET\r\n");
  EXPECT_FALSE(fs::exists(drives_.work() / "____temp.lst"));
  // What is not a directory, or not a file, is not taken.
  for (const char* handed :
       {"--root=K:0", "--root=K:x", "--list=0", "--root=K:3 3</dev/null"}) {
    const std::string bad = std::string("'") + KELVANE_CMD + "' " + handed +
                            " /C 'dir K:\\paradox.net /s /b' >/dev/null "
                            "2>&1";
    const int status = std::system(bad.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << handed;
  }
}

// kelvane passes a stop on to its interpreter with SIGTERM: the walk ends
// at the next directory, the lines listed so far whole, and the
// interpreter ends as a stopped program does. Here the listing goes to a
// pipe that is not read until the signal is sent, so the walk is surely
// under way and not done when it comes.
TEST_F(DirWalkTest, ASignalStopsTheWalkAtTheNextDirectory) {
  for (int i = 0; i < 6000; ++i) {
    WriteBytes(c_ / testing::NumberedName("D", i / 100) /
                   testing::NumberedName("E", i) / "PARADOX.LCK",
               "");
  }
  const CmdResult whole = Run("dir C:\\paradox.lck /s /b");
  ASSERT_EQ(whole.status, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(KELVANE_CMD, KELVANE_CMD, "/C", "dir C:\\paradox.lck /s /b",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Waits until the pipe is full: the interpreter is held in a write.
  int queued = 0;
  for (int i = 0; i < 1000 && queued < 60000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ioctl(out[0], FIONREAD, &queued), 0);
  }
  ASSERT_GE(queued, 60000) << "the interpreter never filled the pipe";
  ASSERT_EQ(kill(child, SIGTERM), 0);
  std::string listed;
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    listed.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_LT(listed.size(), whole.out.size());
  EXPECT_EQ(whole.out.substr(0, listed.size()), listed);
  EXPECT_TRUE(listed.ends_with("\r\n"));
}

TEST_F(DirWalkTest, TargetMustBeABareName) {
  WriteBytes(c_ / "PARADOX.LCK", "");
  fs::create_directories(drives_.work() / "sub");
  for (const char* target : {"sub\\list.lst", "C:list.lst", "..", "."}) {
    const CmdResult r =
        Run(std::string("dir C:\\paradox.lck /s /b >> ") + target);
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_EQ(r.err, std::string("Access denied - ") + target + "\n");
  }
  EXPECT_EQ(testing::TreeListing(drives_.work()),
            (std::vector<std::string>{"sub"}));
}

// Side branches at every level of a deep chain, a match in each: the walk
// needs many directories open at once and lists something all the way.
std::string LayDeepBranchingTree(const fs::path& drive, int depth) {
  std::string expected;
  std::string dos = "C:";
  fs::path dir = drive;
  std::vector<std::string> side_lines;
  for (int level = 0; level < depth; ++level) {
    WriteBytes(dir / "PARADOX.LCK", "");
    WriteBytes(dir / "side" / "PARADOX.LCK", "");
    expected += dos + "\\PARADOX.LCK\r\n";
    side_lines.push_back(dos + "\\side\\PARADOX.LCK\r\n");
    dir /= "n";
    dos += "\\n";
  }
  // Preorder: each level's own file, then "n" (before "side"), so the side
  // branches come on the way back up.
  for (auto it = side_lines.rbegin(); it != side_lines.rend(); ++it) {
    expected += *it;
  }
  return expected;
}

TEST_F(DirWalkTest, RunningOutOfDescriptorsFailsTheListing) {
  if (KELVANE_ASAN) {
    GTEST_SKIP() << "the sanitizer's runtime needs what this test takes away";
  }
  const std::string expected = LayDeepBranchingTree(c_, 150);
  const CmdResult whole = Run("dir C:\\paradox.lck /s /b");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(whole.out, expected);
  bool failed_in_the_walk = false;
  for (int files = 4; files <= 40; files += 2) {
    SCOPED_TRACE(files);
    const CmdResult r = Run("dir C:\\paradox.lck /s /b", false,
                            "prlimit --nofile=" + std::to_string(files));
    // Descriptors inherited from the test runner can leave too few for the
    // program to be loaded at all; it never ran.
    if (r.status == 127) continue;
    // Never a listing that looks whole and is not.
    if (r.status == 0) {
      EXPECT_EQ(r.out, expected);
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(expected.starts_with(r.out));
    EXPECT_LT(r.out.size(), expected.size());
    if (r.err == "Unable to read every directory: Too many open files\n") {
      failed_in_the_walk = true;
    } else {
      EXPECT_EQ(r.err, "Unable to read the drive\n");
    }
  }
  EXPECT_TRUE(failed_in_the_walk);
}

TEST_F(DirWalkTest, ThreadsTheSystemWillNotGiveAreDoneWithout) {
  if (KELVANE_ASAN) {
    GTEST_SKIP() << "the sanitizer's runtime needs what this test takes away";
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string expected = LayDeepBranchingTree(c_, 40);
  for (int i = 0; i < 30; ++i) {
    WriteBytes(c_ / testing::NumberedName("w", i) / "x" / "PARADOX.LCK", "");
  }
  fs::permissions(drives_.root(), fs::perms::all);
  const CmdResult whole = Run("dir C:\\paradox.lck /s /b");
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_TRUE(whole.out.starts_with(expected));
  // The limit counts every process and thread of that user: 1 leaves no
  // thread to start, more leave some.
  for (const int processes : {1, 2, 3, 5}) {
    SCOPED_TRACE(processes);
    const CmdResult r = Run("dir C:\\paradox.lck /s /b", true,
                            "prlimit --nproc=" + std::to_string(processes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, whole.out);
  }
}

// Names that several paths match, in mixed case, at every level.
const char* const kLockNames[] = {"PARADOX.LCK", "paradox.lck",  "Pdoxusrs.Lck",
                                  "PARADOX.NET", "pdoxusrs.net", "$PALMEM$",
                                  "notes.txt",   "PARADOX.LCX"};

void GrowRandomTree(const fs::path& dir, std::mt19937& random, int depth,
                    int& budget) {
  std::uniform_int_distribution<int> pick(0, 7);
  for (int i = pick(random) % 4 + 1; i > 0; --i) {
    WriteBytes(dir / kLockNames[pick(random)], "");
  }
  for (int i = pick(random) % (depth < 2 ? 6 : 3); i > 0 && budget > 0; --i) {
    --budget;
    const fs::path child = dir / (std::string(i % 2 ? "Sub" : "data") +
                                  std::to_string(pick(random)));
    fs::create_directories(child);
    if (depth < 6) GrowRandomTree(child, random, depth + 1, budget);
  }
}

// One dir with several paths writes exactly what the separate
// commands write one after the other, whatever the tree: each name's lines
// for the whole walk, then the next name's.
TEST_F(DirWalkTest, SeveralSpecificationsListAsTheSeparateCommandsDo) {
  const fs::path d = drives_.AddDrive('D');
  const struct {
    std::vector<const char*> paths;
    const char* switches;
  } cases[] = {
      {{"C:\\paradox.lck", "C:\\pdoxusrs.lck", "C:\\paradox.net",
        "C:\\pdoxusrs.net", "C:\\$palmem$"},
       "/s /b"},
      {{"C:\\*.lck", "C:\\paradox.*", "C:\\paradox.lck"}, "/s /b"},
      {{"C:\\paradox.lck", "D:\\paradox.lck", "C:\\Q\\x", "C:\\*.net",
        "C:\\data1\\*.lck"},
       "/s /b"},
      {{"C:\\paradox.lck", "C:\\*.net"}, "/s"},
      {{"C:\\*.lck", "C:\\pdoxusrs.net"}, "/b"},
  };
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::system(
        ("rm -rf '" + c_.string() + "'/* '" + d.string() + "'/*").c_str());
    std::mt19937 random(seed);
    int budget = 300;
    GrowRandomTree(c_, random, 0, budget);
    WriteBytes(c_ / "Paradox.Lck", "");  // something for every case
    budget = 50;
    GrowRandomTree(d, random, 0, budget);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << c.paths[0]
                                        << " ... " << c.switches);
      fs::remove(drives_.work() / "one.lst");
      fs::remove(drives_.work() / "each.lst");
      std::string all = "dir";
      bool any = false;
      for (const char* path : c.paths) {
        all += std::string(" ") + path;
        const CmdResult r =
            Run(std::string("dir ") + path + " " + c.switches + " >> each.lst");
        ASSERT_LE(r.status, 1) << r.err;
        any = any || r.status == 0;
      }
      const CmdResult r = Run(all + " " + c.switches + " >> one.lst");
      EXPECT_EQ(r.status, any ? 0 : 1) << r.err;
      const std::string each = ReadBytes(drives_.work() / "each.lst");
      EXPECT_FALSE(each.empty());
      EXPECT_EQ(ReadBytes(drives_.work() / "one.lst"), each);
    }
  }
}

TEST_F(DirWalkTest, EachSpecificationThatMatchesNothingSaysSo) {
  WriteBytes(c_ / "a" / "PARADOX.NET", "");
  const CmdResult some =
      Run("dir C:\\paradox.lck C:\\paradox.net C:\\$palmem$ /s /b");
  EXPECT_EQ(some.status, 0);
  EXPECT_EQ(some.out, "C:\\a\\PARADOX.NET\r\n");
  EXPECT_EQ(some.err, "File not found\nFile not found\n");
  const CmdResult none = Run("dir C:\\paradox.lck C:\\Q\\paradox.net /s /b");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "File not found\nFile not found\n");
  // A drive that cannot be opened has not shown that nothing is on it.
  const CmdResult no_drive =
      Run("dir C:\\paradox.net Q:\\paradox.net /s /b >> list.lst");
  EXPECT_EQ(no_drive.status, 2);
  EXPECT_EQ(no_drive.err, "Unable to read the drive\n");
}

}  // namespace
}  // namespace kelvane
