/*
 * Runs the deletion pass and the report that closes a run, and checks how the reason for keeping a
 * file is put into words. The tests fill a RunState by hand, call RemoveLockFiles or
 * PrintRunReport on it, and compare the state, the temporary directories and what the fake host
 * recorded. The two stages meet in that RunState: the removal leaves not_deleted and removals
 * behind and the report reads them, so report tests can set these fields without touching a file.
 * The fake host gathers events until ResetHost, so a test with a second phase resets it in
 * between.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "classify/deletion_list.h"
#include "console/console.h"
#include "platform/fake/fake_host.h"
#include "removal/remove_lock_files.h"
#include "removal/run_report.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::WriteBytes;

// c_ is the host directory behind C:\, so a file written at c_ / "A" is the one a run names C:\A.
// The list files go to the work directory, outside the drive, which lets a test check the two
// trees apart.
class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = drives_.AddDrive('C'); }
  // A run as the classification leaves it: both list files made and open.
  RunState RunWithListFiles() {
    RunState run;
    // EXPECT and not ASSERT: a fatal gtest assertion returns without a value, which does not
    // compile in a function that returns a RunState.
    EXPECT_EQ(CreateFileForWriting("____temp.lst", run.found_list_file),
              CreateResult::kCreated);
    EXPECT_EQ(CreateFileForWriting("____lock.lst", run.deletion_list_file),
              CreateResult::kCreated);
    return run;
  }
  testing::TempDrives drives_;
  fs::path c_;
};

TEST_F(RemovalTest, AnnouncesCountsPausesOnlyForLocksAndDeletes) {
  RunState run = RunWithListFiles();
  // These two paths have no files behind them: the removal needs only their number, for its
  // announcement and to decide on the pause.
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK", "C:\\S\\PARADOX.LCK"};
  for (int i = 1; i <= 5; ++i) {
    const std::string name = testing::NumberedName("L", i) + ".NET";
    WriteBytes(c_ / name, "lock");
    // The same name goes to the disk and into the list, so each entry has a file to delete and the
    // tree must end up empty.
    run.deletions.push_back("C:\\" + name);
  }
  RemoveLockFiles(run);
  const std::vector<fake::ConsoleEvent> expected = {
      "", " 2 DirLock(s) detected..Kelvane will skip these files..", "",
      " Attempting to delete  5 Lock files...please wait "};
  EXPECT_EQ(fake::Host().events, expected);
  EXPECT_EQ(fake::Host().ticks, 30u);  // the pause of 30 ticks
  EXPECT_TRUE(run.not_deleted.empty());
  EXPECT_TRUE(testing::TreeListing(c_).empty());
  // The work directory held just the two list files, which the run still had open when it was
  // handed over: the removal disposes of them too.
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());

  // Without a directory lock there is neither its line nor the pause.
  fake::ResetHost();
  // This run has no list files open, and its one path is not on the disk. The announced 1
  // therefore comes from the length of the list, not from what is found.
  RunState no_locks;
  no_locks.deletions = {"C:\\GONE.NET"};
  RemoveLockFiles(no_locks);
  const std::vector<fake::ConsoleEvent> no_pause = {
      "", " Attempting to delete  1 Lock files...please wait "};
  EXPECT_EQ(fake::Host().events, no_pause);
  EXPECT_EQ(fake::Host().ticks, 0u);
}

// A dry run checks each file as its removal would and keeps every one: the
// read-only file is the one that would stay. No pause: nothing is to go.
TEST_F(RemovalTest, DryRunKeepsEveryFileAndListsWhatWouldStay) {
  RunState run = RunWithListFiles();
  run.options.dry_run = true;
  // A directory lock would bring the pause in a real run. It is here so that the missing pause
  // below can only come from the dry run.
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK"};
  WriteBytes(c_ / "GOES.NET", "stale");
  WriteBytes(c_ / "RO.NET", "read-only");
  testing::MakeReadOnly(c_ / "RO.NET");
  run.deletions = {"C:\\GOES.NET", "C:\\RO.NET"};
  RemoveLockFiles(run);
  const std::vector<fake::ConsoleEvent> expected = {
      "", " 1 DirLock(s) detected..Kelvane will skip these files..", "",
      " Checking  2 Lock files...please wait "};
  EXPECT_EQ(fake::Host().events, expected);
  // Counts reads of the tick counter and not ticks gone by, so it shows that the wait is not even
  // begun.
  EXPECT_EQ(fake::Host().tick_reads, 0u);
  // In a dry run not_deleted holds the files that a removal would have failed on, while the tree
  // below shows that both are still there.
  EXPECT_EQ(run.not_deleted, std::vector<std::string>{"C:\\RO.NET"});
  EXPECT_EQ(testing::TreeListing(c_),
            (std::vector<std::string>{"GOES.NET", "RO.NET"}));
  // The list files are the run's own, so they go even when each lock file stays.
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());

  // Drops the removal's events, so that the lines below are the report's alone. The same run goes
  // on to it, with what the check left in it.
  fake::ResetHost();
  PrintRunReport(run);
  // Two listed files and one directory lock make the 3; the two listed less the one in not_deleted
  // make the 1.
  const std::vector<std::string> report = {
      "",
      " 1 of  3 lock files would be deleted",
      "",
      "     Would delete C:\\GOES.NET",
      " Would not delete C:\\RO.NET",
      " Ignored DIRLOCK  C:\\S\\PDOXUSRS.LCK",
      ""};
  EXPECT_EQ(fake::PrintedLines(), report);
}

TEST_F(RemovalTest, EmptyDeletionListStillRemovesBothListFiles) {
  RunState run = RunWithListFiles();
  // Both files must be there first, or the empty listing at the end would prove nothing.
  ASSERT_EQ(testing::TreeListing(drives_.work()).size(), 2u);
  RemoveLockFiles(run);
  // With nothing to delete there is no announcement, not even its blank line.
  EXPECT_TRUE(fake::Host().events.empty());
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

TEST_F(RemovalTest, WhateverIsStillThereIsNotDeleted) {
  WriteBytes(c_ / "ro.lck", "content");
  WriteBytes(c_ / "empty_ro.lck", "");
  testing::MakeReadOnly(c_ / "ro.lck");
  testing::MakeReadOnly(c_ / "empty_ro.lck");
  // Makes dir.lck a directory with a file in it, so that a listed path names something other than
  // a file.
  WriteBytes(c_ / "dir.lck" / "inner.txt", "inner");
  WriteBytes(c_ / "twice.lck", "x");
  WriteBytes(c_ / ".hidden.lck", "x");
  testing::MakeReadOnly(c_ / ".hidden.lck");
  // With 80 characters in the directory's name the whole path has 90, so a path longer than a
  // console line of 80 columns must come through uncut.
  const std::string long_dir(80, 'd');
  WriteBytes(c_ / long_dir / "ro.lck", "x");
  testing::MakeReadOnly(c_ / long_dir / "ro.lck");
  RunState run;
  // twice.lck is listed in two spellings of one name: the first entry deletes the file and the
  // second finds nothing. That second entry and never.lck, which was not there at all, show that
  // an absent file does not count as one that stayed.
  run.deletions = {"C:\\ro.lck",
                   "C:\\empty_ro.lck",
                   "C:\\dir.lck",
                   "C:\\twice.lck",
                   "C:\\TWICE.LCK",
                   "C:\\.hidden.lck",
                   "C:\\" + long_dir + "\\ro.lck",
                   "C:\\never.lck"};
  RemoveLockFiles(run);
  const std::vector<std::string> not_deleted = {
      "C:\\ro.lck", "C:\\empty_ro.lck", "C:\\dir.lck", "C:\\.hidden.lck",
      "C:\\" + long_dir + "\\ro.lck"};
  // The comparison is ordered: files that stay are noted in the order of the deletion list.
  EXPECT_EQ(run.not_deleted, not_deleted);
  EXPECT_TRUE(fs::exists(c_ / "dir.lck" / "inner.txt"));
  EXPECT_FALSE(fs::exists(c_ / "twice.lck"));
}

// A session locks the directory between the classification and the
// removal: its PDOXUSRS.LCK, judged no directory lock by the
// classification, now holds the pattern in the same file. The removal
// judges it as it is then, once, and both it and the PARADOX.LCK beside it
// stay; the file of another directory goes as before.
TEST_F(RemovalTest, AFileThatBecameADirectoryLockStaysWithItsParadoxLck) {
  WriteBytes(c_ / "S" / "PDOXUSRS.LCK", "a user's, no directory lock");
  WriteBytes(c_ / "S" / "PARADOX.LCK", "the session's");
  WriteBytes(c_ / "T" / "PARADOX.NET", "stale");
  // PARADOX.LCK comes before the PDOXUSRS.LCK that protects it. A removal that looked at a
  // directory lock only on reaching its line would already have deleted the first file.
  const std::vector<std::string> found = {
      "C:\\S\\PARADOX.LCK", "C:\\S\\PDOXUSRS.LCK", "C:\\T\\PARADOX.NET"};
  std::string text;
  for (const std::string& line : found) text += line + "\r\n";
  WriteBytes(drives_.work() / "____temp.lst", text);
  RunState run;
  run.accepted_drives = {'C'};
  ASSERT_TRUE(OpenFileForReading("____temp.lst", run.found_list_file));
  // run.found repeats the lines of the list file in the same order, as the classification gets
  // both.
  for (const std::string& line : found) run.found.push_back({line, 'C', {}});
  ASSERT_EQ(BuildDeletionList(run), StageEnd::kGoOn);
  // All three must be up for deletion here. Otherwise the files could be spared by the
  // classification, and the removal's own judgement would go untested.
  ASSERT_EQ(run.deletions, found);

  const fs::path lock = c_ / "S" / "PDOXUSRS.LCK";
  // The inode number is compared to make sure that the rewrite keeps the file. A new file under
  // the old name would be a different case from the one meant here.
  struct stat before {};
  struct stat after {};
  ASSERT_EQ(stat(lock.c_str(), &before), 0);
  WriteBytes(lock, testing::DirLockBytes());
  ASSERT_EQ(stat(lock.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);  // the same file, rewritten
  RemoveLockFiles(run);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_TRUE(fs::exists(c_ / "S" / "PARADOX.LCK"));
  EXPECT_FALSE(fs::exists(c_ / "T" / "PARADOX.NET"));
  const std::vector<std::string> stay = {"C:\\S\\PARADOX.LCK",
                                         "C:\\S\\PDOXUSRS.LCK"};
  EXPECT_EQ(run.not_deleted, stay);
  // removals runs parallel to deletions: entry 0 is PARADOX.LCK and entry 1 PDOXUSRS.LCK. Both
  // carry the same reason, though only the second holds the pattern.
  EXPECT_EQ(run.removals[0].reason, KeptReason::kDirLock);
  EXPECT_EQ(run.removals[1].reason, KeptReason::kDirLock);
}

TEST_F(RemovalTest, ReportCountsEveryFoundFileAndListsEachOnce) {
  RunState run;
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK", "C:\\S\\PARADOX.LCK"};
  // Five listed and two directory locks give 7 found; five less the one in not_deleted gives 4
  // deleted. removals stays empty, so the count rests on not_deleted.
  run.deletions = {"C:\\A", "C:\\B", "C:\\C", "C:\\D", "C:\\E"};
  run.not_deleted = {"C:\\C"};
  PrintRunReport(run);
  // The raw events include the change of colours before the first line; PrintedLines, used by the
  // other report tests, gives the lines alone. Deleted files come first, then failures, then
  // directory locks.
  const std::vector<fake::ConsoleEvent> expected = {
      fake::Colours(),
      "",
      " 4 of  7 lock files deleted",
      "",
      "     Deleted file C:\\A",
      "     Deleted file C:\\B",
      "     Deleted file C:\\D",
      "     Deleted file C:\\E",
      " Failed to delete C:\\C",
      " Ignored DIRLOCK  C:\\S\\PDOXUSRS.LCK",
      " Ignored DIRLOCK  C:\\S\\PARADOX.LCK",
      ""};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST_F(RemovalTest, ReportOfAPathListedTwiceThatStays) {
  RunState run;
  // The report matches paths by exact spelling: both C:\X entries are failures, while C:\x is
  // taken as deleted, so 3 less 2 leaves 1.
  run.deletions = {"C:\\X", "C:\\x", "C:\\X"};
  run.not_deleted = {"C:\\X", "C:\\X"};
  PrintRunReport(run);
  const std::vector<std::string> expected = {"",
                                             " 1 of  3 lock files deleted",
                                             "",
                                             "     Deleted file C:\\x",
                                             " Failed to delete C:\\X",
                                             " Failed to delete C:\\X",
                                             ""};
  EXPECT_EQ(fake::PrintedLines(), expected);
}

// Files that found no room in ____lock.lst were never deleted: counted and
// reported as still there.
TEST_F(RemovalTest, ReportCountsUnlistedFilesAsNotDeleted) {
  RunState run;
  run.deletions = {"C:\\A", "C:\\B"};
  run.not_deleted = {"C:\\B"};
  // These paths are not in deletions, so they add to the total: 2 listed, 2 unlisted and 1
  // directory lock make 5. They print as failures after those of not_deleted.
  run.not_attempted = {"C:\\C", "C:\\D"};
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK"};
  PrintRunReport(run);
  const std::vector<std::string> expected = {
      "",
      " 1 of  5 lock files deleted",
      "",
      "     Deleted file C:\\A",
      " Failed to delete C:\\B",
      " Failed to delete C:\\C",
      " Failed to delete C:\\D",
      " Ignored DIRLOCK  C:\\S\\PDOXUSRS.LCK",
      ""};
  EXPECT_EQ(fake::PrintedLines(), expected);
}

TEST_F(RemovalTest, ReportWhenEverythingWasSpared) {
  RunState run;
  // With no deletions at all, the directory locks alone make up the total of 2.
  run.dir_locks = {"C:\\S\\PDOXUSRS.LCK", "C:\\S\\PARADOX.LCK"};
  PrintRunReport(run);
  const std::vector<std::string> expected = {
      "",
      " 0 of  2 lock files deleted",
      "",
      " Ignored DIRLOCK  C:\\S\\PDOXUSRS.LCK",
      " Ignored DIRLOCK  C:\\S\\PARADOX.LCK",
      ""};
  EXPECT_EQ(fake::PrintedLines(), expected);
}

// Builds the outcome of a file that stayed. A zero error or holder stands for none known, and the
// text then falls back to its general wording. The outcome field keeps its default.
Removal KeptFor(KeptReason reason, int error = 0, int holder = 0,
                std::string displaced = {}) {
  Removal removal;
  removal.reason = reason;
  removal.error = error;
  removal.opener = holder;
  removal.displaced = std::move(displaced);
  return removal;
}

TEST(KeptReasonTextTest, EveryReasonInWords) {
  // getpwuid gives null for a user without an entry, and a later call may overwrite its result.
  // Hence the check first, and the name copied into self before any reason is worded.
  const passwd* user = getpwuid(geteuid());
  ASSERT_NE(user, nullptr);
  // The test names itself as the holder, since its own PID is sure to be running. The text
  // includes the program's name, so renaming the test binary breaks these cases.
  const std::string self =
      std::to_string(getpid()) + " (kelvane_tests, user " + user->pw_name + ")";
  // Several reasons appear twice, with and without a detail: a holder's PID replaces "another
  // program", and an errno adds the system's own message, as EACCES gives "Permission denied".
  const struct {
    Removal removal;
    std::string text;
  } cases[] = {
      {KeptFor(KeptReason::kNone), ""},
      {KeptFor(KeptReason::kInUse), "in use by another program"},
      {KeptFor(KeptReason::kInUse, 0, getpid()), "in use by PID " + self},
      {KeptFor(KeptReason::kLocked, 0, getpid()), "locked by PID " + self},
      {KeptFor(KeptReason::kLocked), "locked by another program"},
      {KeptFor(KeptReason::kReadOnly), "read-only"},
      {KeptFor(KeptReason::kNotAFile), "not a normal file"},
      {KeptFor(KeptReason::kOpenersUnknown), "cannot tell who has it open"},
      {KeptFor(KeptReason::kChanged), "its directory changed during the run"},
      {KeptFor(KeptReason::kChanged, 0, 0, ".kelvane-0f"),
       "its directory changed during the run; the file that took its name "
       "meanwhile is now .kelvane-0f"},
      {KeptFor(KeptReason::kUnreachable, EACCES),
       "directory cannot be read: Permission denied"},
      {KeptFor(KeptReason::kUnreachable), "it cannot be opened"},
      {KeptFor(KeptReason::kDirLock),
       "its directory holds a directory lock now"},
      {KeptFor(KeptReason::kFailed, EPERM),
       "cannot be removed: Operation not permitted"},
      {KeptFor(KeptReason::kShort, EMFILE),
       "not judged, the system ran short: Too many open files"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeptReasonText(c.removal, "C:\\X\\PARADOX.NET"), c.text);
  }
}

// Times are in seconds. The age is passed in beside the moment of change, so the wording does not
// depend on the clock; a negative age lies in the future, and a moment of 0 means unknown.
Removal KeptByAge(std::int64_t changed_at, std::int64_t ago,
                  std::int64_t min_age) {
  Removal removal = KeptFor(KeptReason::kTooNew);
  removal.changed_at = changed_at;
  removal.changed_ago = ago;
  removal.min_age = min_age;
  return removal;
}

// When the file changed, in UTC as the log writes times, how long before
// the check in its largest unit rounded down, and the guard as it would be
// given.
TEST(KeptReasonTextTest, AFileKeptByItsAgeSaysWhenItChanged) {
  constexpr std::int64_t kAt = 1798743792;  // 2026-12-31T19:03:12Z
  // Ages are cut to one unit: 359 seconds read as 5 minutes, 90000 as 1 day. The guard must stay
  // exact, so it takes the largest unit that divides it evenly: 5400 seconds is 90m and not 1h,
  // 129600 is 36h.
  const struct {
    Removal removal;
    std::string text;
  } cases[] = {
      {KeptByAge(kAt, 0, 90),
       "changed 0 seconds ago (2026-12-31T19:03:12Z), within --min-age 90s"},
      {KeptByAge(kAt, 1, 30 * 60),
       "changed 1 second ago (2026-12-31T19:03:12Z), within --min-age 30m"},
      {KeptByAge(kAt, 59, 90 * 60),
       "changed 59 seconds ago (2026-12-31T19:03:12Z), within --min-age 90m"},
      {KeptByAge(kAt, 60, 2 * 3600),
       "changed 1 minute ago (2026-12-31T19:03:12Z), within --min-age 2h"},
      {KeptByAge(kAt, 5 * 60 + 59, 86400),
       "changed 5 minutes ago (2026-12-31T19:03:12Z), within --min-age 1d"},
      {KeptByAge(kAt, 2 * 3600 + 1, 7 * 86400),
       "changed 2 hours ago (2026-12-31T19:03:12Z), within --min-age 7d"},
      {KeptByAge(kAt, 86400 + 3600, 36 * 3600),
       "changed 1 day ago (2026-12-31T19:03:12Z), within --min-age 36h"},
      {KeptByAge(kAt, -30, 60),
       "changed 2026-12-31T19:03:12Z, ahead of this machine's clock; "
       "--min-age 1m keeps it"},
      {KeptByAge(0, 0, 3600),
       "when it last changed cannot be told; --min-age 1h keeps it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeptReasonText(c.removal, "C:\\X\\PARADOX.NET"), c.text);
  }
}

// Verbose, each file that stays has its reason under it, in the path's
// column; a file that was never tried says why too.
TEST_F(RemovalTest, VerboseReportGivesEachReasonUnderItsFile) {
  RunState run;
  run.options.verbose = true;
  run.accepted_drives = {'C'};
  run.deletions = {"C:\\A", "C:\\B", "C:\\C"};
  // One entry for each deletion, matched by position: A is read-only, B was removed, C is no
  // normal file. The report finds the reasons by this order, so the two lists must keep step.
  run.removals = {KeptFor(KeptReason::kReadOnly), Removal{},
                  KeptFor(KeptReason::kNotAFile)};
  run.removals[1].outcome = RemoveOutcome::kRemoved;
  run.not_deleted = {"C:\\A", "C:\\C"};
  // This path has no entry in removals; its reason comes from being in this list.
  run.not_attempted = {"C:\\D\\PARADOX.NET"};
  PrintRunReport(run);
  // The reasons are indented by 18 blanks, the width of " Failed to delete ", so they start where
  // the path does.
  const std::vector<std::string> expected = {
      "",
      " 1 of  4 lock files deleted",
      "",
      "     Deleted file C:\\B",
      " Failed to delete C:\\A",
      "                  read-only",
      " Failed to delete C:\\C",
      "                  not a normal file",
      " Failed to delete C:\\D\\PARADOX.NET",
      "                  not written to the deletion list (disk full?)",
      ""};
  EXPECT_EQ(fake::PrintedLines(), expected);

  // Without -v the same report has no reasons.
  fake::ResetHost();
  run.options.verbose = false;
  PrintRunReport(run);
  // Three lines fewer: the reasons of A, C and the untried file.
  EXPECT_EQ(fake::PrintedLines().size(), expected.size() - 3);
}

// A file that took a lock file's name while the lock file was away keeps
// a second name: standard error says which, with or without -v.
TEST_F(RemovalTest, AFileGivenASecondNameIsSaidWithoutVerbose) {
  RunState run;
  run.accepted_drives = {'C'};
  run.deletions = {"C:\\A\\PARADOX.NET", "C:\\B\\PARADOX.NET"};
  // The second name is given bare; the message puts the lock file's directory in front of it. The
  // read-only file beside it has none, so just one line is expected.
  run.removals = {KeptFor(KeptReason::kChanged, 0, 0, ".kelvane-0f"),
                  KeptFor(KeptReason::kReadOnly)};
  run.not_deleted = run.deletions;
  PrintRunReport(run);
  const std::vector<std::string> expected = {
      "kelvane: C:\\A\\PARADOX.NET went back under its name; the file that "
      "took the name meanwhile is now C:\\A\\.kelvane-0f"};
  EXPECT_EQ(fake::Host().errors, expected);

  // A lock file that could not go back under its name at all: where it is.
  fake::ResetHost();
  // Replacing the whole entry also clears the second name, so only the stranded message can
  // appear.
  run.removals[0] = KeptFor(KeptReason::kInUse);
  run.removals[0].stranded = ".kelvane-0f\\PARADOX.NET";
  PrintRunReport(run);
  const std::vector<std::string> stranded = {
      "kelvane: C:\\A\\PARADOX.NET could not go back under its name; it is "
      "now C:\\A\\.kelvane-0f\\PARADOX.NET"};
  EXPECT_EQ(fake::Host().errors, stranded);
  // The reason keeps the path relative to the file's directory, as it stands next to the full
  // path; standard error spells it out from the drive on.
  EXPECT_EQ(KeptReasonText(run.removals[0], run.deletions[0]),
            "in use by another program; it could not go back under its name "
            "and is now .kelvane-0f\\PARADOX.NET");
}

}  // namespace
}  // namespace kelvane
