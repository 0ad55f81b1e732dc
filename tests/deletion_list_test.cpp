#include "classify/deletion_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::DirLockBytes;
using testing::ReadBytes;
using testing::WriteBytes;

class DeletionListTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }
  // The found-files list as one search of drive C for all names gave it,
  // and the lists built from it.
  RunState Build(const std::vector<std::string>& found) {
    std::string text;
    for (const std::string& line : found) text += line + "\r\n";
    WriteBytes(drives_.work() / "____temp.lst", text);
    RunState run;
    run.accepted_drives = {'C'};
    EXPECT_TRUE(OpenFileForReading("____temp.lst", run.found_list_file));
    for (const std::string& line : found) run.found.push_back({line, 'C', {}});
    end_ = BuildDeletionList(run);
    return run;
  }
  std::string LockListFile() {
    return testing::ReadBytes(drives_.work() / "____lock.lst");
  }
  testing::TempDrives drives_;
  fs::path c_;
  StageEnd end_ = StageEnd::kGoOn;
};

TEST_F(DeletionListTest, WithoutDirectoryLocksEveryLockFileIsToBeDeleted) {
  WriteBytes(c_ / "A" / "PDOXUSRS.LCK", "user");
  const std::vector<std::string> found = {
      "C:\\A\\PARADOX.LCK", "C:\\A\\PDOXUSRS.LCK", "C:\\A\\PARADOX.NET",
      "C:\\B\\$PALMEM$", "c:\\b\\pdoxusrs.net"};
  const RunState run = Build(found);
  EXPECT_EQ(end_, StageEnd::kGoOn);
  EXPECT_TRUE(run.dir_locks.empty());
  EXPECT_EQ(run.deletions, found);
  EXPECT_EQ(
      LockListFile(),
      "C:\\A\\PARADOX.LCK\r\nC:\\A\\PDOXUSRS.LCK\r\nC:\\A\\PARADOX.NET\r\n"
      "C:\\B\\$PALMEM$\r\nc:\\b\\pdoxusrs.net\r\n");
}

// Lines that do not name a lock file on a searched drive are neither spared
// nor deleted nor counted, whoever wrote them.
TEST_F(DeletionListTest, OnlyLockFilesOnSearchedDrivesAreTaken) {
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", DirLockBytes());
  const RunState run = Build({
      "C:\\S\\PDOXUSRS.LCK",
      "short",
      "",
      "C:\\DATA\\CUSTOMER.DB",
      "C:\\DATA\\PARADOX.NET\\TABLE.DB",  // inside a directory of that name
      "PARADOX.NET",
      "DATA\\PARADOX.NET",
      "D:\\T\\PARADOX.NET",  // a drive this run did not search
      "Z:\\etc\\PARADOX.NET",
      "/etc/PARADOX.NET",
      "C:PARADOX.NET",
      "C:\\..\\PARADOX.NET",
      "C:\\T\\.\\PARADOX.NET",
      "C:\\T\\\\PARADOX.NET",
      "C:\\T/..\\PARADOX.NET",
      "C:\\T\x1b[2J\\PARADOX.NET",  // a name Linux allows
      "C:\\T\\PARADOX.NET.OLD",
      "C:\\T\\XPARADOX.NET",
      "C:\\S\\X\\..\\PARADOX.LCK",
      std::string("C:\\T\0\\PARADOX.NET", 17),
      "C:\\T\\PARADOX.NET",
  });
  EXPECT_EQ(run.dir_locks, (std::vector<std::string>{"C:\\S\\PDOXUSRS.LCK"}));
  EXPECT_EQ(run.deletions,
            (std::vector<std::string>{"C:\\T\x1b[2J\\PARADOX.NET",
                                      "C:\\T\\PARADOX.NET"}));
  EXPECT_TRUE(run.not_attempted.empty());
}

