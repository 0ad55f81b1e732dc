// The administrator's controls: the help and the version that touch
// nothing, a mistyped option that touches nothing either, and the exit
// status that tells a script how a run went.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {
namespace fs = std::filesystem;

// Builds the scenarios for the command line as data: drives, a tree and options going in, and
// coming out the expected lines, error lines, exit status and fate of each named file. Where the
// output holds something known only at run time, such as a process id, the prefix's path or a
// log's time, a check function replaces or joins the fixed lines and reads ROOT and WINEPREFIX
// from the environment. Several cases exist twice, once for Linux and once for Windows, because
// the two word or cause the same outcome differently. OptionScenarios joins the groups into one
// list.
const std::vector<std::string> kUsage = {
    " Kelvane.exe - by Yarbeth",
    " Must specify drive letter(s): KELVANE [drive letter(s)]", ""};

// Lock files on drives whose letters are in "--help": E, H, L and P.
std::vector<TreeEntry> LockFilesOnEHLP() {
  // If the program took the letters of the option for drives, these files would be deleted. The
  // four carry different lock names, and L's lies in the root, so more than one kind of find is
  // covered.
  return {File("E:\\D\\PARADOX.LCK", "e"), File("H:\\D\\PDOXUSRS.NET", "h"),
          File("L:\\PARADOX.NET", "l"), File("P:\\D\\$PALMEM$", "p")};
}

// These must stay the same paths as in LockFilesOnEHLP, since the scenarios use this list as their
// kept files.
const std::vector<std::string> kOnEHLP = {"E:\\D\\PARADOX.LCK",
                                          "H:\\D\\PDOXUSRS.NET",
                                          "L:\\PARADOX.NET", "P:\\D\\$PALMEM$"};

// The help: the usage, then one line per option, each option named.
void ExpectHelp(const std::vector<std::string>& lines) {
  // More than three lines means at least one option line after the usage. The assertion also
  // guards the next statement, which steps three lines in from the beginning.
  ASSERT_GT(lines.size(), kUsage.size());
  // The 3 is the size of kUsage, counting its empty last line; a longer usage needs both changed.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), kUsage);
  std::string options;
  for (std::size_t i = kUsage.size(); i < lines.size(); ++i) {
    // An option with a short form starts as in " -h, --help". One with only a long form has five
    // spaces instead, the width of " -h, ", so that the long names line up.
    EXPECT_TRUE(lines[i].starts_with(" -") || lines[i].starts_with("     --"))
        << lines[i];
    options += lines[i] + "\n";
  }
  // The trailing space makes each name match whole: "--status " would not be found in a longer
  // word that merely begins with --status. The order of the options is left free, and so is the
  // wording of their descriptions.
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
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
  } unknown[] = {
      {"an unknown option touches nothing",
       {"k", "--frobnicate"},
       "--frobnicate"},
      {"an unknown short option among known ones touches nothing",
       {"-sx", "k"},
       "-x"},
  };
  // A script that asks for the status learns that a line without drives
  // did nothing; one that does not keeps its 0.
  all.push_back({
      .name = "the usage with -s is status 2",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-s"},
      .lines = kUsage,
      .status = 2,
      .kept = {"K:\\T\\PARADOX.NET"},
  });
  // After "--" nothing is an option: "-x" is part of the tail, whose only
  // drive letters are those of "-x k", X and K; X is not there.
  all.push_back({
      .name = "-- ends the options",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-q", "--", "-x", "k"},
      .lines = {" Failure reading drive: X"},
      .gone = {"K:\\T\\PARADOX.NET"},
  });
  // A drive given on the command line: the directory behind K, which the
  // map names K, is drive P for this run, and named so.
  all.push_back({
      .name = "--drive makes a directory a drive",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-v", "--drive", "p=$ROOT/drive_k", "p"},
      .lines = Report()
                   .Searching('P')
                   .Shown(" Drive P is $ROOT/drive_k")
                   .Attempting(1)
                   .Summary(1, 1)
                   .Deleted("P:\\T\\PARADOX.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .linux_only = true,
  });
  // The way to the directory is another user's: it could lead anywhere.
  all.push_back({
      .name = "--drive through another user's directory is refused",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-q", "-s", "--drive", "P=$ROOT/work/att/in", "p"},
      .lines = {" Failure reading drive: P",
                " Kelvane could not access the indicated drives "},
      .status = 2,
      .kept = {"K:\\T\\PARADOX.NET"},
      .linux_only = true,
      .check_errors =
          [](const std::vector<std::string>& errors) {
            EXPECT_TRUE(std::any_of(
                errors.begin(), errors.end(),
                [](const std::string& line) {
                  return line.find("(--drive), which is not followed") !=
                             std::string::npos &&
                         line.find("/work/att belongs to") != std::string::npos;
                }))
                << ::testing::PrintToString(errors);
          },
      .attacker_script = "mkdir \"$ROOT/work/att\" && "
                         "ln -s \"$ROOT/drive_k\" \"$ROOT/work/att/in\"\n",
  });
  // Windows' drives are its own (subst): the option is not offered.
  all.push_back({
      .name = "--drive is no option on Windows",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"--drive", "P=C:\\", "k"},
      .status = 2,
      .error_lines =
          std::vector<std::string>{
              " Unknown option: --drive",
              " Try 'kelvane --help' for more information."},
      .kept = {"K:\\T\\PARADOX.NET"},
      .drives_unchanged = true,
      .wine_only = true,
  });
  for (const auto& u : unknown) {
    const std::vector<std::string> errors = {
        std::string(" Unknown option: ") + u.shown,
        " Try 'kelvane --help' for more information."};
    all.push_back({
        .name = u.name,
        .drives = {'K'},
        .tree = {OrdinaryLockFile()},
        .args = u.args,
        .status = 2,
        .error_lines = errors,
        .kept = {"K:\\T\\PARADOX.NET"},
        .drives_unchanged = true,
    });
  }
  return all;
}

