/*
 * Drives the path-based file functions through DOS-style paths against temporary directories, one
 * of which stands for drive C. Tests seed files by their host paths, act through the functions,
 * then look at the disk by host path again, so a wrong target or a leftover shows even when the
 * return value looks right. A DriveFile goes from an open or create call through line or word
 * access to CloseFile, and some tests then reuse the same object. The expectations fix how names
 * match by case, that links are not followed, and which failures are told apart.
 */
#include "platform/drive_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_host.h"
#include "tests/remove_by_path.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// GoogleTest constructs the fixture anew for each test, so drives_ is built again and SetUp fills
// c_ before the body runs.
class DriveFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }
  // The result is saved before closing, and CloseFile runs even when the open failed, so this
  // relies on closing an unopened DriveFile being harmless.
  bool CanOpen(const char* path) {
    DriveFile file;
    const bool opened = OpenFileForReading(path, file);
    CloseFile(file);
    return opened;
  }
  // The open is checked with EXPECT because ASSERT macros return void and cannot be used in a
  // function that returns a value. Reading stops at the first result other than kLine, and the
  // caller gets what was read until then.
  std::vector<std::string> Lines(const char* path) {
    DriveFile file;
    std::vector<std::string> lines;
    EXPECT_TRUE(OpenFileForReading(path, file)) << path;
    std::string line;
    while (ReadLine(file, line) == ReadLineResult::kLine) lines.push_back(line);
    CloseFile(file);
    return lines;
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(DriveFilesTest, ComponentsMatchWithoutRegardToCaseExactFirst) {
  // The two names differ only in case, so the host file system must be case-sensitive. The
  // contents tell which of the two was opened.
  WriteBytes(c_ / "Shared" / "Data" / "paradox.lck", "lower");
  WriteBytes(c_ / "Shared" / "Data" / "PARADOX.LCK", "upper");
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\Shared\\Data\\paradox.lck", "lower"},
      {"C:\\Shared\\Data\\PARADOX.LCK", "upper"},
      {"c:\\SHARED\\data\\Paradox.Lck", "upper"},  // first in upper-case order
  };
  // Paradox.Lck equals neither name on disk, so order decides: P is 0x50 and p is 0x70, which puts
  // PARADOX.LCK ahead in byte order.
  for (const auto& c : cases) {
    DriveFile file;
    ASSERT_TRUE(OpenFileForReading(c.path, file)) << c.path;
    std::string line;
    ASSERT_EQ(ReadLine(file, line), ReadLineResult::kLine);
    EXPECT_EQ(line, c.content) << c.path;
    CloseFile(file);
  }
}

TEST_F(DriveFilesTest, CreatedFileKeepsTheCaseItWasGiven) {
  fs::create_directories(c_ / "Team");
  DriveFile file;
  ASSERT_EQ(CreateFileForWriting("C:\\TEAM\\New.Txt", file),
            CreateResult::kCreated);
  EXPECT_TRUE(WriteLine(file, "one"));
  CloseFile(file);
  EXPECT_EQ(ReadBytes(c_ / "Team" / "New.Txt"), "one\r\n");
  // The directory is found without regard to case, the new file is made
  // under exactly its own name: another case is another file, left alone.
  ASSERT_EQ(CreateFileForWriting("C:\\team\\NEW.TXT", file),
            CreateResult::kCreated);
  CloseFile(file);
  // The whole tree is compared, which also shows that no second directory named TEAM or team was
  // made beside Team.
  EXPECT_EQ(testing::TreeListing(c_),
            (std::vector<std::string>{"Team", "Team/NEW.TXT", "Team/New.Txt"}));
  EXPECT_EQ(ReadBytes(c_ / "Team" / "New.Txt"), "one\r\n");
  // Making it again replaces this run's own file.
  ASSERT_EQ(CreateFileForWriting("C:\\TEAM\\New.Txt", file),
            CreateResult::kCreated);
  CloseFile(file);
  // Nothing was written after the last create, so empty content proves that the earlier line was
  // dropped.
  EXPECT_EQ(ReadBytes(c_ / "Team" / "New.Txt"), "");
}

