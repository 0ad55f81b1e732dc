#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/drive_files.h"
#include "platform/fake/fake_host.h"
#include "platform/interpreter.h"
#include "search/search_lock_files.h"
#include "tests/temp_drives.h"

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// COMSPEC stays as the test found it.
class ComspecGuard {
 public:
  ComspecGuard() {
    if (const char* old = getenv("COMSPEC")) old_ = old, had_ = true;
  }
  ~ComspecGuard() {
    if (had_) {
      setenv("COMSPEC", old_.c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("COMSPEC");
    c_ = drives_.AddDrive('C');
    d_ = drives_.AddDrive('D');
  }
  ComspecGuard comspec_;
  testing::TempDrives drives_;
  fs::path c_;
  fs::path d_;
};

TEST(SearchCommandTest, CommandTextPerDriveAndName) {
  EXPECT_EQ(SearchCommand('C', kNameList[0]),
            "dir C:\\paradox.lck /s /b >> ____temp.lst");
  EXPECT_EQ(SearchCommand('P', kNameList[4]),
            "dir P:\\$palmem$ /s /b >> ____temp.lst");
}

// The program's own interpreter walks a drive once for all five names; any
// other gets the five commands one by one, as before.
TEST_F(SearchTest, OneCommandPerDriveForTheOwnInterpreterFiveForAnother) {
  const std::string five_names =
      "dir K:\\paradox.lck K:\\pdoxusrs.lck K:\\paradox.net "
      "K:\\pdoxusrs.net K:\\$palmem$ /s /b >> ____temp.lst";
  std::vector<std::string> one_by_one;
  for (const std::string_view name : kNameList) {
    one_by_one.push_back(SearchCommand('K', name));
  }
  const struct {
    const char* comspec;  // null: unset
    std::vector<std::string> commands;
  } cases[] = {
      {nullptr, {five_names}},
      {"", {five_names}},
      {"/bin/sh", one_by_one},
      {"C:\\COMMAND.COM", one_by_one},
  };
  for (const auto& c : cases) {
    if (c.comspec == nullptr) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", c.comspec, 1);
    }
    EXPECT_EQ(DescribeInterpreter().takes_several_names,
              c.commands.size() == 1);
    std::vector<std::string> commands;
    std::vector<std::string_view> names;
    for (const DriveSearch& search : SearchCommands('K')) {
      commands.push_back(search.command);
      names.push_back(search.name);
    }
    EXPECT_EQ(commands, c.commands) << (c.comspec ? c.comspec : "unset");
    // Each of the five looks for its own name; one for all, for all.
    const std::vector<std::string_view> expected =
        c.commands.size() == 1
            ? std::vector<std::string_view>{{}}
            : std::vector<std::string_view>(kNameList.begin(), kNameList.end());
    EXPECT_EQ(names, expected);
  }
}

TEST_F(SearchTest, FindsEveryLockFileByNameThenInPreorder) {
  WriteBytes(c_ / "b" / "Paradox.Lck", "");
  WriteBytes(c_ / "A" / "deep" / "er" / "PARADOX.LCK", "");
  WriteBytes(c_ / "paradox.lck", "");
  WriteBytes(c_ / "a" / "$PalMem$", "");
  WriteBytes(c_ / "A" / "pdoxusrs.net", "");
  WriteBytes(c_ / "A" / "unrelated.lck", "");
  WriteBytes(d_ / "x" / "PDOXUSRS.LCK", "");
  RunState run;
  run.accepted_drives = {'C', 'D'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kGoOn);
  EXPECT_EQ(ReadBytes(drives_.work() / "____temp.lst"),
            "C:\\paradox.lck\r\n"
            "C:\\A\\deep\\er\\PARADOX.LCK\r\n"
            "C:\\b\\Paradox.Lck\r\n"
            "C:\\A\\pdoxusrs.net\r\n"
            "C:\\a\\$PalMem$\r\n"
            "D:\\x\\PDOXUSRS.LCK\r\n");
  const std::vector<fake::ConsoleEvent> expected = {
      " Searching for lock files on drive C..",
      " Searching for lock files on drive D.."};
  EXPECT_EQ(fake::Host().events, expected);
}

TEST_F(SearchTest, StaleListIsDeletedAndNothingFoundEndsTheRun) {
  WriteBytes(c_ / "other.txt", "keep");
  WriteBytes(drives_.work() / "____temp.lst", "C:\\other.txt\r\n");
  RunState run;
  run.accepted_drives = {'C'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kEndRun);
  const std::vector<fake::ConsoleEvent> expected = {
      " Searching for lock files on drive C..",
      fake::Tone(1000, 109),
      fake::Tone(1500, 54),
      "",
      " No Lock files found!!",
      fake::Colours()};
  EXPECT_EQ(fake::Host().events, expected);
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
  EXPECT_EQ(ReadBytes(c_ / "other.txt"), "keep");
}

TEST_F(SearchTest, ComspecGetsSlashCAndEachCommandInOrder) {
  const fs::path log = drives_.root() / "calls.log";
  const fs::path script = drives_.root() / "record.sh";
  WriteBytes(script,
             "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" >> '" +
                 log.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  RunState run;
  run.accepted_drives = {'C', 'D'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kEndRun);
  std::string expected;
  for (const char drive : {'C', 'D'}) {
    for (const std::string_view name : kNameList) {
      expected += "2|/C|" + SearchCommand(drive, name) + "\n";
    }
  }
  EXPECT_EQ(ReadBytes(log), expected);
}

// A search that did not happen has not shown that nothing is there.
TEST_F(SearchTest, InterpreterThatFailsIsAnIncompleteSearch) {
  WriteBytes(c_ / "PARADOX.LCK", "");
  setenv("COMSPEC", (drives_.root() / "no-such-program").c_str(), 1);
  RunState run;
  run.accepted_drives = {'C'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kEndRun);
  EXPECT_EQ(fake::PrintedLines(),
            (std::vector<std::string>{
                " Searching for lock files on drive C..",
                " Search of drive C incomplete: lock files may remain", "",
                " No Lock files listed: the search was incomplete"}));
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());

  // A listing that failed on one drive still gives what it found on the
  // others, and says which drive fell short.
  fake::ResetHost();
  const fs::path script = drives_.root() / "fails_on_d.sh";
  WriteBytes(script,
             "#!/bin/sh\ncase \"$2\" in *D:*) exit 2;; esac\n"
             "printf 'C:\\\\PARADOX.LCK\\r\\n' >> ____temp.lst\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  RunState two;
  two.accepted_drives = {'C', 'D'};
  EXPECT_EQ(SearchLockFiles(two), StageEnd::kGoOn);
  EXPECT_EQ(fake::PrintedLines(),
            (std::vector<std::string>{
                " Searching for lock files on drive C..",
                " Searching for lock files on drive D..",
                " Search of drive D incomplete: lock files may remain"}));
  CloseFile(two.found_list_file);
}

// The found-files list is made new by the run before any search, under
// exactly its name, for the runner alone; the interpreter only adds to it.
TEST_F(SearchTest, TheFoundListIsThisRunsOwn) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "");
  WriteBytes(drives_.root() / "victim.db", "precious");
  fs::create_hard_link(drives_.root() / "victim.db",
                       drives_.work() / "____temp.lst");
  WriteBytes(drives_.work() / "____TEMP.LST", "C:\\PLANTED\\PARADOX.NET\r\n");
  RunState run;
  run.accepted_drives = {'C'};
  ASSERT_EQ(SearchLockFiles(run), StageEnd::kGoOn);
  EXPECT_EQ(ReadBytes(drives_.root() / "victim.db"), "precious");
  EXPECT_EQ(fs::hard_link_count(drives_.root() / "victim.db"), 1u);
  const fs::path list = drives_.work() / "____temp.lst";
  EXPECT_EQ(fs::status(list).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string line;
  ASSERT_EQ(ReadLine(run.found_list_file, line), ReadLineResult::kLine);
  EXPECT_EQ(line, "C:\\T\\PARADOX.NET");
  EXPECT_EQ(ReadLine(run.found_list_file, line), ReadLineResult::kEnd);
  CloseFile(run.found_list_file);
}

TEST_F(SearchTest, AStaleListThatCannotBeRemovedEndsTheRun) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "");
  WriteBytes(drives_.work() / "____temp.lst", "C:\\T\\PARADOX.NET\r\n");
  testing::MakeReadOnly(drives_.work() / "____temp.lst");
  RunState run;
  run.accepted_drives = {'C'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kEndRun);
  EXPECT_EQ(fake::PrintedLines(),
            (std::vector<std::string>{" Cannot make a new ____temp.lst in the "
                                      "current directory: nothing deleted",
                                      ""}));
  EXPECT_EQ(ReadBytes(drives_.work() / "____temp.lst"),
            "C:\\T\\PARADOX.NET\r\n");
}