// On Windows a '?' stands for a character the interpreter's code page
// lacks; on Linux it is a character a name may hold, so the line names the
// file it says, and no look-alike.
TEST_F(DeletionListTest, QuestionMarksAreNameCharactersOnLinux) {
  WriteBytes(c_ / "caf_" / "PARADOX.NET", "a look-alike");
  const RunState run = Build({"C:\\caf?\\PARADOX.NET", "C:\\T\\PARADOX.NET",
                              "C:\\?\\DATA.DB", "D:\\?\\PARADOX.NET"});
  EXPECT_EQ(run.deletions, (std::vector<std::string>{"C:\\caf?\\PARADOX.NET",
                                                     "C:\\T\\PARADOX.NET"}));
  EXPECT_TRUE(run.not_attempted.empty());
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
  // Directory locks as listed (on Linux an upper-cased path may name no
  // file), then the PARADOX.LCK beside each; a PDOXUSRS.LCK that cannot be
  // opened counts as a directory lock.
  const std::vector<std::string> dir_locks = {"C:\\Shared\\PdoxUsrs.lck",
                                              "C:\\Missing\\PDOXUSRS.LCK",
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
  // Not a lock file's name: neither spared nor deleted.
  EXPECT_TRUE(run.deletions.empty());
}

// On Linux two directories may differ only in case, and so may two files in
// one directory: each line is judged as listed.
TEST_F(DeletionListTest, DirectoriesAreComparedAsListed) {
  WriteBytes(c_ / "s" / "PDOXUSRS.LCK", DirLockBytes());
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", "a user lock");
  WriteBytes(c_ / "s" / "pdoxusrs.lck", "another user lock");
  const RunState run =
      Build({"C:\\s\\PARADOX.LCK", "C:\\S\\PARADOX.LCK", "C:\\s\\PDOXUSRS.LCK",
             "C:\\S\\PDOXUSRS.LCK", "C:\\s\\pdoxusrs.lck"});
  EXPECT_EQ(run.dir_locks, (std::vector<std::string>{"C:\\s\\PDOXUSRS.LCK",
                                                     "C:\\s\\PARADOX.LCK"}));
  EXPECT_EQ(run.deletions, (std::vector<std::string>{"C:\\S\\PARADOX.LCK",
                                                     "C:\\S\\PDOXUSRS.LCK",
                                                     "C:\\s\\pdoxusrs.lck"}));
}

TEST_F(DeletionListTest, MoreThanThreeHundredEntriesAreAllKept) {
  std::vector<std::string> found;
  for (int i = 0; i < 1000; ++i) {
    found.push_back("C:\\D" + std::to_string(i) + "\\PARADOX.NET");
  }
  EXPECT_EQ(Build(found).deletions, found);
}

// A line of ____lock.lst that cannot be read back ends the read-back; the
// files written but not read back are reported, never dropped.
TEST_F(DeletionListTest, AFailedLineReadEndsTheReadBack) {
  fake::Fault(FaultPoint::kReadLine) = {.pass = 1, .fail = 1};
  const std::vector<std::string> found = {
      "C:\\A\\PARADOX.NET", "C:\\B\\PARADOX.NET", "C:\\C\\PARADOX.NET"};
  RunState run = Build(found);
  EXPECT_EQ(run.deletions, (std::vector<std::string>{found[0]}));
  EXPECT_EQ(run.not_attempted, (std::vector<std::string>{found[1], found[2]}));
  CloseFile(run.deletion_list_file);
}

// Once a write fails nothing more is written, so ____lock.lst never skips a
// line; the files that found no room are reported, not dropped.
TEST_F(DeletionListTest, LinesWithoutRoomInTheListAreNotListed) {
  const std::vector<std::string> found = {
      "C:\\A\\PARADOX.NET", "C:\\B\\PARADOX.NET", "C:\\C\\PARADOX.NET"};
  fake::Fault(FaultPoint::kWrite) = {.pass = 1, .fail = 1};
  RunState run = Build(found);
  EXPECT_EQ(end_, StageEnd::kGoOn);
  EXPECT_EQ(run.deletions, (std::vector<std::string>{found[0]}));
  EXPECT_EQ(run.not_attempted, (std::vector<std::string>{found[1], found[2]}));
  EXPECT_EQ(LockListFile(), found[0] + "\r\n");
  CloseFile(run.deletion_list_file);

  fake::ResetHost();
  fake::Fault(FaultPoint::kWrite) = {.fail = -1};
  run = Build(found);
  EXPECT_TRUE(run.deletions.empty());
  EXPECT_EQ(run.not_attempted, found);
  CloseFile(run.deletion_list_file);
}

// A ____lock.lst that this run cannot make is some earlier run's or someone
// else's: nothing is deleted, and the run says why.
TEST_F(DeletionListTest, DeletionListFileThatCannotBeMadeEndsTheRun) {
  WriteBytes(c_ / "precious.txt", "keep");
  WriteBytes(drives_.work() / "____lock.lst", "C:\\precious.txt\r\n");
  testing::MakeReadOnly(drives_.work() / "____lock.lst");
  const RunState run = Build({"C:\\A\\PARADOX.NET"});
  EXPECT_EQ(end_, StageEnd::kEndRun);
  EXPECT_TRUE(run.deletions.empty());
  EXPECT_EQ(fake::PrintedLines(),
            (std::vector<std::string>{
                "",
                " Cannot make a new ____lock.lst in the current directory: "
                "nothing deleted",
                ""}));
  EXPECT_EQ(ReadBytes(drives_.work() / "____lock.lst"), "C:\\precious.txt\r\n");
  // This run's found-files list is gone with it.
  EXPECT_FALSE(fs::exists(drives_.work() / "____temp.lst"));
}

// The list read back is the file this run wrote, wherever its name points
// by then.
TEST_F(DeletionListTest, ReadBackIsOfTheFileThisRunWrote) {
  WriteBytes(drives_.work() / "elsewhere.lst", "C:\\B\\PARADOX.NET\r\n");
  WriteBytes(drives_.work() / "____temp.lst", "C:\\A\\PARADOX.NET\r\n");
  RunState run;
  run.accepted_drives = {'C'};
  ASSERT_TRUE(OpenFileForReading("____temp.lst", run.found_list_file));
  run.found.push_back({"C:\\A\\PARADOX.NET", 'C', {}});
  ASSERT_EQ(BuildDeletionList(run), StageEnd::kGoOn);
  const fs::path name = drives_.work() / "____lock.lst";
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Swap the name and read again through the run's own descriptor.
  fs::rename(drives_.work() / "elsewhere.lst", name);
  RestartLines(run.deletion_list_file);
  std::string line;
  ASSERT_EQ(ReadLine(run.deletion_list_file, line), ReadLineResult::kLine);
  EXPECT_EQ(line, "C:\\A\\PARADOX.NET");
  CloseFile(run.deletion_list_file);
}

}  // namespace
}  // namespace kelvane
