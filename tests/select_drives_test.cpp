/*
 * Checks how a raw command tail becomes a run's accepted and failed drive lists, what is printed
 * on the way, and what a probe does to a drive's root. The fixture makes temporary drives C and D;
 * another letter has no entry unless a test adds one. Some tests go through Select, which prepares
 * the tail and runs SelectDrives on a fresh RunState, while the rest call ProbeDrive directly.
 * Printed events gather in the shared fake host, so tests that call Select repeatedly reset it in
 * between.
 */
#include "drives/select_drives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/run_sequence.h"
#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;

class SelectDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = drives_.AddDrive('C');
    d_ = drives_.AddDrive('D');
  }
  // A mismatch is reported with the raw tail but does not stop the test: the fatal ASSERT forms
  // cannot be used in a function that returns a value.
  RunState Select(const char* raw, StageEnd expected_end = StageEnd::kGoOn) {
    RunState run;
    run.tail = PrepareTail(raw);
    EXPECT_EQ(SelectDrives(run), expected_end) << raw;
    return run;
  }
  testing::TempDrives drives_;
  fs::path c_;
  fs::path d_;
};

TEST_F(SelectDrivesTest, EveryQualifyingCharacterIsProbedInOrder) {
  // Repeats are kept, so "cc" lists C twice. In "ab1 c" the a, b and 1 land in neither list,
  // whereas the T of "DATA" is probed and fails.
  const struct {
    const char* raw;
    DriveList accepted;
    DriveList failed;
  } cases[] = {
      {"c d", {'C', 'D'}, {}},
      {"cd", {'C', 'D'}, {}},
      {"C: D:", {'C', 'D'}, {}},
      {"c,d", {'C', 'D'}, {}},
      {"cc", {'C', 'C'}, {}},
      {"DATA", {'D'}, {'T'}},  // A is never a drive letter
      {"qc", {'C'}, {'Q'}},
      {"ab1 c", {'C'}, {}},
  };
  for (const auto& c : cases) {
    fake::ResetHost();
    const RunState run = Select(c.raw);
    EXPECT_EQ(run.accepted_drives, c.accepted) << c.raw;
    EXPECT_EQ(run.failed_drives, c.failed) << c.raw;
  }
}

TEST_F(SelectDrivesTest, FailedDrivesAreReportedBeforeTheRunGoesOn) {
  Select("qc");
  const std::vector<fake::ConsoleEvent> expected = {
      "", " Failure reading drive: Q", ""};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST_F(SelectDrivesTest, NoDriveLeftEndsTheRun) {
  for (const char* raw : {"q", "a", "/?", "qr"}) {
    fake::ResetHost();
    Select(raw, StageEnd::kEndRun);
    std::vector<std::string> lines = fake::PrintedLines();
    // Guards the index below: lines.size() - 2 would wrap around on a shorter list.
    ASSERT_GE(lines.size(), 3u) << raw;
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lines[lines.size() - 2],
              " Kelvane could not access the indicated drives ");
    EXPECT_EQ(lines.back(), "");
  }
  fake::ResetHost();
  Select("qr", StageEnd::kEndRun);
  const std::vector<fake::ConsoleEvent> expected = {
      "",
      " Failure reading drive: Q",
      " Failure reading drive: R",
      "",
      " Kelvane could not access the indicated drives ",
      ""};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST_F(SelectDrivesTest, ProbeLeavesNoFileAndOverwritesAStaleOne) {
  // The stale list names a file that exists, so the test also shows that the probe discards the
  // list without acting on it.
  testing::WriteBytes(c_ / "____temp.lst", "C:\\keep\\me.txt\r\n");
  testing::WriteBytes(c_ / "keep" / "me.txt", "data");
  std::string note;
  EXPECT_EQ(ProbeDrive('C', note), DriveProbe::kAccepted);
  EXPECT_FALSE(fs::exists(c_ / "____temp.lst"));
  EXPECT_TRUE(fs::exists(c_ / "keep" / "me.txt"));
  EXPECT_EQ(ProbeDrive('D', note), DriveProbe::kAccepted);
  EXPECT_TRUE(testing::TreeListing(d_).empty());
}

// A dry run holds the root and makes nothing: a stale probe file stays as
// it was, and a drive that is not there still fails.
TEST_F(SelectDrivesTest, RootOnlyProbeMakesAndRemovesNothing) {
  testing::WriteBytes(c_ / "____temp.lst", "stale");
  std::string note;
  EXPECT_EQ(ProbeDrive('C', note, ProbeMode::kRootOnly), DriveProbe::kAccepted);
  EXPECT_EQ(testing::ReadBytes(c_ / "____temp.lst"), "stale");
  EXPECT_EQ(ProbeDrive('D', note, ProbeMode::kRootOnly), DriveProbe::kAccepted);
  EXPECT_TRUE(testing::TreeListing(d_).empty());
  EXPECT_EQ(ProbeDrive('Q', note, ProbeMode::kRootOnly), DriveProbe::kFailed);
}

TEST_F(SelectDrivesTest, DriveThatIsThereButNotWritableIsStillAccepted) {
  std::string note;
  // Creating the probe file fails here, yet the drive's root is there, which is enough for
  // acceptance.
  fake::Fault(FaultPoint::kCreate).fail = 1;
  EXPECT_EQ(ProbeDrive('C', note), DriveProbe::kAccepted);
  // A read-only probe file cannot be truncated or deleted: still accepted.
  testing::WriteBytes(c_ / "____TEMP.LST", "x");
  testing::MakeReadOnly(c_ / "____TEMP.LST");
  EXPECT_EQ(ProbeDrive('C', note), DriveProbe::kAccepted);
  EXPECT_EQ(testing::ReadBytes(c_ / "____TEMP.LST"), "x");
}

TEST_F(SelectDrivesTest, DriveEntryThatIsNotADirectoryIsNotFound) {
  testing::WriteBytes(drives_.root() / "plain_file", "x");
  // E leads to a plain file, F to a path that does not exist, and G has no entry; all three must
  // fail alike.
  fs::create_symlink(drives_.root() / "plain_file",
                     drives_.prefix() / "dosdevices" / "e:");
  fs::create_symlink(drives_.root() / "nowhere",
                     drives_.prefix() / "dosdevices" / "f:");
  std::string note;
  EXPECT_EQ(ProbeDrive('E', note), DriveProbe::kFailed);
  EXPECT_EQ(ProbeDrive('F', note), DriveProbe::kFailed);
  EXPECT_EQ(ProbeDrive('G', note), DriveProbe::kFailed);
}

}  // namespace
}  // namespace kelvane
