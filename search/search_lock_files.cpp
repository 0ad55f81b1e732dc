#include "search/search_lock_files.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "classify/found_line.h"
#include "console/console.h"
#include "console/progress.h"
#include "platform/drive_files.h"
#include "platform/host_names.h"
#include "platform/interpreter.h"
#include "state/list_files.h"

namespace kelvane {
namespace {

// A name as a search names it: from the root of the drive.
std::string FromRoot(char drive, std::string_view name) {
  std::string path(1, drive);
  path += ":\\";
  path += name;
  return path;
}

// What the searches of one drive came to.
struct DriveOutcome {
  bool complete = true;
  bool listed = false;     // a lock file that the run deals with was listed
  std::uint64_t gaps = 0;  // directories it could not read or enter
  std::vector<std::string> first_gaps;
};

// How many of the directories a drive's search could not look into are
// named to the administrator.
constexpr std::size_t kGapsNamed = 5;

// A directory the searches could not look into, counted, and named among
// the first few.
void AddGap(DriveOutcome& outcome, std::string path) {
  outcome.complete = false;
  ++outcome.gaps;
  if (outcome.first_gaps.size() < kGapsNamed) {
    outcome.first_gaps.push_back(std::move(path));
  }
}

// The directories a drive's search could not look into, for the
// administrator: how many, and the first few.
std::string GapsNote(char drive, const DriveOutcome& outcome) {
  std::string note = std::string("drive ") + drive + ": " +
                     std::to_string(outcome.gaps) +
                     (outcome.gaps == 1 ? " directory" : " directories") +
                     " could not be searched";
  for (std::size_t i = 0; i < outcome.first_gaps.size(); ++i) {
    note += (i == 0 ? ": " : ", ") + outcome.first_gaps[i];
  }
  if (outcome.gaps > outcome.first_gaps.size()) note += ", ...";
  return note;
}

// Which host directory the drive is, for an administrator who wonders
// whether the map points where it should.
void PrintDriveDirectory(char drive) {
  const std::string directory = DescribeDrive(drive);
  if (!directory.empty()) {
    PrintLine(std::string(" Drive ") + drive + " is " + directory);
  }
}

// A directory that the interpreter listed but could not look into: one
// whose name this host's files cannot have, and that cannot be opened
// either. (Wine opens a name with a colon, and looks into it: what it
// lists there comes back as lock files the program cannot reach.)
bool PassedOver(const std::string& line) {
  const std::size_t slash = line.rfind('\\');
  if (line.size() < 4 || line[1] != ':' || slash == std::string::npos ||
      HostCanName(std::string_view(line).substr(slash + 1))) {
    return false;
  }
  // The directory itself: its path with an empty last component.
  DriveDirectory dir;
  const bool opened = OpenHoldingDirectory(line + "\\", dir);
  CloseDirectory(dir);
  return !opened;
}

// Takes the lines one search added to the list. A search that failed,
// whose list was removed or replaced by name meanwhile (then the
// interpreter wrote elsewhere: only the file this run made is ever read),
// that could not look everywhere, or that listed a lock file this host
// cannot reach, leaves its drive's search incomplete. What it listed is
// still dealt with. The listing of every directory adds no lock file: each
// directory it lists that the searches passed over is a gap.
void TakeSearch(RunState& run, char drive, const DriveSearch& search,
                const SearchReport& report, DriveOutcome& outcome) {
  if (!report.note.empty()) PrintNote(report.note);
  std::vector<std::string> lines;
  const bool read =
      ReadListPart(run.found_list_file, report.begin, report.end, lines);
  if (!read || !report.ran || report.gaps > 0) outcome.complete = false;
  outcome.gaps += report.gaps;
  for (const std::string& gap : report.first_gaps) {
    if (outcome.first_gaps.size() < kGapsNamed) {
      outcome.first_gaps.push_back(gap);
    }
  }
  if (search.directories) {
    for (std::string& line : lines) {
      if (PassedOver(line)) AddGap(outcome, std::move(line));
    }
    return;
  }
  for (std::string& line : lines) {
    FoundLine found{std::move(line), drive, search.name};
    switch (ClassifyFoundLine(found, run.accepted_drives)) {
      case FoundKind::kLockFile:
      case FoundKind::kUnwritten:
        outcome.listed = true;
        break;
      case FoundKind::kUnreachable:
        outcome.complete = false;
        break;
      case FoundKind::kOther:
        break;
    }
    run.found.push_back(std::move(found));
  }
}

// Runs the searches of one drive and takes their lines. While they run, a
// status line says how far they have got, where a person watches.
DriveOutcome SearchDrive(RunState& run, char drive) {
  const std::vector<DriveSearch> searches = SearchCommands(drive);
  std::vector<std::string> commands;
  for (const DriveSearch& search : searches) commands.push_back(search.command);
  // Quiet, there is no progress, and the interpreter's own messages are
  // held back too.
  ProgressLine progress(!run.options.quiet);
  SearchOptions options;
  options.quiet = run.options.quiet;
  options.progress = [&progress](const SearchProgress& so_far) {
    progress.Show(so_far.directories, so_far.found);
  };
  const std::vector<SearchReport> reports =
      RunDriveSearches(commands, run.found_list_file, options);
  progress.Erase();
  DriveOutcome outcome;
  for (std::size_t i = 0; i < searches.size() && i < reports.size(); ++i) {
    TakeSearch(run, drive, searches[i], reports[i], outcome);
  }
  if (reports.size() < searches.size() ||
      !IsStillNamed(kFoundListFile, run.found_list_file)) {
    outcome.complete = false;
  }
  return outcome;
}

}  // namespace

// The commands are built by appending: GCC 12 misjudges a short literal
// put before a string as a copy that may overlap itself (-Wrestrict).
std::string SearchCommand(char drive, std::string_view name) {
  std::string command = "dir ";
  command += FromRoot(drive, name);
  command += " /s /b >> ";
  command += kFoundListFile;
  return command;
}

std::string DirectoriesCommand(char drive) {
  std::string command = "dir ";
  command += FromRoot(drive, "*");
  command += " /s /b /ad >> ";
  command += kFoundListFile;
  return command;
}

std::vector<DriveSearch> SearchCommands(char drive) {
  std::vector<DriveSearch> searches;
  if (!InterpreterTakesSeveralNames()) {
    for (const std::string_view name : kNameList) {
      searches.push_back({SearchCommand(drive, name), name});
    }
  } else {
    // One walk of the drive for all five names.
    std::string command = "dir";
    for (const std::string_view name : kNameList) {
      command += ' ';
      command += FromRoot(drive, name);
    }
    command += " /s /b >> ";
    command += kFoundListFile;
    searches.push_back({command, {}});
  }
  if (InterpreterPassesOverNames()) {
    searches.push_back({DirectoriesCommand(drive), {}, true});
  }
  return searches;
}

StageEnd SearchLockFiles(RunState& run) {
  if (WorkingDirectoryIsShared()) {
    PrintNote(
        "others may write to the current directory: they can make the "
        "search incomplete; run kelvane from a directory only you can "
        "write to");
  }
  // The list is this run's own from the start: a list left by an earlier
  // run, or planted by someone else, is removed, and one that cannot be
  // removed is not used.
  if (CreateFileForWriting(kFoundListFile, run.found_list_file) !=
      CreateResult::kCreated) {
    run.ended_by_failure = true;
    PrintAttention(std::string(" Cannot make a new ") + kFoundListFile +
                   " in the current directory: nothing deleted");
    PrintLine("");
    return StageEnd::kEndRun;
  }
  run.found.clear();
  bool complete = true;
  bool listed = false;
  for (const char drive : run.accepted_drives) {
    PrintLine(std::string(" Searching for lock files on drive ") + drive +
              "..");
    if (run.options.verbose) PrintDriveDirectory(drive);
    const DriveOutcome outcome = SearchDrive(run, drive);
    listed = listed || outcome.listed;
    if (!outcome.complete) {
      run.incomplete_drives.push_back(drive);
      PrintAttention(std::string(" Search of drive ") + drive +
                     " incomplete: lock files may remain");
      complete = false;
    }
    if (outcome.gaps > 0) PrintNote(GapsNote(drive, outcome));
  }
  // The list holds more than lock files (the listing of every directory,
  // lines of other drives): it is judged by the lock files it names.
  if (!listed) {
    DiscardListFiles(run);
    TwoToneBeep();
    PrintLine("");
    // A search that failed has not shown that there is nothing to find.
    PrintLine(complete ? " No Lock files found!!"
                       : " No Lock files listed: the search was incomplete");
    ResetColours();
    return StageEnd::kEndRun;
  }
  return StageEnd::kGoOn;
}

}  // namespace kelvane
