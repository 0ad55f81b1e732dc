// The drive map on Linux: followed only where it is the runner's or root's,
// resolved once and held, and said where it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/drive_files.h"
#include "tests/remove_by_path.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    k_ = drives_.AddDrive('K');
    WriteBytes(k_ / "T" / "PARADOX.NET", "on K");
  }
  fs::path Map() const { return drives_.prefix() / "dosdevices"; }
  testing::TempDrives drives_;
  fs::path k_;
};

// Attack: root runs with another user's HOME or WINEPREFIX, whose drive map
// points into places only root may read. Wine refuses such a prefix; so
// does the program, and it says whose it is.
TEST_F(DriveMapTest, AMapThatIsNotTheRunnersIsNotFollowed) {
  const fs::path entry = Map() / "k:";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* hint;
  } cases[] = {
      {"prefix of another user",
       [&] { ASSERT_EQ(chown(drives_.prefix().c_str(), 65534, 65534), 0); },
       "belongs to nobody"},
      {"dosdevices of another user",
       [&] { ASSERT_EQ(chown(Map().c_str(), 65534, 65534), 0); },
       "belongs to nobody"},
      {"drive link of another user",
       [&] { ASSERT_EQ(lchown(entry.c_str(), 65534, 65534), 0); },
       "belongs to nobody"},
      {"dosdevices anyone may change",
       [&] { fs::permissions(Map(), fs::perms::all); },
       "may be changed by anyone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun();
    c.make();
    std::string hint;
    EXPECT_EQ(HoldDrive('K', hint), DriveHold::kRefused);
    EXPECT_NE(hint.find("drive K is not followed"), std::string::npos) << hint;
    EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
    // Nor is any path on it resolved through the map.
    DriveFile file;
    EXPECT_FALSE(OpenFileForReading("K:\\T\\PARADOX.NET", file));
    EXPECT_EQ(RemoveLockFile("K:\\T\\PARADOX.NET"), RemoveOutcome::kKept);
    EXPECT_EQ(ReadBytes(k_ / "T" / "PARADOX.NET"), "on K");
    ASSERT_EQ(chown(drives_.prefix().c_str(), 0, 0), 0);
    ASSERT_EQ(chown(Map().c_str(), 0, 0), 0);
    ASSERT_EQ(lchown(entry.c_str(), 0, 0), 0);
    fs::permissions(Map(), fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  }
  std::string hint;
  EXPECT_EQ(HoldDrive('K', hint), DriveHold::kHeld);
}

// Attack: the drive link is pointed elsewhere once the drive was probed. A
// held drive goes on meaning the directory it meant at the probe.
TEST_F(DriveMapTest, AHeldDriveIsNotMovedByItsMap) {
  std::string hint;
  ASSERT_EQ(HoldDrive('K', hint), DriveHold::kHeld);
  WriteBytes(drives_.root() / "elsewhere" / "T" / "PARADOX.NET", "victim");
  fs::remove(Map() / "k:");
  fs::create_directory_symlink(drives_.root() / "elsewhere", Map() / "k:");
  DriveFile file;
  ASSERT_TRUE(OpenFileForReading("K:\\T\\PARADOX.NET", file));
  std::string line;
  ASSERT_EQ(ReadLine(file, line), ReadLineResult::kLine);
  EXPECT_EQ(line, "on K");
  CloseFile(file);
  EXPECT_EQ(RemoveLockFile("K:\\T\\PARADOX.NET"), RemoveOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(k_ / "T" / "PARADOX.NET"));
  EXPECT_EQ(ReadBytes(drives_.root() / "elsewhere" / "T" / "PARADOX.NET"),
            "victim");
}

// Where a drive cannot be had, the hint says where the program looked.
TEST_F(DriveMapTest, AMissingDriveSaysWhereTheProgramLooked) {
  std::string hint;
  EXPECT_EQ(HoldDrive('P', hint), DriveHold::kMissing);
  const std::string where = (Map() / "p:").string();
  EXPECT_EQ(hint, "drive P is " + where +
                      ", which does not exist (WINEPREFIX is " +
                      drives_.prefix().string() +
                      "); --drive P=DIR makes a directory the drive");
  WriteBytes(drives_.root() / "plain", "x");
  fs::create_symlink(drives_.root() / "plain", Map() / "p:");
  EXPECT_EQ(HoldDrive('P', hint), DriveHold::kMissing);
  EXPECT_NE(hint.find("which is not a directory"), std::string::npos) << hint;
}

// On a stacked file system the holders below the layer cannot be seen:
// the hint says so. A FUSE mount (bindfs) in a mount namespace of its own.
TEST_F(DriveMapTest, AStackedFileSystemIsSaid) {
  if (std::system("command -v bindfs >/dev/null") != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "bindfs or /dev/fuse is not here";
  }
  const fs::path mounted = drives_.root() / "mounted";
  fs::create_directories(mounted);
  fs::remove(Map() / "s:");
  fs::create_directory_symlink(mounted, Map() / "s:");
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(77);
    }
    const std::string bind =
        "bindfs '" + k_.string() + "' '" + mounted.string() + "'";
    if (std::system(bind.c_str()) != 0) _exit(77);
    std::string hint;
    const bool said = HoldDrive('S', hint) == DriveHold::kHeld &&
                      hint.find("drive S is on FUSE") != std::string::npos;
    EndRun();
    umount2(mounted.c_str(), MNT_DETACH);
    _exit(said ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "FUSE cannot be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string hint;
  EXPECT_EQ(HoldDrive('K', hint), DriveHold::kHeld);
  EXPECT_EQ(hint, "");  // a local disk shows every holder
}

}  // namespace
}  // namespace kelvane