TEST_F(DriveFilesTest, PathsNeverLeaveTheDrive) {
  WriteBytes(drives_.root() / "outside" / "victim.lck", "victim");
  WriteBytes(c_ / "sub" / "inside.lck", "inside");
  fs::create_directory_symlink(drives_.root() / "outside", c_ / "link");
  fs::create_symlink(drives_.root() / "outside" / "victim.lck",
                     c_ / "filelink.lck");
  // Several of these would reach an existing file if they were tidied up first:
  // C:\.\sub\inside.lck without its dot names inside.lck. A refusal therefore comes from the form
  // of the path, not from a missing file.
  const char* unreachable[] = {
      "C:\\..\\outside\\victim.lck", "C:\\sub\\..\\..\\outside\\victim.lck",
      "C:\\link\\victim.lck",        "C:\\.\\sub\\inside.lck",
      "C:\\sub\\\\inside.lck",       "C:\\sub/../sub/inside.lck",
      "C:sub\\inside.lck",           "\\sub\\inside.lck",
      "1:\\sub\\inside.lck",
  };
  for (const char* path : unreachable) {
    EXPECT_FALSE(CanOpen(path)) << path;
    DriveFile file;
    // Any failure will do here, since the reason differs from path to path; what matters is that
    // nothing gets created.
    EXPECT_NE(CreateFileForWriting(path, file), CreateResult::kCreated) << path;
    CloseFile(file);
    EXPECT_FALSE(RemoveFile(path)) << path;
    // Out of reach is not gone: nothing can be said of it.
    EXPECT_EQ(RemoveLockFile(path), RemoveOutcome::kKept) << path;
  }
  // The plain path still opens, so the attempts above neither removed inside.lck nor failed
  // because it was absent.
  EXPECT_TRUE(CanOpen("C:\\sub\\inside.lck"));
  EXPECT_FALSE(CanOpen("C:\\filelink.lck"));  // a link is never read through
  EXPECT_EQ(ReadBytes(drives_.root() / "outside" / "victim.lck"), "victim");
  // A lock file that is a link: the link is what goes, never its target.
  EXPECT_EQ(RemoveLockFile("C:\\FILELINK.LCK"), RemoveOutcome::kRemoved);
  EXPECT_FALSE(fs::is_symlink(c_ / "filelink.lck"));
  EXPECT_EQ(ReadBytes(drives_.root() / "outside" / "victim.lck"), "victim");
  // Creating over a link replaces the link; the target is not touched.
  fs::create_symlink(drives_.root() / "outside" / "victim.lck",
                     c_ / "____temp.lst");
  DriveFile file;
  ASSERT_EQ(CreateFileForWriting("C:\\____temp.lst", file),
            CreateResult::kCreated);
  EXPECT_TRUE(WriteLine(file, "new"));
  CloseFile(file);
  EXPECT_FALSE(fs::is_symlink(c_ / "____temp.lst"));
  EXPECT_EQ(ReadBytes(c_ / "____temp.lst"), "new\r\n");
  EXPECT_EQ(ReadBytes(drives_.root() / "outside" / "victim.lck"), "victim");
}

TEST_F(DriveFilesTest, MissingDirectoriesArePathNotFoundOtherFailuresAreNot) {
  fs::create_directories(c_ / "dir.lck");
  DriveFile file;
  EXPECT_EQ(CreateFileForWriting("C:\\nodir\\x.lst", file),
            CreateResult::kPathNotFound);
  EXPECT_EQ(CreateFileForWriting("Q:\\x.lst", file),
            CreateResult::kPathNotFound);
  // A directory in the way of the file itself is there: another failure.
  EXPECT_EQ(CreateFileForWriting("C:\\dir.lck", file), CreateResult::kFailed);
  WriteBytes(c_ / "ro.lck", "keep");
  testing::MakeReadOnly(c_ / "ro.lck");
  EXPECT_EQ(CreateFileForWriting("C:\\ro.lck", file), CreateResult::kFailed);
  // The old content shows that the refused create did not empty the file first.
  EXPECT_EQ(ReadBytes(c_ / "ro.lck"), "keep");
}