// -s: 0 when nothing failed, 1 for a file that stays, 2 for a drive or a
// search that failed, even beside a file that stays.
std::vector<Scenario> ExitStatuses() {
  // One file that the program declines to delete serves three scenarios here, so that their
  // statuses differ only through the options and the drives given.
  const TreeEntry read_only = ReadOnly("K:\\RO\\PARADOX.NET", "stays");
  // Two files are tried and one goes, hence 1 of 2. Deletions are listed before failures, whatever
  // order the files were handled in.
  const std::vector<std::string> stays = Report()
                                             .Searching('K')
                                             .Attempting(2)
                                             .Summary(1, 2)
                                             .Deleted("K:\\T\\PARADOX.NET")
                                             .Failed("K:\\RO\\PARADOX.NET")
                                             .Lines();
  // The cases step through the precedence: a file that stays gives 1, and adding the absent drive
  // Q to the very same tree raises it to 2. A failed search is brought about by an interpreter
  // that exits with 3 on Linux and by --no-comspec under Wine, and in both the lock file must
  // stay. When the list file cannot be made, the report has no search line at all, because the run
  // stops before it.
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
  // Both platforms share the tree and the report. Five files are found; the two in K:\S are set
  // aside as directory locks, which leaves three to check, and of those just the one in K:\T would
  // go: 1 of 5. The PARADOX.LCK in K:\S has no special content and is spared along with its
  // neighbour.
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
  // The helper script comes first because the lines after it call the functions it defines. In the
  // Windows form, single quotes keep the shell from touching the backslashes of the DOS path,
  // while double quotes let $ROOT expand; Z: is Wine's usual drive for the host's root directory.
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
  // The read-only file would stay, so the summary is 0 of 1 and the status 1, although the dry run
  // itself did everything it was asked. No platform flag is set, so this holds for both.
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
  // ROOT must be set, since making a string from a null pointer is undefined. A missing or empty
  // file leaves the result empty rather than failing here, so the caller has to test for that.
  std::ifstream pids(std::string(std::getenv("ROOT")) + "/holders.pids");
  std::string pid;
  pids >> pid;
  return pid;
}

