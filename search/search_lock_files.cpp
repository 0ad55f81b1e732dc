#include "search/search_lock_files.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/progress.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/host_names.h"
#include "platform/interpreter.h"
#include "search/found_line.h"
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
  bool listed = false;    // a lock file that the run deals with was listed
  GapList gaps;           // the directories it could not read or enter
  std::string last_note;  // said once, however many of its searches tell it
};

// A directory the searches could not look into, counted, and named among
// the first few.
void AddGap(DriveOutcome& outcome, std::string path) {
  outcome.complete = false;
  outcome.gaps.Add(std::move(path));
}

// Which host directory the drive is, for an administrator who wonders
// whether the map points where it should.
void PrintDriveDirectory(char drive) {
  const std::string directory = DescribeDrive(drive);
  if (!directory.empty()) {
    PrintLine(std::string(" Drive ") + drive + " is " + directory);
  }
}

// A line of the listing of every directory that is not a directory the
// program can open and name: a line that is no path of the drive (a
// directory whose name holds a line break lists as two lines, neither of
// them that directory), one with a component no line can hold, or one
// that cannot be opened (its name is not the directory's, or this host's
// files cannot have it). What the interpreter could not look into, or
// listed under a name the program cannot reach, hides its lock files.
// (Wine opens a name with a colon, and looks into it: what it lists there
// comes back as lock files the program cannot reach.)
bool PassedOver(const std::string& line, char drive) {
  if (line.size() < 4 || UpperAscii(line[0]) != drive || line[1] != ':' ||
      line[2] != '\\') {
    return true;
  }
  for (std::string_view rest = std::string_view(line).substr(3);;) {
    const std::size_t end = rest.find('\\');
    if (!IsLineComponent(rest.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The directory itself: its path with an empty last component.
  DriveDirectory dir;
  const bool opened = OpenParentDirectory(line + "\\", dir);
  CloseDirectory(dir);
  return !opened;
}

// A list this run made that its name no longer names: someone removed or
// replaced it, and the interpreter, which appends by name, wrote elsewhere
// (only the file this run made is ever read). Said on standard error.
bool ListTakenAway(char drive, const char* name, const DriveFile& list) {
  if (IsStillNamed(name, list)) return false;
  PrintNote(std::string("drive ") + drive + ": " + name +
            " was removed or replaced during the search; run kelvane from a "
            "directory only you can write to");
  return true;
}

// Takes the lines one search added to the list, after what the interpreter
// said during it. A search that failed, that could not look everywhere,
// that listed a lock file this host cannot reach, or whose name the
// interpreter took for a directory at the drive's root (then it listed
// that directory, not the drive), leaves its drive's search incomplete.
// What it listed is still dealt with. The listing of every directory adds
// no lock file: each directory it lists that the searches passed over is a
// gap. What it says is dropped: the searches have said it of their names
// ("File not found." on an empty drive), and its words would only stand
// among theirs as a search the user never asked for.
void TakeSearch(RunState& run, char drive, const DriveSearch& search,
                const SearchReport& report, DriveOutcome& outcome) {
  if (!search.directories) {
    for (const std::string& message : report.messages) PrintErrorLine(message);
  }
  if (!report.note.empty() && report.note != outcome.last_note) {
    PrintNote(report.note);
    outcome.last_note = report.note;
  }
  if (!search.name.empty() && RootDirectoryHidesName(drive, search.name)) {
    const std::string name = UpperAscii(search.name);
    outcome.complete = false;
    PrintNote(std::string("drive ") + drive + ": " + FromRoot(drive, name) +
              " is a directory, so the interpreter lists what it holds "
              "instead of searching the drive for " +
              name);
  }
  std::vector<std::string> lines;
  const bool read =
      ReadListPart(run.found_list_file, report.begin, report.end, lines);
  if (!read || !report.ran || !report.gaps.empty()) outcome.complete = false;
  outcome.gaps.Merge(report.gaps);
  if (search.directories) {
    for (std::string& line : lines) {
      if (PassedOver(line, drive)) AddGap(outcome, std::move(line));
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
  const bool at_once = !run.search_list_files.empty();
  const std::vector<DriveSearch> searches = SearchCommands(drive, at_once);
  std::vector<std::string> commands;
  for (const DriveSearch& search : searches) commands.push_back(search.command);
  // Quiet, there is no progress, and the interpreter's own messages are
  // held back too.
  ProgressLine progress(!run.options.quiet);
  SearchOptions options;
  // A document on standard output takes nothing of the interpreter's.
  options.quiet = run.options.quiet || run.options.json;
  options.lock_file_searches = static_cast<std::size_t>(std::count_if(
      searches.begin(), searches.end(),
      [](const DriveSearch& search) { return !search.directories; }));
  if (progress.Wanted()) {
    options.progress = [&progress](const SearchProgress& so_far) {
      progress.Show(so_far.directories, so_far.found);
    };
  }
  const std::vector<SearchReport> reports = RunDriveSearches(
      commands, run.found_list_file, run.search_list_files, options);
  progress.Erase();
  DriveOutcome outcome;
  for (std::size_t i = 0; i < searches.size() && i < reports.size(); ++i) {
    TakeSearch(run, drive, searches[i], reports[i], outcome);
    if (at_once && i < run.search_list_files.size() &&
        ListTakenAway(drive, kSearchListFiles[i], run.search_list_files[i])) {
      outcome.complete = false;
    }
  }
  if (reports.size() < searches.size()) outcome.complete = false;
  if (ListTakenAway(drive, kFoundListFile, run.found_list_file)) {
    outcome.complete = false;
  }
  return outcome;
}

// Where the interpreter runs a drive's searches at once, each writes a list
// of its own, made as the found-files list is. When one cannot be made
// (someone else's file that cannot be removed stands at its name), the
// searches run one after another into the found-files list instead, as
// with any other interpreter.
void MakeSearchLists(RunState& run) {
  if (!DescribeInterpreter().runs_searches_at_once) return;
  run.search_list_files.resize(SearchesOfADrive());
  for (std::size_t i = 0; i < run.search_list_files.size(); ++i) {
    if (CreateFileForWriting(kSearchListFiles[i], run.search_list_files[i]) !=
        CreateResult::kCreated) {
      PrintNote(std::string("cannot make a new ") + kSearchListFiles[i] +
                " in the current directory: the searches of each drive run "
                "one after another");
      DiscardSearchListFiles(run);
      return;
    }
  }
}

}  // namespace

// The commands are built by appending: GCC 12 misjudges a short literal
// put before a string as a copy that may overlap itself (-Wrestrict).
std::string SearchCommand(char drive, std::string_view name,
                          std::string_view list) {
  std::string command = "dir ";
  command += FromRoot(drive, name);
  command += " /s /b >> ";
  command += list;
  return command;
}

std::string DirectoriesCommand(char drive, std::string_view list) {
  std::string command = "dir ";
  command += FromRoot(drive, "*");
  command += " /s /b /ad >> ";
  command += list;
  return command;
}

std::size_t SearchesOfADrive() {
  const InterpreterAbilities interpreter = DescribeInterpreter();
  if (interpreter.takes_several_names) return 1;
  return kNameList.size() + (interpreter.passes_over_names ? 1 : 0);
}

std::vector<DriveSearch> SearchCommands(char drive, bool at_once) {
  const InterpreterAbilities interpreter = DescribeInterpreter();
  std::vector<DriveSearch> searches;
  // Where the searches run at once, each writes a list of its own.
  const auto list = [&](std::size_t i) -> std::string_view {
    return at_once ? kSearchListFiles[i] : kFoundListFile;
  };
  if (!interpreter.takes_several_names) {
    for (std::size_t i = 0; i < kNameList.size(); ++i) {
      searches.push_back(
          {SearchCommand(drive, kNameList[i], list(i)), kNameList[i]});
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
  if (interpreter.passes_over_names) {
    searches.push_back(
        {DirectoriesCommand(drive, list(searches.size())), {}, true});
  }
  return searches;
}

StageEnd SearchLockFiles(RunState& run) {
  if (OthersMayWriteWorkingDirectory()) {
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
  MakeSearchLists(run);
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
    if (!outcome.gaps.empty()) {
      PrintNote(std::string("drive ") + drive + ": " + outcome.gaps.Describe());
    }
    run.drive_gaps.push_back(outcome.gaps);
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
