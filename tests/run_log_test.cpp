#include "removal/run_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "platform/faults.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;

TEST(UtcTimestampTest, IsoEightSixOhOneToTheSecond) {
  using namespace std::chrono;
  const struct {
    sys_seconds moment;
    const char* text;
  } cases[] = {
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2026y / December / 24} + 8h + 30min + 5s,
       "2026-12-24T08:30:05Z"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s,
       "2000-02-29T23:59:59Z"},
      {sys_days{1969y / December / 31} + 23h, "1969-12-31T23:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcTimestamp(c.moment), c.text);
    EXPECT_EQ(UtcTimestamp(c.moment + 999ms), c.text);  // never rounded up
  }
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = fs::canonical(drives_.AddDrive('C')); }
  // The log's lines without their time, which is checked on its own.
  std::vector<std::string> Logged() {
    std::istringstream text(testing::ReadBytes(drives_.work() / "run.log"));
    std::vector<std::string> lines;
    constexpr std::size_t kTime = 20;  // and a tab after it
    for (std::string line; std::getline(text, line);) {
      EXPECT_TRUE(
          line.size() > kTime && line[kTime] == '\t' &&
          testing::MatchesForm(line.substr(0, kTime), "9999-99-99T99:99:99Z"))
          << line;
      lines.push_back(line.substr(std::min(line.size(), kTime + 1)));
    }
    return lines;
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(RunLogTest, ALineForEachOutcomeWithItsHostPath) {
  testing::WriteBytes(c_ / "RO" / "PARADOX.NET", "stays");
  std::string hint;
  ASSERT_EQ(HoldDrive('C', hint), DriveHold::kHeld);
  RunState run;
  run.options.log_path = "run.log";
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  run.failed_drives = {'Q'};
  run.incomplete_drives = {'C'};
  run.deletions = {"C:\\GONE\\PARADOX.NET", "C:\\RO\\PARADOX.NET",
                   "C:\\LATE\\PARADOX.NET"};
  run.removals.resize(3);
  run.removals[0].outcome = RemoveOutcome::kRemoved;
  run.removals[1].reason = KeptReason::kReadOnly;
  // The third was never tried: the run was asked to stop.
  run.not_attempted = {"C:\\FULL\\PDOXUSRS.NET"};
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK"};
  WriteRunLog(run);
  run.log_file.reset();
  const std::string c = c_.string();
  const std::string q = (drives_.prefix() / "dosdevices" / "q:").string();
  const std::vector<std::string> expected = {
      "incomplete\tQ:\\\t" + q,
      "incomplete\tC:\\\t" + c,
      "deleted\tC:\\GONE\\PARADOX.NET",  // its directory is not there
      "failed\tC:\\RO\\PARADOX.NET\t" + c + "/RO/PARADOX.NET",
      "failed\tC:\\FULL\\PDOXUSRS.NET",
      "spared\tC:\\S\\PDOXUSRS.LCK"};
  EXPECT_EQ(Logged(), expected);
}

TEST_F(RunLogTest, ADryRunLogsWhatWouldBeDeleted) {
  testing::WriteBytes(c_ / "A" / "PARADOX.NET", "would go");
  RunState run;
  run.options = {.dry_run = true, .log_path = "run.log"};
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  run.deletions = {"C:\\A\\PARADOX.NET"};
  run.removals.resize(1);
  run.removals[0].outcome = RemoveOutcome::kRemoved;
  WriteRunLog(run);
  run.log_file.reset();
  EXPECT_EQ(Logged(),
            std::vector<std::string>{"would-delete\tC:\\A\\PARADOX.NET\t" +
                                     c_.string() + "/A/PARADOX.NET"});
}

// A name is another user's: a tab, a line break or an escape sequence in it
// stays inside its field, written so that it maps back to its bytes.
TEST_F(RunLogTest, NamesAreEscapedSoThatALineKeepsItsColumns) {
  const struct {
    std::string name;
    std::string logged;
  } cases[] = {
      {"evil\tspared\tK:", "evil<09>spared<09>K:"},
      {"cr\rlf", "cr<0D>lf"},
      {"osc\x1b]52;c;aGk=\x07", "osc<1B>]52;c;aGk=<07>"},
      {"csi\xc2\x9b"
       "2J",
       "csi<U+009B>2J"},
      {"rlo\xe2\x80\xaetxt", "rlo<U+202E>txt"},
      // Every '<' opens an escape: a name that looks like one is told apart.
      {"<09>x", "<3C>09>x"},
      {"back\\slash \xc3\xa9", "back\\slash \xc3\xa9"},
  };
  RunState run;
  run.options.log_path = "run.log";
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    run.dir_locks.push_back("C:\\" + c.name + "\\PDOXUSRS.LCK");
    expected.push_back("spared\tC:\\" + c.logged + "\\PDOXUSRS.LCK");
  }
  WriteRunLog(run);
  run.log_file.reset();
  EXPECT_EQ(Logged(), expected);
}

// A log whose disk fills up keeps only whole lines: the line that did not
// fit is cut back, the log ends there for the run, and a note says so.
TEST_F(RunLogTest, ALineThatDoesNotFitIsCutBackAndTold) {
  testing::WriteBytes(drives_.work() / "run.log", "an earlier night\n");
  RunState run;
  run.options.log_path = "run.log";
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  run.dir_locks = {"C:\\A\\PDOXUSRS.LCK", "C:\\B\\PDOXUSRS.LCK",
                   "C:\\C\\PDOXUSRS.LCK"};
  // The second line is half written, as a full disk does, and fails.
  fake::Fault(FaultPoint::kWrite) = {.pass = 1, .fail = 1};
  EXPECT_FALSE(WriteRunLog(run));
  run.log_file.reset();
  const std::string text = testing::ReadBytes(drives_.work() / "run.log");
  ASSERT_TRUE(text.starts_with("an earlier night\n")) << text;
  testing::WriteBytes(drives_.work() / "run.log", text.substr(17));
  EXPECT_EQ(Logged(), std::vector<std::string>{"spared\tC:\\A\\PDOXUSRS.LCK"});
  EXPECT_EQ(fake::Host().errors,
            std::vector<std::string>{
                "kelvane: the log run.log is incomplete: 2 of 3 lines could "
                "not be written to it"});
  // A log that took every line says nothing.
  fake::ResetHost();
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  EXPECT_TRUE(WriteRunLog(run));
  EXPECT_TRUE(fake::Host().errors.empty());
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedEndsTheRun) {
  testing::WriteBytes(drives_.root() / "victim", "precious");
  testing::MakeSymlink(drives_.work() / "run.log",
                       (drives_.root() / "victim").string());
  RunState run;
  run.options.log_path = "run.log";
  EXPECT_EQ(OpenRunLog(run), StageEnd::kEndRun);
  EXPECT_TRUE(run.ended_by_failure);
  const std::vector<std::string> expected = {
      "",
      " Cannot append to the log run.log (it is a symbolic link): nothing "
      "deleted",
      ""};
  EXPECT_EQ(fake::PrintedLines(), expected);
  // Without --log there is nothing to open.
  RunState none;
  EXPECT_EQ(OpenRunLog(none), StageEnd::kGoOn);
  EXPECT_FALSE(none.log_file);
}

}  // namespace
}  // namespace kelvane