// -v: which directory the drive is, and under each file that stays why:
// on Linux the holder of a file in use by its process id, name and user.
Scenario VerboseReasons() {
  // The report is checked by a function because the holder's process id exists only once the
  // session runs. A pipe and a directory under lock names are included because they match by name
  // but are not files that can be deleted as such.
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
            // Without this check, a session that never started would show up as a puzzling
            // mismatch in the text of one reason.
            ASSERT_FALSE(pid.empty());
            // The path is resolved first, because the program is expected to print the real
            // directory; a ROOT reached through a link would otherwise never match.
            const std::string root =
                std::filesystem::canonical(std::getenv("ROOT")).string();
            // Failures are expected grouped by lock name, not by directory: PARADOX.LCK in P,
            // PARADOX.NET in RO, PDOXUSRS.NET in H, then $PALMEM$ in D. Each reason must directly
            // follow its own file.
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

// Windows tells that another program has a file open, not which: one that
// shares it with others for reading and writing, or one that shares it
// with nobody, so that it cannot even be opened to be judged.
Scenario VerboseReasonsUnderWindows() {
  return {
      .name =
          "verbose: the drive's directory and why each file stays, "
          "under Windows",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use"),
               ReadOnly("K:\\RO\\PARADOX.NET", "read-only"),
               File("K:\\X\\$PALMEM$", "shared with nobody")},
      .args = {"-v", "k"},
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\H\\PDOXUSRS.NET", "K:\\RO\\PARADOX.NET", "K:\\X\\$PALMEM$"},
      .wine_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            // Wine names the drive by its entry in the prefix's map.
            const std::string map =
                std::string(std::getenv("WINEPREFIX")) + "/dosdevices/k:";
            EXPECT_EQ(lines, Report()
                                 .Searching('K')
                                 .DriveIs('K', map)
                                 .Attempting(4)
                                 .Summary(1, 4)
                                 .Deleted("K:\\T\\PARADOX.NET")
                                 .Failed("K:\\RO\\PARADOX.NET")
                                 .Reason("read-only")
                                 .Failed("K:\\H\\PDOXUSRS.NET")
                                 .Reason("in use by another program")
                                 .Failed("K:\\X\\$PALMEM$")
                                 .Reason("in use by another program")
                                 .Lines());
          },
      .sessions_script = WinHoldScript() +
                         R"sh(winhold hold 'K:\H\PDOXUSRS.NET' "Z:$ROOT/held"
winhold keep 'K:\X\$PALMEM$' "Z:$ROOT/kept"
ready held
ready kept
)sh",
  };
}

// -q, for cron: a clean run prints nothing at all; one with failures only
// the lines that need attention, the reasons under -v with them.
std::vector<Scenario> QuietRuns() {
  const TreeEntry read_only = ReadOnly("K:\\RO\\PARADOX.NET", "stays");
  return {
      {
          // Under Windows too: cmd.exe's "File not found." is read and
          // dropped.
          .name = "quiet: a clean run prints nothing",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .error_lines = std::vector<std::string>{},
          .gone = {"K:\\T\\PARADOX.NET"},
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
      // An interpreter named by COMSPEC says "File not found" for each
      // name that is nowhere, and may show its command: held back too.
      {
          .name = "quiet: another interpreter's messages are held back",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .error_lines = std::vector<std::string>{},
          .gone = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
          .comspec_script = R"sh(printf ' ran: %s\n' "$2"
exec "$KELVANE_CMD" "$@"
)sh",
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
          .name = "quiet: a search that failed, under Windows",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"-q", "k"},
          .lines = {" Search of drive K incomplete: lock files may remain"},
          .kept = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {"--no-comspec"},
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

// One line of the log, its time aside: the word, then the fields of its
// kind.
using LogLine = std::vector<std::string>;

// How many fields a line of each kind has, its time included.
std::size_t LogFieldCount(const std::string& word) {
  if (word == "start") return 5;  // time, start, version, drives, options
  if (word == "end") return 4;    // time, end, counts, status
  return 5;                       // time, word, DOS path, host path, reason
}

// The lines of the log at $ROOT/name after the first skip (earlier runs'
// of others); each must start with a time in ISO 8601, UTC, to the second,
// and have the fields of its kind.
std::vector<LogLine> ReadLog(const std::string& name, std::size_t skip = 0) {
  std::ifstream log(std::string(std::getenv("ROOT")) + "/" + name);
  std::vector<LogLine> lines;
  for (std::string text; std::getline(log, text);) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::vector<std::string> fields;
    std::istringstream split(text);
    for (std::string field; std::getline(split, field, '\t');) {
      fields.push_back(field);
    }
    // getline drops an empty last field.
    if (!text.empty() && text.back() == '\t') fields.emplace_back();
    EXPECT_GE(fields.size(), 2u) << text;
    if (fields.size() < 2) continue;
    EXPECT_EQ(fields.size(), LogFieldCount(fields[1])) << text;
    EXPECT_TRUE(MatchesForm(fields[0], "9999-99-99T99:99:99Z")) << text;
    lines.emplace_back(fields.begin() + 1, fields.end());
  }
  return lines;
}

// The start line of a run of this build, asked for the drives with the
// options.
LogLine LoggedStart(const std::string& drives, const std::string& options) {
  return {"start", KELVANE_VERSION, drives, options};
}

// Where the log shows a lock file on drive K: on Linux its host path too.
LogLine LoggedOnK(bool windows, std::string word, const std::string& dos,
                  const std::string& below_root, std::string reason = "") {
  const std::string root =
      std::filesystem::canonical(std::getenv("ROOT")).string();
  return {std::move(word), dos, windows ? "" : root + "/drive_k/" + below_root,
          std::move(reason)};
}

constexpr const char* kSparedReason = "a directory lock, or beside one";

// --log: a line per outcome, appended to a log of the runner's, made for
// the runner alone when new.
Scenario LogOfEveryOutcome(bool windows) {
  return {
      .name = std::string("log: a line for every outcome") +
              (windows ? ", under Windows" : ""),
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), ReadOnly("K:\\RO\\PARADOX.NET", "stays"),
               File("K:\\S\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\S\\PARADOX.LCK", "spared")},
      .args = {"--log", "../kelvane.log", "qk"},
      .lines = Report()
                   .FailureReading('Q')
                   .Searching('K')
                   .DirLocks(2)
                   .Attempting(2)
                   .Summary(1, 4)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\RO\\PARADOX.NET")
                   .Ignored("K:\\S\\PDOXUSRS.LCK")
                   .Ignored("K:\\S\\PARADOX.LCK")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\RO\\PARADOX.NET"},
      .linux_only = !windows,
      .wine_only = windows,
      .check_errors =
          [windows](const std::vector<std::string>&) {
            const std::string map =
                std::string(std::getenv("WINEPREFIX")) + "/dosdevices/q:";
            // The status is the one -s would give: a drive was unreadable.
            const std::vector<LogLine> expected = {
                LoggedStart("QK", "--log ../kelvane.log"),
                {"unreadable", "Q:\\", windows ? "" : map, ""},
                LoggedOnK(windows, "failed", "K:\\RO\\PARADOX.NET",
                          "RO/PARADOX.NET", "read-only"),
                LoggedOnK(windows, "deleted", "K:\\T\\PARADOX.NET",
                          "T/PARADOX.NET"),
                LoggedOnK(windows, "spared", "K:\\S\\PDOXUSRS.LCK",
                          "S/PDOXUSRS.LCK", kSparedReason),
                LoggedOnK(windows, "spared", "K:\\S\\PARADOX.LCK",
                          "S/PARADOX.LCK", kSparedReason),
                {"end", "found=4 deleted=1 failed=1 spared=2", "2"}};
            EXPECT_EQ(ReadLog("kelvane.log"), expected);
            if (!windows) {
              struct stat st {};
              ASSERT_EQ(stat((std::string(std::getenv("ROOT")) + "/kelvane.log")
                                 .c_str(),
                             &st),
                        0);
              EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
          },
  };
}

