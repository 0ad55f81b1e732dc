/*
 * Checks which paths OpenLogFile accepts for appending and what it says of those it refuses. One
 * test opens good paths, writes through AppendLogLine and looks at the bytes and mode left on
 * disk; the other lays out paths that must be refused and compares the reason given for each.
 * Relative paths in both resolve in the temporary work directory.
 */
#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
  // Each pass starts with a new handle, so the second open meets an existing file; both lines
  // being there afterwards shows that it is not truncated.
  for (const char* line : {"first", "second"}) {
    HostFileHandle file;
    std::string why;
    ASSERT_TRUE(OpenLogFile(log.string(), file, why)) << why;
    EXPECT_TRUE(AppendLogLine(*file, line));
  }
  EXPECT_EQ(ReadBytes(log), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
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
  fs::create_symlink(drives_.root() / "nothing", work() / "dangling.log");
  fs::create_hard_link(drives_.root() / "victim", work() / "hard.log");
  fs::create_directory(work() / "dir.log");
  WriteBytes(work() / "theirs.log", "theirs");
  // Giving a file to another user takes privilege on Linux, so this test stops here for an
  // ordinary user.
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
  // A refusal must not have done harm on the way: nothing was written through the links, and the
  // dangling one did not get its target created.
  EXPECT_EQ(ReadBytes(drives_.root() / "victim"), "precious");
  EXPECT_FALSE(fs::exists(drives_.root() / "nothing"));
  EXPECT_EQ(ReadBytes(work() / "theirs.log"), "theirs");
}

}  // namespace
}  // namespace kelvane
