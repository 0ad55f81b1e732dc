#include "classify/deletion_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::DirLockBytes;
using testing::WriteBytes;

class DeletionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::ResetHost();
    c_ = drives_.AddDrive('C');
  }
  // Writes the found-files list with CR LF line ends and builds the lists.
  RunState Build(const std::vector<std::string>& found) {
    std::string text;
    for (const std::string& line : found) text += line + "\r\n";
    WriteBytes(drives_.work() / "____temp.lst", text);
    RunState run;
    BuildDeletionList(run);
    return run;
  }
  std::string LockListFile() {
    return testing::ReadBytes(drives_.work() / "____lock.lst");
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(DeletionListTest, WithoutDirectoryLocksEveryLineIsToBeDeleted) {
  WriteBytes(c_ / "A" / "PDOXUSRS.LCK", "user");
  const std::vector<std::string> found = {"C:\\A\\PARADOX.LCK",
                                          "C:\\A\\PDOXUSRS.LCK",
                                          "C:\\A\\PARADOX.NET",
                                          "short",
                                          "",
                                          "C:\\B\\$PALMEM$"};
  const RunState run = Build(found);
  EXPECT_TRUE(run.dir_locks.empty());
  EXPECT_EQ(run.deletions, found);
  EXPECT_EQ(
      LockListFile(),
      "C:\\A\\PARADOX.LCK\r\nC:\\A\\PDOXUSRS.LCK\r\nC:\\A\\PARADOX.NET\r\n"
      "short\r\n\r\nC:\\B\\$PALMEM$\r\n");
}

TEST_F(DeletionListTest, DirectoryLockAndItsParadoxLckAreSparedNothingElse) {
  WriteBytes(c_ / "Shared" / "PdoxUsrs.lck", DirLockBytes());
  WriteBytes(c_ / "Other" / "PDOXUSRS.LCK", "a user lock");
  const RunState run = Build({
      "C:\\Shared\\Paradox.lck",
      "C:\\Other\\PARADOX.LCK",
      "C:\\Shared\\PdoxUsrs.lck",
      "C:\\Other\\PDOXUSRS.LCK",
      "C:\\Shared\\PARADOX.NET",
      "C:\\Shared\\Sub\\PARADOX.LCK",
      "C:\\Missing\\PDOXUSRS.LCK",
  });
  // Pass-1 entries upper-cased, PARADOX.LCK as read; a PDOXUSRS.LCK that
  // cannot be opened counts as a directory lock.
  const std::vector<std::string> dir_locks = {"C:\\SHARED\\PDOXUSRS.LCK",
                                              "C:\\MISSING\\PDOXUSRS.LCK",
                                              "C:\\Shared\\Paradox.lck"};
  const std::vector<std::string> deletions = {
      "C:\\Other\\PARADOX.LCK", "C:\\Other\\PDOXUSRS.LCK",
      "C:\\Shared\\PARADOX.NET", "C:\\Shared\\Sub\\PARADOX.LCK"};
  EXPECT_EQ(run.dir_locks, dir_locks);
  EXPECT_EQ(run.deletions, deletions);
}

TEST_F(DeletionListTest, DriveSearchedTwiceGivesEveryEntryTwice) {
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", "");
  const RunState run = Build({"C:\\S\\PARADOX.LCK", "C:\\S\\PDOXUSRS.LCK",
                              "C:\\S\\PARADOX.NET", "C:\\S\\PARADOX.LCK",
                              "C:\\S\\PDOXUSRS.LCK", "C:\\S\\PARADOX.NET"});
  EXPECT_EQ(run.dir_locks, (std::vector<std::string>{
                               "C:\\S\\PDOXUSRS.LCK", "C:\\S\\PDOXUSRS.LCK",
                               "C:\\S\\PARADOX.LCK", "C:\\S\\PARADOX.LCK"}));
  EXPECT_EQ(run.deletions, (std::vector<std::string>{"C:\\S\\PARADOX.NET",
                                                     "C:\\S\\PARADOX.NET"}));
}

TEST_F(DeletionListTest, EverythingSparedLeavesAnEmptyDeletionList) {
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", "\x23");
  const RunState run = Build({"C:\\S\\PARADOX.LCK", "C:\\S\\PDOXUSRS.LCK"});
  EXPECT_EQ(run.dir_locks.size(), 2u);
  EXPECT_TRUE(run.deletions.empty());
  EXPECT_EQ(LockListFile(), "");
}

TEST_F(DeletionListTest, OnlyFirstPassLocksServeAsDirectories) {
  // Were the moved "C:\S\PARADOX.LCK" used as a directory lock, its
  // directory part "C:\S" would spare "C:\SPARADOX.LCK".
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", "");
  const RunState run =
      Build({"C:\\S\\PARADOX.LCK", "C:\\S\\PDOXUSRS.LCK", "C:\\SPARADOX.LCK"});
  EXPECT_EQ(run.dir_locks.size(), 2u);
  EXPECT_EQ(run.deletions, (std::vector<std::string>{"C:\\SPARADOX.LCK"}));
}

TEST_F(DeletionListTest, MoreThanThreeHundredEntriesAreAllKept) {
  std::vector<std::string> found;
  for (int i = 0; i < 1000; ++i) {
    found.push_back("C:\\D" + std::to_string(i) + "\\PARADOX.NET");
  }
  EXPECT_EQ(Build(found).deletions, found);
}

TEST_F(DeletionListTest, AFailedLineReadEndsThatFile) {
  // Pass 1 reads two lines, then fails: the file ends there for pass 1 only.
  fake::Fault(FaultPoint::kReadLine) = {2, 1, 0};
  const RunState run = Build(
      {"C:\\A\\PARADOX.NET", "C:\\B\\PARADOX.NET", "C:\\C\\PDOXUSRS.LCK"});
  EXPECT_TRUE(run.dir_locks.empty());  // pass 1 never saw the third line
  EXPECT_EQ(run.deletions.size(), 3u);
}

TEST_F(DeletionListTest, UnwritableDeletionListFileLeavesNothingToDelete) {
  fake::Fault(FaultPoint::kWrite) = {0, -1, 0};
  const RunState run = Build({"C:\\A\\PARADOX.NET"});
  EXPECT_TRUE(run.deletions.empty());
  fake::ResetHost();
  fake::Fault(FaultPoint::kCreate) = {0, 1, 0};
  EXPECT_TRUE(Build({"C:\\A\\PARADOX.NET"}).deletions.empty());
}

TEST_F(DeletionListTest, StaleDeletionListFileIsNeverReadBack) {
  WriteBytes(c_ / "precious.txt", "keep");
  WriteBytes(drives_.work() / "____lock.lst", "C:\\precious.txt\r\n");
  testing::MakeReadOnly(drives_.work() / "____lock.lst");
  const RunState run = Build({"C:\\A\\PARADOX.NET"});
  EXPECT_TRUE(run.deletions.empty());
}

}  // namespace
}  // namespace kelvane