// What python3's json module reads in the document: the printed lines,
// joined, parsed as d, and each expression's value written back as JSON,
// one line each. A document that is no JSON fails the test.
std::vector<std::string> ReadDocument(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& asked) {
  const fs::path root = std::getenv("ROOT");
  std::string document;
  for (const std::string& line : lines) document += line + "\n";
  WriteBytes(root / "report.json", document);
  std::string script = "import json,sys\nd=json.load(open(sys.argv[1]))\n";
  for (const std::string& expression : asked) {
    script += "print(json.dumps(" + expression + "))\n";
  }
  WriteBytes(root / "read.py", script);
  const std::string command = "python3 '" + (root / "read.py").string() +
                              "' '" + (root / "report.json").string() +
                              "' > '" + (root / "read.txt").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << document;
  std::vector<std::string> values;
  std::string text = ReadBytes(root / "read.txt");
  for (std::size_t at = 0, end;
       (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    values.push_back(text.substr(at, end - at));
  }
  return values;
}

// --json: one document on standard output in place of the report, read
// by a real JSON parser. A run and a dry run, on both builds: the reasons
// are each build's own words, so only their presence is compared there.
Scenario JsonReport(bool dry_run, bool windows) {
  std::vector<std::string> args = {"--json", "-s", "kq"};
  if (dry_run) args.insert(args.begin(), "-n");
  // A quote in a name, escaped as JSON escapes it; Windows forbids one, so
  // there the name is one it allows.
  const std::string odd =
      windows ? "K:\\Q'\\PDOXUSRS.NET" : "K:\\Q\"\\PDOXUSRS.NET";
  const std::string odd_json =
      windows ? R"(K:\\Q'\\PDOXUSRS.NET)" : R"(K:\\Q\"\\PDOXUSRS.NET)";
  return {
      .name = std::string("json: the report as one document") +
              (dry_run ? ", dry run" : "") + (windows ? ", under Windows" : ""),
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), ReadOnly("K:\\RO\\PARADOX.NET", "stays"),
               File("K:\\S\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\S\\PARADOX.LCK", "spared"), File(odd, "an odd name")},
      .args = args,
      .status = 2,  // drive Q is not there
      .gone = dry_run ? std::vector<std::string>{}
                      : std::vector<std::string>{"K:\\T\\PARADOX.NET", odd},
      .kept = {"K:\\RO\\PARADOX.NET", "K:\\S\\PDOXUSRS.LCK"},
      .drives_unchanged = dry_run,
      .linux_only = !windows,
      .wine_only = windows,
      .check_lines =
          [dry_run, windows, odd_json](const std::vector<std::string>& lines) {
            const std::string gone = dry_run ? "would-delete" : "deleted";
            const std::vector<std::string> values = ReadDocument(
                lines,
                {"d['dry_run']", "d['status']", "d['counts']",
                 "[(x['letter'], x['read'], x['search_complete']) for x in "
                 "d['drives']]",
                 "sorted((f['path'], f['outcome']) for f in d['files'])",
                 "[bool(f.get('reason')) for f in d['files'] if "
                 "f['outcome'] == 'failed']",
                 "sorted(f['host_path'] == '' if " +
                     std::string(windows ? "True" : "False") +
                     " else f['host_path'].endswith(f['path'][3:].replace("
                     "'\\\\', '/')) for f in d['files'])"});
            const std::vector<std::string> expected = {
                dry_run ? "true" : "false",
                "2",
                R"({"found": 5, "deleted": 2, "failed": 1, "spared": 2})",
                R"([["K", true, true], ["Q", false, false]])",
                R"([[")" + odd_json + R"(", ")" + gone +
                    R"("], ["K:\\RO\\PARADOX.NET", "failed"], )"
                    R"(["K:\\S\\PARADOX.LCK", "spared"], )"
                    R"(["K:\\S\\PDOXUSRS.LCK", "spared"], )"
                    R"(["K:\\T\\PARADOX.NET", ")" +
                    gone + R"("]])",
                "[true]",
                "[true, true, true, true, true]"};
            EXPECT_EQ(values, expected);
          },
  };
}

