// The administrator's controls: the help and the version that touch
// nothing, a mistyped option that touches nothing either, and the exit
// status that tells a script how a run went.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

const std::vector<std::string> kUsage = {
    " Kelvane.exe - by Yarbeth",
    " Must specify drive letter(s): KELVANE [drive letter(s)]", ""};

// Lock files on drives whose letters are in "--help": E, H, L and P.
std::vector<TreeEntry> LockFilesOnEHLP() {
  return {File("E:\\D\\PARADOX.LCK", "e"), File("H:\\D\\PDOXUSRS.NET", "h"),
          File("L:\\PARADOX.NET", "l"), File("P:\\D\\$PALMEM$", "p")};
}

const std::vector<std::string> kOnEHLP = {"E:\\D\\PARADOX.LCK",
                                          "H:\\D\\PDOXUSRS.NET",
                                          "L:\\PARADOX.NET", "P:\\D\\$PALMEM$"};

// The help: the usage, then one line per option, each option named.
void ExpectHelp(const std::vector<std::string>& lines) {
  ASSERT_GT(lines.size(), kUsage.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kUsage);
  std::string options;
  for (std::size_t i = kUsage.size(); i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(" -") || lines[i].starts_with("     --"))
        << lines[i];
    options += lines[i] + "\n";
  }
  for (const char* name : {"-h, --help ", "-V, --version ", "-n, --dry-run ",
                           "-v, --verbose ", "-q, --quiet ", "-s, --status "}) {
    EXPECT_NE(options.find(name), std::string::npos) << name;
  }
}

std::vector<Scenario> AnswersThatTouchNothing() {
  std::vector<Scenario> all;
  for (const char* help : {"--help", "-h"}) {
    all.push_back({
        .name = std::string("help with drives E, H, L and P mapped: ") + help,
        .drives = {'E', 'H', 'L', 'P'},
        .tree = LockFilesOnEHLP(),
        .args = {help},
        .error_lines = std::vector<std::string>{},
        .kept = kOnEHLP,
        .drives_unchanged = true,
        .check_lines = ExpectHelp,
    });
  }
  all.push_back({
      .name = "version",
      .drives = {'E', 'H', 'L', 'P'},
      .tree = LockFilesOnEHLP(),
      .args = {"--version"},
      .lines = {"kelvane " KELVANE_VERSION},
      .error_lines = std::vector<std::string>{},
      .kept = kOnEHLP,
      .drives_unchanged = true,
  });
  std::vector<std::string> unknown = {" Unknown option: --frobnicate"};
  unknown.insert(unknown.end(), kUsage.begin(), kUsage.end());
  all.push_back({
      .name = "an unknown option touches nothing",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"k", "--frobnicate"},
      .status = 2,
      .error_lines = unknown,
      .kept = {"K:\\T\\PARADOX.NET"},
      .drives_unchanged = true,
  });
  unknown[0] = " Unknown option: -x";
  all.push_back({
      .name = "an unknown short option among known ones touches nothing",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-sx", "k"},
      .status = 2,
      .error_lines = unknown,
      .kept = {"K:\\T\\PARADOX.NET"},
      .drives_unchanged = true,
  });
  return all;
}

// -s: 0 when nothing failed, 1 for a file that stays, 2 for a drive or a
// search that failed, even beside a file that stays.
std::vector<Scenario> ExitStatuses() {
  const TreeEntry read_only = ReadOnly("K:\\RO\\PARADOX.NET", "stays");
  const std::vector<std::string> stays = Report()
                                             .Searching('K')
                                             .Attempting(2)
                                             .Summary(1, 2)
                                             .Deleted("K:\\T\\PARADOX.NET")
                                             .Failed("K:\\RO\\PARADOX.NET")
                                             .Lines();
  return {
      {
          .name = "status 0 when nothing failed",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-s", "k"},
          .lines = OrdinaryReport(),
          .gone = {"K:\\T\\PARADOX.NET"},
      },
      {
          .name = "status 0 when there was nothing to find",
          .drives = {'K'},
          .args = {"k", "--status"},
          .lines = Report().Searching('K').NothingFound().Lines(),
      },
      {
          .name = "status 1 for a file that stays",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), read_only},
          .args = {"-s", "k"},
          .lines = stays,
          .status = 1,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\RO\\PARADOX.NET"},
          .wine_order_free = kSeveralDirectories,
      },
      {
          .name = "status 2 for a drive that is not there, beside a file "
                  "that stays",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), read_only},
          .args = {"-s", "qk"},
          .lines = Report()
                       .FailureReading('Q')
                       .Searching('K')
                       .Attempting(2)
                       .Summary(1, 2)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Failed("K:\\RO\\PARADOX.NET")
                       .Lines(),
          .status = 2,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\RO\\PARADOX.NET"},
          .wine_order_free = kSeveralDirectories,
      },
      {
          .name = "status 2 when no drive is there",
          .args = {"-s", "q"},
          .lines = {"", " Failure reading drive: Q", "",
                    " Kelvane could not access the indicated drives ", ""},
          .status = 2,
      },
      {
          .name = "status 2 for a search that failed",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-s", "k"},
          .lines = FailedSearchOf('K'),
          .status = 2,
          .kept = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
          .comspec_script = "exit 3\n",
      },
      {
          .name = "status 2 for a search that failed, under Windows",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-s", "k"},
          .lines = FailedSearchOf('K'),
          .status = 2,
          .kept = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {"--no-comspec"},
      },
      {
          .name = "status 2 for a list file that cannot be made",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), ReadOnly("/work/____temp.lst", "old")},
          .args = {"-s", "k"},
          .lines = Report().CannotMakeNew("____temp.lst").Lines(),
          .status = 2,
          .kept = {"K:\\T\\PARADOX.NET", "/work/____temp.lst"},
      },
      {
          .name = "status 0 without -s, whatever failed",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), read_only},
          .tail = "qk",
          .lines = Report()
                       .FailureReading('Q')
                       .Searching('K')
                       .Attempting(2)
                       .Summary(1, 2)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Failed("K:\\RO\\PARADOX.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\RO\\PARADOX.NET"},
          .wine_order_free = kSeveralDirectories,
      },
  };
}

