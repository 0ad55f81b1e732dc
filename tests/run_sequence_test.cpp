/*
 * Runs the sequence against a fake host and temporary drives, then compares the returned status,
 * the console events in their exact order and the files left on disk. RunSequence takes a raw tail
 * and RunProgram a list of arguments, while PrepareTail and ExitStatus are checked alone, from a
 * table and hand-built states. The fake host is shared, so tests that compare events over several
 * runs call ResetHost between them.
 */
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake/fake_host.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;

// The opening lines expected from --help. A run with an empty tail shows the same text, but there
// a clear and two tones come first.
const std::vector<std::string> kUsageLines = {
    " Kelvane.exe - by Yarbeth",
    " Must specify drive letter(s): KELVANE [drive letter(s)]", ""};

TEST(PrepareTailTest, DropsLeadingBlanksEndsAtCarriageReturnUpperCases) {
  const struct {
    const char* raw;
    const char* prepared;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  c d", "C D"},
      {"c: d:", "C: D:"},
      {"cd\rxyz", "CD"},
      {"\r c", ""},
      {"c ", "C "},                // trailing blanks stay
      {"\tc", "\tC"},              // only blanks are dropped
      {"\xe4\xe9z", "\xe4\xe9Z"},  // nothing beyond a to z is folded
      {"a/?", "A/?"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrepareTail(c.raw), c.prepared) << c.raw;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  testing::TempDrives drives_;
};

TEST_F(RunSequenceTest, EmptyTailClearsBeepsAndShowsUsageOnly) {
  drives_.AddDrive('C');
  for (const char* raw : {"", "    "}) {
    fake::ResetHost();
    EXPECT_EQ(RunSequence(raw), 0);
    const std::vector<fake::ConsoleEvent> expected = {
        fake::Clear(),
        fake::Tone(1000, 109),
        fake::Tone(1500, 54),
        " Kelvane.exe - by Yarbeth",
        " Must specify drive letter(s): KELVANE [drive letter(s)]",
        ""};
    EXPECT_EQ(fake::Host().events, expected);
  }
  EXPECT_TRUE(testing::TreeListing(drives_.root() / "drive_c").empty());
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

TEST_F(RunSequenceTest, NoQualifyingLetterEndsAfterDriveSelection) {
  drives_.AddDrive('C');
  // The tail holds no letter, so no drive is selected although C is there. The status is still 0,
  // because the default options do not ask for one.
  EXPECT_EQ(RunSequence("/?"), 0);
  const std::vector<fake::ConsoleEvent> expected = {
      fake::Clear(), "", " Kelvane could not access the indicated drives ", ""};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST_F(RunSequenceTest, HelpVersionAndMisuseTouchNothing) {
  const fs::path drive = drives_.AddDrive('C');
  // Each case below also names c, so a run that went on past its option would reach this drive and
  // file.
  testing::WriteBytes(drive / "PARADOX.LCK", "stays");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> out;  // the first lines of standard output
    std::vector<std::string> errors;
  } cases[] = {
      {{"--help", "c"}, 0, kUsageLines, {}},
      {{"c", "-V"}, 0, {"kelvane " KELVANE_VERSION}, {}},
      {{"-sx", "c"},
       2,
       {},
       {" Unknown option: -x", " Try 'kelvane --help' for more information."}},
  };
  for (const auto& c : cases) {
    fake::ResetHost();
    EXPECT_EQ(RunProgram(c.arguments), c.status);
    const std::vector<std::string> out = fake::PrintedLines();
    // std::equal below reads as many elements of out as c.out holds, so a shorter out has to stop
    // the test first.
    ASSERT_GE(out.size(), c.out.size());
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), out.begin()));
    EXPECT_EQ(fake::Host().errors, c.errors);
    // Only lines: no clear, no tone, no colours.
    EXPECT_EQ(fake::Host().events.size(), out.size());
  }
  EXPECT_EQ(testing::TreeListing(drive),
            std::vector<std::string>{"PARADOX.LCK"});
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

TEST(ExitStatusTest, TwoForADriveOrASearchOneForAFileThatStays) {
  const auto run = [](auto change) {
    RunState state;
    // One accepted drive gives the baseline of 0. Without it the cases would end in 2, as the one
    // that clears the list shows, and a 1 could not be seen.
    state.accepted_drives = {'C'};
    change(state);
    return ExitStatus(state);
  };
  EXPECT_EQ(run([](RunState&) {}), 0);
  EXPECT_EQ(run([](RunState& r) { r.not_deleted = {"C:\\A.NET"}; }), 1);
  EXPECT_EQ(run([](RunState& r) { r.not_attempted = {"C:\\A.NET"}; }), 1);
  EXPECT_EQ(run([](RunState& r) { r.failed_drives = {'Q'}; }), 2);
  EXPECT_EQ(run([](RunState& r) { r.accepted_drives.clear(); }), 2);
  EXPECT_EQ(run([](RunState& r) { r.incomplete_drives = {'C'}; }), 2);
  EXPECT_EQ(run([](RunState& r) { r.ended_by_failure = true; }), 2);
  // Both kinds at once: the file that stays would give 1, the incomplete drive gives 2, and the
  // higher one wins.
  EXPECT_EQ(run([](RunState& r) {
              r.not_deleted = {"C:\\A.NET"};
              r.incomplete_drives = {'C'};
            }),
            2);
}

TEST_F(RunSequenceTest, StatusOnlyWhenAskedFor) {
  drives_.AddDrive('C');
  Options status;
  status.status = true;
  // Q was not added as a drive, so naming it counts as a failure. The default options still return
  // 0; with status set the same tail gives 2.
  EXPECT_EQ(RunSequence("q c"), 0);
  EXPECT_EQ(RunSequence("q c", status), 2);
  EXPECT_EQ(RunSequence("c", status), 0);  // nothing found, nothing failed
  EXPECT_EQ(RunSequence("", status), 2);   // no drive named: nothing done
  EXPECT_EQ(RunSequence(""), 0);
}

TEST_F(RunSequenceTest, QuietRunSaysOnlyWhatNeedsAttention) {
  const fs::path drive = drives_.AddDrive('C');
  Options quiet;
  quiet.quiet = true;
  testing::WriteBytes(drive / "GOES" / "PARADOX.NET", "stale");
  EXPECT_EQ(RunSequence("c", quiet), 0);
  EXPECT_TRUE(fake::Host().events.empty());  // a clean run says nothing
  EXPECT_FALSE(fs::exists(drive / "GOES" / "PARADOX.NET"));

  fake::ResetHost();
  testing::WriteBytes(drive / "RO" / "PARADOX.NET", "stays");
  testing::MakeReadOnly(drive / "RO" / "PARADOX.NET");
  EXPECT_EQ(RunSequence("qc", quiet), 0);
  // The drive failure comes before the file failure, and the list is exact: a clear, a tone or a
  // progress line would fail the test.
  const std::vector<fake::ConsoleEvent> expected = {
      " Failure reading drive: Q", " Failed to delete C:\\RO\\PARADOX.NET"};
  EXPECT_EQ(fake::Host().events, expected);
  EXPECT_FALSE(IsQuiet());  // for this run only
}

}  // namespace
}  // namespace kelvane