// A holder is named in parts: its process, program and user.
Scenario JsonHolder() {
  return {
      .name = "json: a file in use names its holder in parts",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"--json", "k"},
      .kept = {"K:\\T\\PARADOX.NET"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            const std::vector<std::string> values =
                ReadDocument(lines, {"d['files'][0]['outcome']",
                                     "d['files'][0]['holder']['program']",
                                     "d['files'][0]['holder']['user']",
                                     "d['files'][0]['holder']['pid'] > 0"});
            const std::vector<std::string> expected = {
                R"("failed")", R"("sleep")", R"("nobody")", "true"};
            EXPECT_EQ(values, expected);
          },
      // Nothing of its own: it opens the drives to the holder's user.
      .attacker_script = "true\n",
      .sessions_script =
          Apart("$AS_ATTACKER " +
                InShell(R"sh(exec 3<"$1"; exec sleep 60)sh",
                        R"sh("$ROOT/drive_k/T/PARADOX.NET")sh")) +
          R"sh(for i in $(seq 500); do grep -q sleep "/proc/$!/comm" 2>/dev/null && break; sleep 0.01; done
)sh",
  };
}

// An existing log is appended to, and a dry run logs what it would
// delete.
Scenario AppendedToLog(bool windows) {
  return {
      .name = std::string("log: appended to, and a dry run's would-delete") +
              (windows ? ", under Windows" : ""),
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("/kelvane.log", "an earlier run\n")},
      .args = {"-n", "--log=../kelvane.log", "k"},
      .lines = Report()
                   .Searching('K')
                   .Checking(1)
                   .WouldSummary(1, 1)
                   .WouldDelete("K:\\T\\PARADOX.NET")
                   .Lines(),
      .kept = {"K:\\T\\PARADOX.NET"},
      .drives_unchanged = true,
      .linux_only = !windows,
      .wine_only = windows,
      .check_errors =
          [windows](const std::vector<std::string>&) {
            std::ifstream log(std::string(std::getenv("ROOT")) +
                              "/kelvane.log");
            std::string first;
            std::getline(log, first);
            EXPECT_EQ(first, "an earlier run");
            // The earlier run's line aside, this run's own.
            const std::vector<LogLine> lines = ReadLog("kelvane.log", 1);
            const std::vector<LogLine> expected = {
                LoggedStart("K", "-n --log=../kelvane.log"),
                LoggedOnK(windows, "would-delete", "K:\\T\\PARADOX.NET",
                          "T/PARADOX.NET"),
                {"end", "found=1 deleted=1 failed=0 spared=0", "0"}};
            EXPECT_EQ(lines, expected);
          },
  };
}