// A dry run over a stale lock file, one a live session holds open, a
// read-only one and a directory lock: every file stays, nothing on the
// drive changes (no probe file is made either), and the report says what
// a run would do. The session is the host's own.
Scenario DryRun(bool windows) {
  Scenario s{
      .name = std::string("a dry run changes nothing on the drive") +
              (windows ? ", under Windows" : ""),
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use"),
               ReadOnly("K:\\RO\\PARADOX.NET", "read-only"),
               File("K:\\S\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\S\\PARADOX.LCK", "spared")},
      .args = {"--dry-run", "k"},
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .Checking(3)
                   .WouldSummary(1, 5)
                   .WouldDelete("K:\\T\\PARADOX.NET")
                   .WouldNotDelete("K:\\RO\\PARADOX.NET")
                   .WouldNotDelete("K:\\H\\PDOXUSRS.NET")
                   .Ignored("K:\\S\\PDOXUSRS.LCK")
                   .Ignored("K:\\S\\PARADOX.LCK")
                   .Lines(),
      .kept = {"K:\\T\\PARADOX.NET", "K:\\H\\PDOXUSRS.NET",
               "K:\\RO\\PARADOX.NET", "K:\\S\\PDOXUSRS.LCK",
               "K:\\S\\PARADOX.LCK"},
      .drives_unchanged = true,
      .linux_only = !windows,
      .wine_only = windows,
      .wine_order_free = kSeveralDirectories,
  };
  s.sessions_script =
      windows ? WinHoldScript() +
                    R"sh(winhold hold 'K:\H\PDOXUSRS.NET' "Z:$ROOT/held"
ready held
)sh"
              : HoldScript() + R"sh(hold read "$ROOT/drive_k/H/PDOXUSRS.NET"
held 1
)sh";
  return s;
}

// Short options together: a dry run that also sets the status, which is
// the one a run would give.
Scenario DryRunWithStatus() {
  return {
      .name = "a dry run's status is the run's",
      .drives = {'K'},
      .tree = {ReadOnly("K:\\RO\\PARADOX.NET", "read-only")},
      .args = {"-ns", "k"},
      .lines = Report()
                   .Searching('K')
                   .Checking(1)
                   .WouldSummary(0, 1)
                   .WouldNotDelete("K:\\RO\\PARADOX.NET")
                   .Lines(),
      .status = 1,
      .kept = {"K:\\RO\\PARADOX.NET"},
      .drives_unchanged = true,
  };
}

// The first process id a sessions script wrote.
std::string FirstHolder() {
  std::ifstream pids(std::string(std::getenv("ROOT")) + "/holders.pids");
  std::string pid;
  pids >> pid;
  return pid;
}

// -v: which directory the drive is, and under each file that stays why:
// on Linux the holder of a file in use by its process id, name and user.
Scenario VerboseReasons() {
  return {
      .name = "verbose: the drive's directory and why each file stays",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use"),
               ReadOnly("K:\\RO\\PARADOX.NET", "read-only"),
               Fifo("K:\\P\\PARADOX.LCK"), Directory("K:\\D\\$PALMEM$")},
      .args = {"-v", "k"},
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\H\\PDOXUSRS.NET", "K:\\RO\\PARADOX.NET",
               "K:\\P\\PARADOX.LCK", "K:\\D\\$PALMEM$"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            const std::string pid = FirstHolder();
            ASSERT_FALSE(pid.empty());
            const std::string root =
                std::filesystem::canonical(std::getenv("ROOT")).string();
            EXPECT_EQ(lines, Report()
                                 .Searching('K')
                                 .DriveIs('K', root + "/drive_k")
                                 .Attempting(5)
                                 .Summary(1, 5)
                                 .Deleted("K:\\T\\PARADOX.NET")
                                 .Failed("K:\\P\\PARADOX.LCK")
                                 .Reason("not a normal file")
                                 .Failed("K:\\RO\\PARADOX.NET")
                                 .Reason("read-only")
                                 .Failed("K:\\H\\PDOXUSRS.NET")
                                 .Reason("in use by PID " + pid +
                                         " (sleep, user root)")
                                 .Failed("K:\\D\\$PALMEM$")
                                 .Reason("not a normal file")
                                 .Lines());
          },
      .sessions_script = HoldScript() +
                         R"sh(hold read "$ROOT/drive_k/H/PDOXUSRS.NET"