TEST_F(DriveFilesTest, RemoveTakesFilesButNeverDirectoriesOrReadOnlyFiles) {
  WriteBytes(c_ / "dir.lck" / "inner.txt", "inner");
  WriteBytes(c_ / "ro.lck", "keep");
  // An empty read-only file is tried as well, so that having no content does not make it
  // removable.
  WriteBytes(c_ / "empty_ro.lck", "");
  testing::MakeReadOnly(c_ / "ro.lck");
  testing::MakeReadOnly(c_ / "empty_ro.lck");
  WriteBytes(c_ / "rw.lck", "go");
  EXPECT_FALSE(RemoveFile("C:\\dir.lck"));
  EXPECT_FALSE(RemoveFile("C:\\ro.lck"));
  EXPECT_FALSE(RemoveFile("C:\\empty_ro.lck"));
  EXPECT_FALSE(RemoveFile("C:\\RW.LCK"));  // only exactly that name
  EXPECT_TRUE(RemoveFile("C:\\rw.lck"));
  EXPECT_FALSE(RemoveFile("C:\\rw.lck"));  // already gone
  // The file is put back because RemoveFile took it. RemoveLockFile then finds it as RW.LCK, the
  // spelling RemoveFile refused, and reports kAbsent once it is gone, where RemoveFile has just
  // false for both missing and refused.
  WriteBytes(c_ / "rw.lck", "go");
  EXPECT_EQ(RemoveLockFile("C:\\dir.lck"), RemoveOutcome::kKept);
  EXPECT_EQ(RemoveLockFile("C:\\ro.lck"), RemoveOutcome::kKept);
  EXPECT_EQ(RemoveLockFile("C:\\EMPTY_RO.LCK"), RemoveOutcome::kKept);
  EXPECT_EQ(RemoveLockFile("C:\\RW.LCK"), RemoveOutcome::kRemoved);
  EXPECT_EQ(RemoveLockFile("C:\\RW.LCK"), RemoveOutcome::kAbsent);
  EXPECT_EQ(ReadBytes(c_ / "dir.lck" / "inner.txt"), "inner");
  EXPECT_EQ(ReadBytes(c_ / "ro.lck"), "keep");
  EXPECT_FALSE(CanOpen("C:\\dir.lck"));  // only normal files are read
}

TEST_F(DriveFilesTest, BareNamesResolveAgainstTheCurrentDirectory) {
  DriveFile file;
  ASSERT_EQ(CreateFileForWriting("____lock.lst", file), CreateResult::kCreated);
  EXPECT_TRUE(WriteLine(file, "C:\\A"));
  EXPECT_TRUE(WriteLine(file, ""));
  CloseFile(file);
  // The empty line adds a bare line ending, hence two in a row.
  EXPECT_EQ(ReadBytes(drives_.work() / "____lock.lst"), "C:\\A\r\n\r\n");
  // A bare name is never matched by another case.
  EXPECT_FALSE(RemoveFile("____LOCK.LST"));
  // Success here also shows that the attempt in another case left the file in place.
  EXPECT_TRUE(RemoveFile("____lock.lst"));
  EXPECT_FALSE(fs::exists(drives_.work() / "____lock.lst"));
}

TEST_F(DriveFilesTest, FailedWriteLeavesOnlyWholeLines) {
  DriveFile file;
  ASSERT_EQ(CreateFileForWriting("C:\\list.lst", file), CreateResult::kCreated);
  EXPECT_TRUE(WriteLine(file, "C:\\A\\PARADOX.NET"));
  // Armed after the first line is written, so that the second line is the one to meet the failure.
  fake::Fault(FaultPoint::kWrite) = {.fail = 1};  // half a line, then failure
  EXPECT_FALSE(WriteLine(file, "C:\\B\\PARADOX.NET"));
  // Read while the file is still open: the partial line must be gone as soon as WriteLine returns,
  // not at CloseFile.
  EXPECT_EQ(ReadBytes(c_ / "list.lst"), "C:\\A\\PARADOX.NET\r\n");
  // The handle stays usable, and this line must start right after the first whole one.
  EXPECT_TRUE(WriteLine(file, "C:\\C\\PARADOX.NET"));
  CloseFile(file);
  EXPECT_EQ(ReadBytes(c_ / "list.lst"),
            "C:\\A\\PARADOX.NET\r\nC:\\C\\PARADOX.NET\r\n");
}