std::vector<Scenario> Logs() {
  return {
      LogOfEveryOutcome(false),
      LogOfEveryOutcome(true),
      AppendedToLog(false),
      AppendedToLog(true),
      {
          // A name the search cannot write as one line leaves the drive's
          // search incomplete: a word of its own, not the unreadable
          // drive's, with what could not be searched; -s says 2.
          .name = "log: an incomplete search, and options apart",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("/drive_k/a\nb/PARADOX.NET", "x")},
          .args = {"-q", "--log", "../kelvane.log", "-s", "--", "k"},
          .lines = {" Search of drive K incomplete: lock files may remain"},
          .status = 2,
          .gone = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
          .check_errors =
              [](const std::vector<std::string>& errors) {
                const std::string noted = "kelvane: drive K: ";
                ASSERT_EQ(errors.size(), 1u);
                ASSERT_TRUE(errors[0].starts_with(noted)) << errors[0];
                const std::string root =
                    std::filesystem::canonical(std::getenv("ROOT")).string();
                const std::vector<LogLine> expected = {
                    LoggedStart("K", "-q --log ../kelvane.log -s"),
                    {"incomplete", "K:\\", root + "/drive_k",
                     errors[0].substr(noted.size())},
                    LoggedOnK(false, "deleted", "K:\\T\\PARADOX.NET",
                              "T/PARADOX.NET"),
                    {"end", "found=1 deleted=1 failed=0 spared=0", "2"}};
                EXPECT_EQ(ReadLog("kelvane.log"), expected);
              },
      },
      {
          // Attack: in a current directory others can write to, the log's
          // name is a link to a file of root's that the run must not touch.
          .name = "log: a link planted under its name is refused",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("/outside/victim.db", "precious")},
          .args = {"-s", "--log", "kelvane.log", "k"},
          .lines = Report()
                       .CannotAppendLog("kelvane.log", "it is a symbolic link")
                       .Lines(),
          .status = 2,
          .kept = {"K:\\T\\PARADOX.NET", "/outside/victim.db"},
          .drives_unchanged = true,
          // Wine shows the link as the file it leads to, under another
          // name than the one given.
          .wine_lines =
              Report().CannotAppendLog("kelvane.log", "it is a link").Lines(),
          .attacker_script =
              R"sh(ln -s "$ROOT/outside/victim.db" "$ROOT/work/kelvane.log"
)sh",
      },
      {
          .name = "log: a file of another user's is refused",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .args = {"--log", "kelvane.log", "k"},
          .lines =
              Report()
                  .CannotAppendLog(
                      "kelvane.log",
                      "it is not a normal file of this user's with one link")
                  .Lines(),
          .kept = {"K:\\T\\PARADOX.NET", "/work/kelvane.log"},
          .drives_unchanged = true,
          .linux_only = true,
          .attacker_script = R"sh(printf 'mine\n' > "$ROOT/work/kelvane.log"
)sh",
      },
      {
          .name = "log: a link under its name is refused, under Windows",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("/outside/victim.db", "precious"),
                   Link("/kelvane.log", "/outside/victim.db")},
          .args = {"-s", "--log", "../kelvane.log", "k"},
          .lines = Report()
                       .CannotAppendLog("../kelvane.log", "it is a link")
                       .Lines(),
          .status = 2,
          .kept = {"K:\\T\\PARADOX.NET", "/outside/victim.db"},
          .drives_unchanged = true,
          .wine_only = true,
      },
      {
          // Nothing is made where a link that leads nowhere points.
          .name = "log: a link that leads nowhere is refused",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   Link("/dangling.log", "/outside/nothing")},
          .args = {"--log", "../dangling.log", "k"},
          .gone = {"/outside/nothing"},
          .kept = {"K:\\T\\PARADOX.NET"},
          .drives_unchanged = true,
          .check_lines =
              [](const std::vector<std::string>& lines) {
                ASSERT_EQ(lines.size(), 3u);
                EXPECT_TRUE(lines[1].starts_with(
                    " Cannot append to the log ../dangling.log ("))
                    << lines[1];
                EXPECT_TRUE(lines[1].ends_with("): nothing deleted"))
                    << lines[1];
              },
      },
  };
}

// When a drive cannot be read, standard error says where the program
// looked: the entry of the drive map in the prefix, on Linux as under Wine
// (where the Windows build asks Wine).
std::vector<Scenario> Hints() {
  return {
      {
          .name = "a drive that is not there: where the program looked",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "q",
          .lines = {"", " Failure reading drive: Q", "",
                    " Kelvane could not access the indicated drives ", ""},
          .kept = {"K:\\T\\PARADOX.NET"},
          .check_errors =
              [](const std::vector<std::string>& errors) {
                // The entry is given as it stands under WINEPREFIX, so the text is built at run
                // time from the same variable that the program's surroundings use.
                const std::string said = std::string("kelvane: drive Q is ") +
                                         std::getenv("WINEPREFIX") +
                                         "/dosdevices/q:, which does not exist";
                // Other lines may stand on standard error as well, and the hint may go on after
                // these words, so one line with this beginning is enough.
                EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                                        [&](const std::string& line) {
                                          return line.starts_with(said);
                                        }))
                    << ::testing::PrintToString(errors);
              },
      },
  };
}

