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
  // The cases include a leap day in a century year divisible by 400 and a moment before the epoch,
  // whose count of seconds is negative (-3600).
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
    // Before the epoch this also catches truncation toward zero: -3600 s + 999 ms would become
    // -3599 s, which reads 23:00:01.
    EXPECT_EQ(UtcTimestamp(c.moment + 999ms), c.text);  // never rounded up
  }
}

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = fs::canonical(drives_.AddDrive('C')); }
  // The log's lines without their time, which is checked on its own; a
  // line of each kind has its own number of fields.
  std::vector<std::string> Logged() {
    std::istringstream text(testing::ReadBytes(drives_.work() / "run.log"));
    std::vector<std::string> lines;
    constexpr std::size_t kTime = 20;  // and a tab after it
    for (std::string line; std::getline(text, line);) {
      EXPECT_TRUE(
          line.size() > kTime && line[kTime] == '\t' &&
          testing::MatchesForm(line.substr(0, kTime), "9999-99-99T99:99:99Z"))
          << line;
      const std::string rest = line.substr(std::min(line.size(), kTime + 1));
      const auto fields = std::count(line.begin(), line.end(), '\t') + 1;
      const std::string word = rest.substr(0, rest.find('\t'));
      EXPECT_EQ(fields, word == "start" ? 5 : word == "end" ? 4 : 5) << line;
      lines.push_back(rest);
    }
    return lines;
  }
  // The log's lines between the start line and the end line.
  std::vector<std::string> Outcomes() {
    std::vector<std::string> lines = Logged();
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    EXPECT_TRUE(lines.front().starts_with("start\t")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("end\t")) << lines.back();
    return {lines.begin() + 1, lines.end() - 1};
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(RunLogTest, ALineForEachOutcomeWithItsHostPathAndReason) {
  testing::WriteBytes(c_ / "RO" / "PARADOX.NET", "stays");
  std::string hint;
  ASSERT_EQ(HoldDrive('C', hint), DriveHold::kHeld);
  RunState run;
  run.options.log_path = "run.log";
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  run.accepted_drives = {'C', 'D'};
  run.failed_drives = {'Q'};
  // D's search failed without a place it could not look into.
  run.incomplete_drives = {'C', 'D'};
  run.drive_gaps.resize(2);
  run.drive_gaps[0].Add("C:\\SHUT");
  run.deletions = {"C:\\GONE\\PARADOX.NET", "C:\\RO\\PARADOX.NET",
                   "C:\\LATE\\PARADOX.NET"};
  run.removals.resize(3);
  run.removals[0].outcome = RemoveOutcome::kRemoved;
  run.removals[1].reason = KeptReason::kReadOnly;
  // The third was never tried: the run was asked to stop.
  run.not_attempted = {"C:\\FULL\\PDOXUSRS.NET"};
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK"};
  EXPECT_TRUE(WriteRunLog(run, 2));
  run.log_file.reset();
  const std::string c = c_.string();
  const std::string q = (drives_.prefix() / "dosdevices" / "q:").string();
  const std::string d = (drives_.prefix() / "dosdevices" / "d:").string();
  const std::vector<std::string> expected = {
      "unreadable\tQ:\\\t" + q + "\t",
      "incomplete\tC:\\\t" + c +
          "\t1 directory could not be searched: C:\\SHUT",
      "incomplete\tD:\\\t" + d + "\t",
      "deleted\tC:\\GONE\\PARADOX.NET\t\t",  // its directory is not there
      "failed\tC:\\RO\\PARADOX.NET\t" + c + "/RO/PARADOX.NET\tread-only",
      "failed\tC:\\FULL\\PDOXUSRS.NET\t\tnot written to the deletion list "
      "(disk full?)",
      "spared\tC:\\S\\PDOXUSRS.LCK\t\ta directory lock, or beside one"};
  EXPECT_EQ(Outcomes(), expected);
  // Found: every file the search gave, the one never tried too.
  EXPECT_EQ(Logged().back(), "end\tfound=5 deleted=1 failed=2 spared=1\t2");
}

TEST_F(RunLogTest, ADryRunLogsWhatWouldBeDeleted) {
  testing::WriteBytes(c_ / "A" / "PARADOX.NET", "would go");
  RunState run;
  run.options = {.dry_run = true, .log_path = "run.log"};
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  run.deletions = {"C:\\A\\PARADOX.NET"};
  run.removals.resize(1);
  run.removals[0].outcome = RemoveOutcome::kRemoved;
  EXPECT_TRUE(WriteRunLog(run, 0));
  run.log_file.reset();
  EXPECT_EQ(Outcomes(),
            std::vector<std::string>{"would-delete\tC:\\A\\PARADOX.NET\t" +
                                     c_.string() + "/A/PARADOX.NET\t"});
  EXPECT_EQ(Logged().back(), "end\tfound=1 deleted=1 failed=0 spared=0\t0");
}

// The start line: the version, the drives asked for as the prepared tail,
// and the options as given, each argument escaped and a blank within one
// told apart from the blank between two.
TEST_F(RunLogTest, TheStartLineSaysWhatTheRunWasAsked) {
  const struct {
    std::string tail;
    std::vector<std::string> options;
    std::string drives;
    std::string logged;
  } cases[] = {
      {"QK", {"-q", "-s", "--log", "run.log"}, "QK", "-q -s --log run.log"},
      {"P",
       {"--drive", "P=/srv/my data", "-nv"},
       "P",
       "--drive P=/srv/my<20>data -nv"},
      {"K",
       {"--log=run.log", "--drive=K=/a\tb<c"},
       "K",
       "--log=run.log --drive=K=/a<09>b<3C>c"},
      {"C D\tE", {}, "C D<09>E", ""},
      {"K",
       {"--drive", "K=/x\ny\xe2\x80\xae"},
       "K",
       "--drive K=/x<0A>y<U+202E>"},
  };
  for (const auto& c : cases) {
    RunState run;
    run.options.log_path = "run.log";
    run.tail = c.tail;
    run.given_options = c.options;
    ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
    run.log_file.reset();
    EXPECT_EQ(
        Logged(),
        std::vector<std::string>{"start\t" + std::string(KELVANE_VERSION) +
                                 "\t" + c.drives + "\t" + c.logged})
        << c.logged;
    fs::remove(drives_.work() / "run.log");
  }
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
    expected.push_back("spared\tC:\\" + c.logged +
                       "\\PDOXUSRS.LCK\t\ta directory lock, or beside one");
  }
  EXPECT_TRUE(WriteRunLog(run, 0));
  run.log_file.reset();
  EXPECT_EQ(Outcomes(), expected);
}

