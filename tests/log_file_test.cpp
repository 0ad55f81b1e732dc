/*
 * Checks how OpenLogFile opens a log for appending, what it refuses and the words it gives for a
 * refusal. The fixture makes its temporary tree the current directory, so the relative paths in
 * the tables resolve inside it. The tests go from making and reopening a log, to what may stand
 * under its own name, to the links and directories on the way there. Beyond the messages, they
 * look afterwards for anything written or made where a link leads.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/drive_paths.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

class LogFileTest : public ::testing::Test {
 protected:
  testing::TempDrives drives_;  // its work directory is the current one
  fs::path work() const { return drives_.work(); }
};

TEST_F(LogFileTest, MadeForTheRunnerAloneThenAppendedTo) {
  const fs::path log = work() / "logs" / "kelvane.log";
  fs::create_directory(work() / "logs");
  // Each pass opens the path anew: the first has to make the file, the second finds it holding
  // "first\n". An open that emptied it would leave only "second\n" at the end.
  for (const char* line : {"first", "second"}) {
    HostFileHandle file;
    std::string why;
    ASSERT_TRUE(OpenLogFile(log.string(), file, why)) << why;
    EXPECT_TRUE(AppendLogLine(*file, line));
  }
  EXPECT_EQ(ReadBytes(log), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A bare name is in the current directory.
  HostFileHandle bare;
  std::string why;
  ASSERT_TRUE(OpenLogFile("bare.log", bare, why)) << why;
  EXPECT_TRUE(fs::exists(work() / "bare.log"));
}

TEST_F(LogFileTest, NeverThroughALinkAndOnlyTheRunnersOwnPlainFile) {
  WriteBytes(drives_.root() / "victim", "precious");
  fs::create_symlink(drives_.root() / "victim", work() / "link.log");
  // Nothing exists at this link's target, so an open that followed the link while creating would
  // make the file there; the check on "nothing" at the end would show it.
  fs::create_symlink(drives_.root() / "nothing", work() / "dangling.log");
  fs::create_hard_link(drives_.root() / "victim", work() / "hard.log");
  fs::create_directory(work() / "dir.log");
  WriteBytes(work() / "theirs.log", "theirs");
  ASSERT_EQ(chown((work() / "theirs.log").c_str(), 65534, 65534), 0);
  WriteBytes(work() / "read-only.log", "old");
  testing::MakeReadOnly(work() / "read-only.log");
  const std::string not_own =
      "it is not a normal file of this user's with one link";
  const struct {
    const char* path;
    std::string why;
  } cases[] = {
      {"link.log", "it is a symbolic link"},
      {"dangling.log", "it is a symbolic link"},
      {"hard.log", not_own},
      {"dir.log", not_own},
      {"theirs.log", not_own},
      {"read-only.log", not_own},
      {"missing/kelvane.log", "No such file or directory"},
      {"", "it names no file"},
      {"logs/", "it names no file"},
  };
  for (const auto& c : cases) {
    HostFileHandle file;
    std::string why;
    EXPECT_FALSE(OpenLogFile(c.path, file, why)) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_FALSE(file) << c.path;
  }
  EXPECT_EQ(ReadBytes(drives_.root() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(drives_.root() / "nothing"));
  EXPECT_EQ(ReadBytes(work() / "theirs.log"), "theirs");
}

// The log's directory is reached as the drives' paths are: a link on the
// way only when nobody but the runner or root can have made or changed it,
// and a directory of the runner's or root's at the end.
TEST_F(LogFileTest, ItsDirectoryNeverThroughAnotherUsersLink) {
  // lchown gives away the link itself; chown would follow att/logs and hand over private instead.
  // A failed ASSERT leaves only the lambda, so the test goes on.
  const auto own = [](const fs::path& path) {
    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
  };
  fs::create_directory(work() / "private");  // only root may enter
  fs::permissions(work() / "private", fs::perms::owner_all);
  fs::create_directory(work() / "run");
  // Another user's directory, with its links and one of root's.
  fs::create_directory(work() / "att");
  own(work() / "att");
  fs::create_symlink(work() / "private", work() / "att" / "logs");
  own(work() / "att" / "logs");
  // The link is root's, but the owner of att could swap it for another, so the reason names the
  // directory as well as the link.
  fs::create_symlink(work() / "run", work() / "att" / "roots");
  fs::create_directory(work() / "att" / "real");
  own(work() / "att" / "real");
  // Root's links: in root's own directories, and in one open to all.
  fs::create_directory(work() / "var");
  fs::create_symlink("../run", work() / "var" / "run");
  fs::create_symlink(work() / "run", work() / "var" / "absolute");
  // Followed as root's own link, this leads on to att/logs, which is another user's. The reason
  // shows var joined with the link's text, ../att/logs.
  fs::create_symlink("../att/logs", work() / "var" / "hop");
  fs::create_directory(work() / "open");
  fs::permissions(work() / "open", fs::perms::all);
  fs::create_symlink(work() / "run", work() / "open" / "run");
  fs::create_directory(work() / "tmp");
  // With the sticky bit, users who may write here still cannot rename or remove root's link, so it
  // is followed; the same link in open, without the bit, is refused.
  fs::permissions(work() / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink(work() / "run", work() / "tmp" / "run");
  const std::string nobody = posix::UserName(65534);
  const struct {
    const char* path;
    std::string why;  // empty: opened, and made in run/
  } cases[] = {
      {"att/logs/a.log", "att/logs is a symbolic link of " + nobody + "'s"},
      {"att/roots/b.log",
       "att/roots is a symbolic link in att, which " + nobody + " may change"},
      {"att/real/c.log", "its directory att/real belongs to " + nobody},
      {"var/hop/d.log",
       "var/../att/logs is a symbolic link of " + nobody + "'s"},
      {"open/run/e.log",
       "open/run is a symbolic link in open, which other users may change"},
      {"var/run/f.log", ""},
      {"var/absolute/g.log", ""},
      {"tmp/run/h.log", ""},
      {"./var/./run/i.log", ""},
  };
  for (const auto& c : cases) {
    HostFileHandle file;
    std::string why;
    EXPECT_EQ(OpenLogFile(c.path, file, why), c.why.empty()) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    // File names differ from case to case, so one found in run/ comes from its own case.
    const std::string name = fs::path(c.path).filename().string();
    EXPECT_EQ(fs::exists(work() / "run" / name), c.why.empty()) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(work() / "private"));
  EXPECT_TRUE(fs::is_empty(work() / "att" / "real"));
}

}  // namespace
}  // namespace kelvane
