#include "platform/host_names.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/drive_files.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;

class HostNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = fs::canonical(drives_.AddDrive('C')); }
  void Hold(char letter) {
    std::string hint;
    ASSERT_EQ(HoldDrive(letter, hint), DriveHold::kHeld) << hint;
  }
  testing::TempDrives drives_;
  fs::path c_;
};

// The drive is the directory its link leads to, as held: a map changed
// since the drive was held does not change what it is.
TEST_F(HostNamesTest, ADriveIsItsHeldRootsRealPath) {
  // Not held yet: where the map says it is.
  EXPECT_EQ(DescribeDrive('C'),
            (drives_.prefix() / "dosdevices" / "c:").string());
  Hold('C');
  const fs::path link = drives_.prefix() / "dosdevices" / "c:";
  fs::remove(link);
  fs::create_symlink(drives_.root(), link);
  EXPECT_EQ(DescribeDrive('C'), c_.string());
}

TEST_F(HostNamesTest, ALockFileIsItsDirectorysRealPathAndItsStoredName) {
  testing::WriteBytes(c_ / "Shared" / "Paradox.Net", "x");
  Hold('C');
  EXPECT_EQ(HostPathOf("C:\\SHARED\\PARADOX.NET"),
            (c_ / "Shared" / "Paradox.Net").string());
  // Once it is gone, the name as the path gives it.
  EXPECT_EQ(HostPathOf("C:\\shared\\GONE.NET"),
            (c_ / "Shared" / "GONE.NET").string());
  EXPECT_EQ(HostPathOf("C:\\NOWHERE\\PARADOX.NET"), "");
}

TEST(DescribeProcessTest, NameAndUserOfALiveProcess) {
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(DescribeProcess(getpid(), ""),
            std::string("kelvane_tests, user ") + user->pw_name);
  EXPECT_EQ(DescribeProcess(0, ""), "");
  EXPECT_EQ(DescribeProcess(-1, ""), "");
}

// A process named smbd that does not run the system's smbd: not taken for
// Samba's (smbstatus is not asked), but named with the program it runs
// and its user.
TEST(DescribeProcessTest, AnSmbdNotTheSystemsIsNamedByItsProgram) {
  testing::TempDrives drives;
  const fs::path smbd = drives.root() / "smbd";
  fs::copy_file("/bin/sleep", smbd);
  fs::permissions(smbd, fs::perms::owner_all);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(smbd.c_str(), "smbd", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Named smbd once it runs the copy.
  std::string name;
  for (int i = 0; i < 500 && name != "smbd"; ++i) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::getline(comm, name);
    if (name != "smbd") usleep(2000);
  }
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(DescribeProcess(child, (drives.root() / "PARADOX.NET").string()),
            "smbd, not Samba's but " + fs::canonical(smbd).string() +
                ", user " + user->pw_name);
  ReleaseProcesses();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(DescribeErrorTest, TheSystemsWordsAndALinkOnTheWay) {
  EXPECT_EQ(DescribeError(EACCES), "Permission denied");
  EXPECT_EQ(DescribeError(ELOOP), "a symbolic link is on the way");
}

}  // namespace
}  // namespace kelvane
