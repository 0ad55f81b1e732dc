#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/e2e_scenarios.h"

// The pieces the scenario themes are written with.
namespace kelvane::testing {

// The entries of a drive tree, by what they are.
TreeEntry File(std::string path, std::string bytes);
TreeEntry ReadOnly(std::string path, std::string bytes);
TreeEntry Directory(std::string path);
// A symbolic link; a target in DOS text or starting with '/' is a path of
// the test's own, anything else stands as it is written.
TreeEntry Link(std::string path, std::string target);
// A second name of a file laid before it.
TreeEntry HardLink(std::string path, std::string existing);
TreeEntry Fifo(std::string path);

// The console lines of a run, built in the order the program prints them.
// The texts are written here once; a count shows as the program shows it,
// a blank in the sign's place before the digits.
class Report {
 public:
  Report();  // a run starts with a blank line
  Report& FailureReading(char drive);
  Report& CannotMakeNew(const std::string& list_file);
  Report& CannotAppendLog(const std::string& path, const std::string& why);
  Report& Searching(char drive);
  // A line the interpreter printed itself during the latest search.
  Report& Shown(std::string line);
  Report& Incomplete(char drive);
  // The Windows build started from a network directory, at its first search.
  Report& NetworkDirectoryRefused();
  Report& NothingFound();
  Report& NothingListed();  // after a search that was incomplete
  Report& DirLocks(std::size_t count);
  Report& Attempting(std::size_t count);
  Report& Summary(std::size_t deleted, std::size_t found);
  // A dry run's announcement, summary and lines, in the places of a run's.
  Report& Checking(std::size_t count);
  Report& WouldSummary(std::size_t deleted, std::size_t found);
  Report& WouldDelete(const std::string& path);
  Report& WouldNotDelete(const std::string& path);
  // Verbose lines: the host directory a drive is, after its search line,
  // and why a file stays, under its line.
  Report& DriveIs(char drive, const std::string& directory);
  Report& Reason(const std::string& reason);
  Report& Deleted(const std::string& path);
  Report& Deleted(const std::vector<std::string>& paths);
  Report& Failed(const std::string& path);
  Report& Ignored(const std::string& path);
  Report& Ignored(const std::vector<std::string>& paths);
  std::vector<std::string> Lines() const;

 private:
  void Add(std::string line);
  std::vector<std::string> lines_;
  bool in_failures_ = false;  // a blank line ends the drives' failures
  bool in_report_ = false;    // a blank line ends the report
};

// Single lines of the report, for scenarios that judge the lines
// themselves; with an empty path, the start of every such line.
std::string DeletedLine(const std::string& path);
std::string FailedLine(const std::string& path);
std::string IgnoredLine(const std::string& path);
std::string NothingFoundLine();
// What the Windows build under Wine says once on standard error, at its
// first drive: it cannot see Linux processes' use of a file.
std::string WineNoteLine();

// The whole output of a run on one drive that deletes every path given.
std::vector<std::string> DeletedAll(char drive,
                                    const std::vector<std::string>& paths);
// The whole output of a run whose every search of the drive failed.
std::vector<std::string> FailedSearchOf(char drive);

// The lock file that many scenarios hold beside what they are about, which
// must go in every one of them, and the whole output of a run that
// deletes it alone.
TreeEntry OrdinaryLockFile();
std::vector<std::string> OrdinaryReport();

// The current directory as a network share under Wine (the test's work
// directory, mapped by the harness), for the helper's "--cd=".
inline constexpr const char* kNetworkWork = R"(\\kelvane\work)";

// Why a scenario's report may come in another order under Wine.
inline constexpr const char* kSeveralDirectories =
    "files of several directories are listed in directory order";

// A COMSPEC script that runs the program's own interpreter and, right after
// the search whose command matches the shell pattern, the commands given.
std::string AfterSearch(const std::string& pattern,
                        const std::string& commands);

void Append(std::vector<Scenario>& to, std::vector<Scenario> more);

// Pieces of the scenarios' shell scripts, so that a script that another
// shell runs is written as it is, not quoted inside the outer one.
//
// The text as one shell word: in single quotes, each quote of its own
// written '\''.
std::string ShellWord(const std::string& text);
// The shell words that run script in a shell of its own, the shell words
// args after it standing as "$1"...
std::string InShell(const std::string& script, const std::string& args = "");
// The shell lines that start command apart from the run, with no standard
// streams, its process id noted in $ROOT/holders.pids so that it ends with
// the run at the latest.
std::string Apart(const std::string& command);
// A script that waits until the run has sorted its lock files (it makes
// ____lock.lst right after), then does what is given.
std::string OnceSorted(const std::string& commands);

// Shell functions for a sessions script. hold MODE FILE: a process that
// keeps FILE open (read, write, or read with a shared lock) until the run
// is over; held N: waits until N such processes hold their files.
std::string HoldScript();
// winhold MODE ARGS...: a Windows session that holds a file until the run
// is over; ready NAME: waits until the session made $ROOT/NAME.
std::string WinHoldScript();

// The themes of the table, in the order AllScenarios gathers them.
std::vector<Scenario> BasicScenarios();
std::vector<Scenario> HostileScenarios();
std::vector<Scenario> TrustScenarios();
std::vector<Scenario> ScriptScenarios();
std::vector<Scenario> WindowsScenarios();
std::vector<Scenario> OptionScenarios();
std::vector<Scenario> ForbiddenNameScenarios();
std::vector<Scenario> UnseenScenarios();
std::vector<Scenario> OutputScenarios();
std::vector<Scenario> MomentScenarios();
std::vector<Scenario> MeetingScenarios();

}  // namespace kelvane::testing