// On a terminal the report's colours (light grey on black) are taken back
// before the program ends, so that a light-themed terminal is as it was.
void ExpectColoursTakenBack(const std::vector<std::string>& lines) {
  std::string text;
  // The lines are joined again so that positions can be compared over the whole output. This puts
  // a newline after the last one as well, which is why the reset below ends in one.
  for (const std::string& line : lines) text += line + "\n";
  const std::string reset = "\x1b[0m\n";
  // The search runs from the end, since the colours may be set more than once and the last time is
  // the one that must be undone.
  const std::size_t colours = text.rfind("\x1b[0;37;40m");
  // A run that set no colours would have nothing to take back, and the test would then prove
  // nothing.
  ASSERT_NE(colours, std::string::npos) << "no colours set";
  // The very last thing sent, after the last colours.
  EXPECT_TRUE(text.ends_with(reset)) << text;
  EXPECT_LT(colours, text.size() - reset.size());
}

// Linux only: a Windows console holds attributes, not escape sequences, and
// Wine's draws them on a terminal in sequences of its own.
std::vector<Scenario> TerminalAsItWas() {
  // The two cases end the program in different ways, after a deletion and after an empty search,
  // and both must restore the terminal.
  return {
      {
          .name = "terminal: colours taken back after the report",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "k",
          .gone = {"K:\\T\\PARADOX.NET"},
          .linux_only = true,
          .check_lines = ExpectColoursTakenBack,
          .on_terminal = true,
      },
      {
          .name = "terminal: colours taken back after nothing was found",
          .drives = {'K'},
          .tail = "k",
          .linux_only = true,
          .check_lines = ExpectColoursTakenBack,
          .on_terminal = true,
      },
  };
}

}  // namespace