// Attack: in a working directory others may write to, the run's list is
// removed by name before the interpreter appends, so that it appends to a
// new file the run never reads. That drive's search has failed, and no list
// made in the run's place is left behind.
TEST_F(SearchTest, AListRemovedByNameIsAFailedSearch) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "");
  const fs::path script = drives_.root() / "swap.sh";
  WriteBytes(script, std::string("#!/bin/sh\nrm -f ____temp.lst\nexec '") +
                         KELVANE_CMD + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  RunState run;
  run.accepted_drives = {'C'};
  EXPECT_EQ(SearchLockFiles(run), StageEnd::kEndRun);
  EXPECT_EQ(fake::PrintedLines(),
            (std::vector<std::string>{
                " Searching for lock files on drive C..",
                " Search of drive C incomplete: lock files may remain", "",
                " No Lock files listed: the search was incomplete"}));
  EXPECT_TRUE(testing::TreeListing(drives_.work()).empty());
}

// The program's own interpreter is handed the list it made and the drives
// it holds: what it lists reaches that file, from those drives, whatever
// the names name meanwhile.
TEST_F(SearchTest, TheOwnInterpreterWritesTheListItIsHanded) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "");
  std::string hint;
  ASSERT_EQ(HoldDrive('C', hint), DriveHold::kHeld);
  WriteBytes(drives_.root() / "elsewhere" / "X" / "PARADOX.NET", "");
  const fs::path entry = drives_.prefix() / "dosdevices" / "c:";
  fs::remove(entry);
  fs::create_directory_symlink(drives_.root() / "elsewhere", entry);
  RunState run;
  ASSERT_EQ(CreateFileForWriting(kFoundListFile, run.found_list_file),
            CreateResult::kCreated);
  fs::rename(drives_.work() / "____temp.lst", drives_.work() / "moved.lst");
  EXPECT_TRUE(RunCommandInterpreter(SearchCommand('C', "paradox.net"),
                                    run.found_list_file)
                  .ran);
  EXPECT_EQ(ReadBytes(drives_.work() / "moved.lst"), "C:\\T\\PARADOX.NET\r\n");
  EXPECT_FALSE(fs::exists(drives_.work() / "____temp.lst"));
  CloseFile(run.found_list_file);
}