held 1
)sh",
  };
}

// Windows tells that another program has a file open, not which.
Scenario VerboseReasonsUnderWindows() {
  return {
      .name =
          "verbose: the drive's directory and why each file stays, "
          "under Windows",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use"),
               ReadOnly("K:\\RO\\PARADOX.NET", "read-only")},
      .args = {"-v", "k"},
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\H\\PDOXUSRS.NET", "K:\\RO\\PARADOX.NET"},
      .wine_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            // Wine names the drive by its entry in the prefix's map.
            const std::string map =
                std::string(std::getenv("WINEPREFIX")) + "/dosdevices/k:";
            EXPECT_EQ(lines, Report()
                                 .Searching('K')
                                 .DriveIs('K', map)
                                 .Attempting(3)
                                 .Summary(1, 3)
                                 .Deleted("K:\\T\\PARADOX.NET")
                                 .Failed("K:\\RO\\PARADOX.NET")
                                 .Reason("read-only")
                                 .Failed("K:\\H\\PDOXUSRS.NET")
                                 .Reason("in use by another program")
                                 .Lines());
          },
      .sessions_script = WinHoldScript() +
                         R"sh(winhold hold 'K:\H\PDOXUSRS.NET' "Z:$ROOT/held"
ready held
)sh",
  };
}

// cmd.exe's own "File not found", in the UTF-16 it was told to write, on
// a line of its own: under Wine the only thing on standard error of a
// quiet run until the program reads and drops the interpreter's messages.
void ExpectOnlyInterpreterMessages(const std::vector<std::string>& errors) {
  std::string text;
  for (const std::string& line : errors) text += line + "\n";
  std::erase(text, '\0');
  std::erase(text, '\r');
  std::istringstream said(text);
  for (std::string line; std::getline(said, line);) {
    EXPECT_TRUE(line.empty() || line == "File not found.") << line;
  }
}

// -q, for cron: a clean run prints nothing at all; one with failures only
// the lines that need attention, the reasons under -v with them.
std::vector<Scenario> QuietRuns() {
  const TreeEntry read_only = ReadOnly("K:\\RO\\PARADOX.NET", "stays");
  return {
      {
          .name = "quiet: a clean run prints nothing",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .error_lines = std::vector<std::string>{},
          .gone = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
      },
      {
          .name = "quiet: a clean run prints nothing, under Windows",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .gone = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .check_errors = ExpectOnlyInterpreterMessages,
      },
      {
          .name = "quiet: a clean run on a terminal sends it nothing",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"--quiet", "k"},
          .gone = {"K:\\T\\PARADOX.NET"},
          .on_terminal = true,
      },
      {
          .name = "quiet: only the lines that need attention",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), read_only},
          .args = {"-q", "qk"},
          .lines = {" Failure reading drive: Q",
                    " Failed to delete K:\\RO\\PARADOX.NET"},
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\RO\\PARADOX.NET"},
      },
      {
          .name = "quiet and verbose: the reasons, and no drive's directory",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), read_only},
          .args = {"-qvs", "k"},
          .lines = {" Failed to delete K:\\RO\\PARADOX.NET",
                    std::string(18, ' ') + "read-only"},
          .status = 1,
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\RO\\PARADOX.NET"},
      },
      {
          .name = "quiet: a search that failed",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .lines = {" Search of drive K incomplete: lock files may remain"},
          .kept = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
          .comspec_script = "exit 3\n",
      },
      {
          .name = "quiet: no drive there",
          .args = {"-q", "q"},
          .lines = {" Failure reading drive: Q",
                    " Kelvane could not access the indicated drives "},
      },
      {
          .name = "quiet: a list file that cannot be made",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), ReadOnly("/work/____temp.lst", "old")},
          .args = {"-q", "k"},
          .lines = {" Cannot make a new ____temp.lst in the current directory: "
                    "nothing deleted"},
          .kept = {"K:\\T\\PARADOX.NET", "/work/____temp.lst"},
      },
  };
}

}  // namespace

std::vector<Scenario> OptionScenarios() {
  std::vector<Scenario> all = AnswersThatTouchNothing();
  Append(all, ExitStatuses());
  Append(all, {DryRun(false), DryRun(true), DryRunWithStatus()});
  Append(all, {VerboseReasons(), VerboseReasonsUnderWindows()});
  Append(all, QuietRuns());
  return all;
}

}  // namespace kelvane::testing