// A log whose disk fills up keeps only whole lines: the line that did not
// fit is cut back, the log ends there for the run, and a note says so.
class RunLogOnAFullDiskTest : public RunLogTest {
 protected:
  // A run with three files spared, whose log's disk is full after it took
  // pass lines: the line after them is half written, and fails.
  void ExpectCutBackAfter(int pass, const std::string& lost) {
    fake::ResetHost();
    testing::WriteBytes(drives_.work() / "run.log", "an earlier night\n");
    RunState run;
    run.options.log_path = "run.log";
    run.dir_locks = {"C:\\A\\PDOXUSRS.LCK", "C:\\B\\PDOXUSRS.LCK",
                     "C:\\C\\PDOXUSRS.LCK"};
    fake::Fault(FaultPoint::kWrite) = {.pass = pass, .fail = 1};
    ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
    EXPECT_FALSE(WriteRunLog(run, 0));
    run.log_file.reset();
    const std::string text = testing::ReadBytes(drives_.work() / "run.log");
    ASSERT_TRUE(text.starts_with("an earlier night\n")) << text;
    testing::WriteBytes(drives_.work() / "run.log", text.substr(17));
    std::vector<std::string> expected = {
        "start\t" + std::string(KELVANE_VERSION) + "\t\t",
        "spared\tC:\\A\\PDOXUSRS.LCK\t\ta directory lock, or beside one",
        "spared\tC:\\B\\PDOXUSRS.LCK\t\ta directory lock, or beside one",
        "spared\tC:\\C\\PDOXUSRS.LCK\t\ta directory lock, or beside one"};
    expected.resize(static_cast<std::size_t>(pass));
    EXPECT_EQ(Logged(), expected) << lost;
    EXPECT_EQ(
        fake::Host().errors,
        std::vector<std::string>{"kelvane: the log run.log is "
                                 "incomplete: " +
                                 lost + " lines could not be written to it"});
  }
};

TEST_F(RunLogOnAFullDiskTest, ALineThatDoesNotFitIsCutBackAndTold) {
  const struct {
    int pass;  // lines written before the disk is full
    const char* lost;
  } cases[] = {
      {0, "5 of 5"},  // not even the start line
      {1, "4 of 5"},
      {2, "3 of 5"},
      {4, "1 of 5"},  // all but the end line
  };
  for (const auto& c : cases) ExpectCutBackAfter(c.pass, c.lost);
  // A log that took every line says nothing.
  fake::ResetHost();
  RunState run;
  run.options.log_path = "run.log";
  ASSERT_EQ(OpenRunLog(run), StageEnd::kGoOn);
  EXPECT_TRUE(WriteRunLog(run, 0));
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