// Others who may write to the working directory are told of.
TEST_F(SearchTest, AWorkingDirectoryOthersMayWriteIsSaid) {
  WriteBytes(c_ / "T" / "PARADOX.NET", "");
  RunState run;
  run.accepted_drives = {'C'};
  ASSERT_EQ(SearchLockFiles(run), StageEnd::kGoOn);
  CloseFile(run.found_list_file);
  EXPECT_TRUE(fake::Host().errors.empty());
  fs::permissions(drives_.work(), fs::perms::all);
  RunState shared;
  shared.accepted_drives = {'C'};
  ASSERT_EQ(SearchLockFiles(shared), StageEnd::kGoOn);
  CloseFile(shared.found_list_file);
  ASSERT_EQ(fake::Host().errors.size(), 1u);
  EXPECT_NE(fake::Host().errors[0].find("others may write to the current "
                                        "directory"),
            std::string::npos);
}

TEST_F(SearchTest, InterpreterInheritsNoDescriptorOfOurs) {
  const fs::path log = drives_.root() / "fds.log";
  const fs::path script = drives_.root() / "fds.sh";
  WriteBytes(script, "#!/bin/sh\nls /proc/self/fd > '" + log.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("COMSPEC", script.c_str(), 1);
  FILE* held = fopen((drives_.root() / "held").c_str(), "w");  // inheritable
  ASSERT_NE(held, nullptr);
  RunState run;
  run.accepted_drives = {'C'};
  SearchLockFiles(run);
  fclose(held);
  // ls sees 0, 1, 2 and its own directory descriptor, nothing more.
  std::string fds = ReadBytes(log);
  int count = 0;
  for (const char c : fds) count += c == '\n';
  EXPECT_EQ(count, 4) << fds;
}

// Searches that ran at once, each into a list of its own, are joined into
// the found-files list in their order: byte for byte what they would have
// written there one after another. Each list also holds what it got for an
// earlier drive, which is not joined again; a search that never ran adds
// nothing, and one whose list cannot be read adds nothing and has failed,
// while the ones after it are still joined.
TEST_F(SearchTest, SearchesJoinedInTheirOrderAsIfInTurn) {
  DriveFile list;
  ASSERT_EQ(CreateFileForWriting(kFoundListFile, list), CreateResult::kCreated);
  ASSERT_TRUE(WriteLine(list, "C:\\EARLIER\\PARADOX.LCK"));
  const std::vector<std::vector<std::string>> earlier = {
      {"C:\\A\\PARADOX.LCK"}, {}, {"C:\\A\\PARADOX.NET"}, {}};
  const std::vector<std::vector<std::string>> now = {
      {"D:\\A\\PARADOX.LCK", "D:\\B\\PARADOX.LCK"},
      {},
      {"D:\\A\\PARADOX.NET"},
      {"D:\\A\\PDOXUSRS.NET"}};
  std::vector<DriveFile> parts(now.size());
  std::vector<SearchReport> reports(now.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ASSERT_EQ(CreateFileForWriting(kSearchListFiles[i], parts[i]),
              CreateResult::kCreated);
    for (const std::string& line : earlier[i]) WriteLine(parts[i], line);
    FileLength(parts[i], reports[i].begin);
    for (const std::string& line : now[i]) WriteLine(parts[i], line);
    FileLength(parts[i], reports[i].end);
    reports[i].ran = i != 1;  // the second never ran
  }
  const auto lines_of = [&](const SearchReport& report) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadListPart(list, report.begin, report.end, lines));
    return lines;
  };

  // The joined list of one drive, the earlier drive's line before it.
  const std::vector<SearchReport> in_parts = reports;
  JoinSearches(reports, parts, list);
  EXPECT_EQ(ReadBytes(drives_.work() / kFoundListFile),
            "C:\\EARLIER\\PARADOX.LCK\r\nD:\\A\\PARADOX.LCK\r\n"
            "D:\\B\\PARADOX.LCK\r\nD:\\A\\PARADOX.NET\r\n"
            "D:\\A\\PDOXUSRS.NET\r\n");
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(lines_of(reports[i]), now[i]) << i;
    EXPECT_EQ(reports[i].ran, i != 1) << i;
  }

  // Joined again, the third list cannot be read: its search fails and adds
  // nothing, and the fourth still follows.
  std::uint64_t before = 0;
  FileLength(list, before);
  std::vector<SearchReport> again = in_parts;
  fake::Fault(FaultPoint::kReadBlock) = {.pass = 1, .fail = 1};
  JoinSearches(again, parts, list);
  EXPECT_FALSE(again[2].ran);
  EXPECT_FALSE(again[2].note.empty());
  EXPECT_TRUE(lines_of(again[2]).empty());
  EXPECT_EQ(lines_of(again[0]), now[0]);
  EXPECT_EQ(lines_of(again[3]), now[3]);
  std::uint64_t after = 0;
  FileLength(list, after);
  EXPECT_EQ(after - before, (in_parts[0].end - in_parts[0].begin) +
                                (in_parts[3].end - in_parts[3].begin));
  for (DriveFile& part : parts) CloseFile(part);
  CloseFile(list);
}

}  // namespace
}  // namespace kelvane