TEST_F(DriveFilesTest, LinesEndAtLineFeedsWithOrWithoutCarriageReturn) {
  const std::string long_line(100'000, 'x');
  WriteBytes(c_ / "list.lst",
             "one\r\n\r\ntwo\nthree\rstill three\r\n" + long_line + "\r\nlast");
  // A carriage return is dropped only before a line feed, so the one inside "three\rstill three"
  // stays. The last line counts although nothing ends it.
  const std::vector<std::string> expected = {
      "one", "", "two", "three\rstill three", long_line, "last"};
  EXPECT_EQ(Lines("C:\\list.lst"), expected);
  WriteBytes(c_ / "empty.lst", "");
  // An empty file gives no lines at all, not one empty line.
  EXPECT_TRUE(Lines("C:\\empty.lst").empty());
}

TEST_F(DriveFilesTest, WordsReadLittleEndianWithZerosBeyondTheEnd) {
  // The length is passed because the second byte is zero and would otherwise end the string after
  // one character.
  WriteBytes(c_ / "w.bin", std::string("\x23\x00\x01\xff", 4));
  DriveFile file;
  ASSERT_TRUE(OpenFileForReading("C:\\w.bin", file));
  std::uint64_t length = 0;
  ASSERT_TRUE(FileLength(file, length));
  EXPECT_EQ(length, 4u);
  // Positions count from 1. Position 3 reads 01 ff, giving 0xff01; position 4 reads ff and one
  // byte past the end, giving 0x00ff; position 5 lies wholly past the end and still succeeds with
  // 0.
  const std::uint16_t expected[] = {0x0023, 0x0100, 0xff01, 0x00ff, 0x0000};
  for (std::uint64_t p = 1; p <= 5; ++p) {
    // Starts as a nonzero value, so the zero expected at position 5 must really have been stored.
    std::uint16_t value = 0xdead;
    ASSERT_TRUE(ReadWordAt(file, p, value)) << p;
    EXPECT_EQ(value, expected[p - 1]) << p;
  }
  CloseFile(file);
  CloseFile(file);  // closing again is harmless
}

TEST_F(DriveFilesTest, OpeningForReadingNeverCreates) {
  EXPECT_FALSE(CanOpen("C:\\PDOXUSRS.LCK"));
  EXPECT_FALSE(CanOpen("____temp.lst"));
  EXPECT_TRUE(testing::TreeListing(c_).empty());
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

// The later of the modification and the status change: a modification
// time set back does not make a file old, since setting it changed the
// status now; one set ahead is the later.
TEST_F(DriveFilesTest, AFileChangedWhenItsContentOrAttributesLastDid) {
  const struct {
    const char* what;
    std::int64_t modified;  // seconds since 1970
    bool status_later;      // the status change is the later
  } cases[] = {
      {"set back", 946684800, true},     // 2000-01-01
      {"set ahead", 4102444800, false},  // 2100-01-01
  };
  for (const auto& c : cases) {
    WriteBytes(c_ / "PARADOX.NET", c.what);
    const std::int64_t before = std::time(nullptr);
    // The first entry leaves the access time alone and the second sets the modification time. The
    // call itself moves the status change time to now.
    const timespec times[2] = {{0, UTIME_OMIT}, {c.modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (c_ / "PARADOX.NET").c_str(), times, 0), 0);
    DriveFile file;
    ASSERT_TRUE(OpenFileForReading("C:\\PARADOX.NET", file));
    std::int64_t changed = 0;
    ASSERT_TRUE(FileChangedAt(file, changed)) << c.what;
    CloseFile(file);
    // Set back, the answer must fall between the time taken before the call and now; set ahead, it
    // must be exactly 4102444800.
    if (c.status_later) {
      EXPECT_GE(changed, before) << c.what;
      EXPECT_LE(changed, std::time(nullptr)) << c.what;
    } else {
      EXPECT_EQ(changed, c.modified) << c.what;
    }
  }
  DriveFile closed;
  std::int64_t changed = 0;
  EXPECT_FALSE(FileChangedAt(closed, changed));
}

// A directory that cannot be held says why, for the report.
TEST_F(DriveFilesTest, ADirectoryThatCannotBeHeldTellsWhy) {
  WriteBytes(c_ / "FILE", "not a directory");
  WriteBytes(drives_.root() / "outside" / "PARADOX.NET", "x");
  // The target directory exists and holds a PARADOX.NET, so ELOOP comes from the link itself and
  // not from something missing behind it.
  testing::MakeSymlink(c_ / "LINK", (drives_.root() / "outside").string());
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"C:\\GONE\\PARADOX.NET", ENOENT},
      {"C:\\FILE\\PARADOX.NET", ENOENT},
      {"C:\\LINK\\PARADOX.NET", ELOOP},
  };
  // FILE is there but is no directory, and it is expected to give ENOENT just as the missing GONE
  // does.
  for (const auto& c : cases) {
    DriveDirectory dir;
    EXPECT_FALSE(OpenParentDirectory(c.path, dir)) << c.path;
    EXPECT_EQ(dir.error, c.error) << c.path;
  }
  DriveDirectory held;
  // The file was not created in this test: holding the parent, here the root of the drive, does
  // not need the last component to exist.
  EXPECT_TRUE(OpenParentDirectory("C:\\PARADOX.NET", held));
  EXPECT_EQ(held.error, 0);
}

}  // namespace
}  // namespace kelvane