namespace {

// True when text, from at on, is count digits; at moves past them.
bool Digits(std::string_view text, std::size_t& at, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// True when text, from at on, is the literal; at moves past it.
bool Literal(std::string_view text, std::size_t& at, std::string_view what) {
  if (text.substr(at, what.size()) != what) return false;
  at += what.size();
  return true;
}

// True for "changed N second(s) ago (YYYY-MM-DDTHH:MM:SSZ), within
// --min-age GUARD" in the reason's column. (Read by hand rather than with
// std::regex: GCC 12 warns about its code under the sanitizers.)
bool IsChangedReason(std::string_view line, const std::string& guard) {
  std::size_t at = 0;
  if (!Literal(line, at, std::string(18, ' ') + "changed ")) return false;
  std::size_t digits = 0;
  while (at + digits < line.size() && line[at + digits] >= '0' &&
         line[at + digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || !Digits(line, at, digits)) return false;
  if (!Literal(line, at, " second")) return false;
  Literal(line, at, "s");
  return Literal(line, at, " ago (") && Digits(line, at, 4) &&
         Literal(line, at, "-") && Digits(line, at, 2) &&
         Literal(line, at, "-") && Digits(line, at, 2) &&
         Literal(line, at, "T") && Digits(line, at, 2) &&
         Literal(line, at, ":") && Digits(line, at, 2) &&
         Literal(line, at, ":") && Digits(line, at, 2) &&
         Literal(line, at, "Z), within --min-age " + guard) &&
         at == line.size();
}

}  // namespace

// The reason -v gives for a file that --min-age keeps, as "<changed>":
// when it changed is the run's moment, not the test's to know.
std::vector<std::string> AgesHidden(const std::vector<std::string>& lines,
                                    const std::string& guard) {
  std::vector<std::string> hidden;
  for (const std::string& line : lines) {
    if (line.starts_with(" Drive K is ")) continue;  // each host its own
    hidden.push_back(IsChangedReason(line, guard)
                         ? std::string(18, ' ') + "<changed>"
                         : line);
  }
  return hidden;
}

// --min-age: a lock file that changed within it stays, as reported and
// with -v when it changed, in a run and in a dry run; directory locks are
// spared as ever. The same tree without it loses both files.
std::vector<Scenario> AgeGuard() {
  const std::vector<TreeEntry> tree = {
      OrdinaryLockFile(), File("K:\\T\\PDOXUSRS.NET", "fresh"),
      File("K:\\S\\PDOXUSRS.LCK", DirLockBytes()),
      File("K:\\S\\PARADOX.LCK", "spared")};
  const std::vector<std::string> fresh = {"K:\\T\\PARADOX.NET",
                                          "K:\\T\\PDOXUSRS.NET"};
  const std::vector<std::string> dir_locks = {"K:\\S\\PDOXUSRS.LCK",
                                              "K:\\S\\PARADOX.LCK"};
  std::vector<std::string> all_kept = fresh;
  all_kept.insert(all_kept.end(), dir_locks.begin(), dir_locks.end());
  std::vector<Scenario> all;
  for (const bool dry : {false, true}) {
    Report report;
    report.Searching('K').DirLocks(2);
    if (dry) {
      report.Checking(2).WouldSummary(0, 4);
    } else {
      report.Attempting(2).Summary(0, 4);
    }
    for (const std::string& path : fresh) {
      if (dry) {
        report.WouldNotDelete(path).Reason("<changed>");
      } else {
        report.Failed(path).Reason("<changed>");
      }
    }
    const std::vector<std::string> expected = report.Ignored(dir_locks).Lines();
    std::vector<std::string> args = {"-v", "--min-age", "1h", "k"};
    if (dry) args.insert(args.begin(), "-n");
    all.push_back({
        .name = std::string("--min-age keeps files changed within it") +
                (dry ? ", in a dry run" : ""),
        .drives = {'K'},
        .tree = tree,
        .args = args,
        .kept = all_kept,
        .check_lines =
            [expected](const std::vector<std::string>& lines) {
              EXPECT_EQ(AgesHidden(lines, "1h"), expected);
            },
    });
  }
  all.push_back({
      .name = "without --min-age the same files go",
      .drives = {'K'},
      .tree = tree,
      .args = {"k"},
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .Attempting(2)
                   .Summary(2, 4)
                   .Deleted(fresh)
                   .Ignored(dir_locks)
                   .Lines(),
      .gone = fresh,
      .kept = dir_locks,
  });
  // Old files are made as a file system image can make them: on a small
  // ext2 image whose file's times are set back, mounted on K:\O. A file
  // whose modification time alone is set back has its attributes changed
  // now, and stays.
  all.push_back({
      .name = "--min-age lets a file that changed long ago go",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\M\\PARADOX.NET", "touched"),
               Directory("K:\\O")},
      .args = {"-v", "--min-age", "1d", "k"},
      .gone = {"K:\\O\\PARADOX.NET"},
      .kept = {"K:\\T\\PARADOX.NET", "K:\\M\\PARADOX.NET"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            std::vector<std::string> shown = AgesHidden(lines, "1d");
            // The directories come in the walk's order.
            shown = SortReportRuns(shown);
            EXPECT_EQ(shown, SortReportRuns(Report()
                                                .Searching('K')
                                                .Attempting(3)
                                                .Summary(1, 3)
                                                .Deleted("K:\\O\\PARADOX.NET")
                                                .Failed("K:\\M\\PARADOX.NET")
                                                .Reason("<changed>")
                                                .Failed("K:\\T\\PARADOX.NET")
                                                .Reason("<changed>")
                                                .Lines()));
          },
      .namespace_script = R"sh(old="$ROOT/old"
mkdir -p "$old/src" && echo old > "$old/src/PARADOX.NET" &&
  mke2fs -q -t ext2 -d "$old/src" "$old/img" 1024 >/dev/null &&
  for field in mtime ctime atime; do
    debugfs -w -R "set_inode_field /PARADOX.NET $field 20200101000000" \
      "$old/img" >/dev/null 2>&1 || exit 125
  done &&
  mount -o loop "$old/img" "$ROOT/drive_k/O" || exit 125
touch -m -d 2020-01-01 "$ROOT/drive_k/M/PARADOX.NET" || exit 125
"$@"
status=$?
umount "$ROOT/drive_k/O"
exit $status
)sh",
  });
  return all;
}

std::vector<Scenario> OptionScenarios() {
  std::vector<Scenario> all = AnswersThatTouchNothing();
  Append(all, ExitStatuses());
  Append(all, {DryRun(false), DryRun(true), DryRunWithStatus()});
  Append(all, {VerboseReasons(), VerboseReasonsUnderWindows()});
  Append(all, QuietRuns());
  Append(all, Logs());
  Append(all, {JsonReport(false, false), JsonReport(true, false),
               JsonReport(false, true), JsonReport(true, true), JsonHolder()});
  Append(all, TerminalAsItWas());
  Append(all, Hints());
  Append(all, AgeGuard());
  return all;
}

}  // namespace kelvane::testing
