#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_files.h"
#include "platform/gap_list.h"

// On Linux, without COMSPEC, the interpreter is the program's own
// kelvane-cmd: its code and README are in cmd/ at the top of the tree.
namespace kelvane {

// How far a search has got, while it runs.
struct SearchProgress {
  std::uint64_t directories = 0;  // read so far; 0 where not known
  std::uint64_t found = 0;        // lock files listed so far
};
using ProgressSink = std::function<void(const SearchProgress&)>;

// What a search tells beyond its listing.
struct SearchReport {
  // True when the interpreter ran the command to its end, whether it listed
  // something or found nothing; false when it could not be started, was
  // stopped, or reported any other status: the listing failed.
  bool ran = false;
  // Directories the search could not read or enter, and directories
  // holding a name it could not write as one line, the first few named as
  // host paths. Only the program's own interpreter tells them.
  GapList gaps;
  // Why the interpreter could not run, for the administrator; empty when
  // it ran.
  std::string note;
  // What the interpreter wrote on its standard error, line by line in this
  // program's text, where the program reads it (Windows): to be passed on
  // as it is, in this order. Empty when quiet: then it is read and dropped.
  std::vector<std::string> messages;
  // Where the command's lines are in the found-files list: from begin to
  // end, in the order the commands were given.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

struct SearchOptions {
  ProgressSink progress;  // told while a search runs; none when empty
  // The interpreter's own messages (such as "File not found") are held
  // back: the program's own interpreter writes none anyway, and a system
  // interpreter's standard error is read and dropped.
  bool quiet = false;
  // Where the drive's lines begin in the list: a host that sees how far
  // the searches have got by watching the list grow (Windows) counts the
  // lines from here.
  std::uint64_t watch_from = 0;
  // The first this many commands list lock files; the lines of those after
  // them (the listing of every directory) are not counted as found.
  std::size_t lock_file_searches = SIZE_MAX;
};

// Hands the command text to the system command interpreter (COMSPEC) as
// "/C" and the text, in the current directory, and waits for it to end;
// progress is told while it runs (at most ten times a second). list is the
// found-files list that the command's redirection names: the program's own
// interpreter is handed it open, and the roots of the drives held in this
// run, so that it writes that very file and reads those very drives,
// whatever their names name meanwhile.
SearchReport RunCommandInterpreter(const std::string& command,
                                   const DriveFile& list,
                                   const SearchOptions& options = {});

// Runs the commands that search one drive, each command's lines appended to
// list in the order given, and tells of each. Given a list of its own for
// each command (parts, made by CreateFileForWriting and named in the
// commands' redirections), the host runs them at once where it can and
// joins their lines into list after, in their order (JoinSearches); else,
// and with parts empty, one after another (RunSearchesInTurn).
std::vector<SearchReport> RunDriveSearches(
    const std::vector<std::string>& commands, DriveFile& list,
    std::vector<DriveFile>& parts, const SearchOptions& options = {});

// The same, one command after another, each appending to list: what every
// host does where it cannot run them at once. Stops before a command when
// the program was asked to stop.
std::vector<SearchReport> RunSearchesInTurn(
    const std::vector<std::string>& commands, DriveFile& list,
    const SearchOptions& options);

// Appends each search's lines from its own list (parts[i], from its
// report's begin to its end) to list, in the order of the reports, and
// sets each report's begin and end to where they are now in list: byte for
// byte what the commands would have written into list one after another.
// A part that cannot be copied whole adds nothing, and its search failed.
void JoinSearches(std::vector<SearchReport>& reports,
                  std::vector<DriveFile>& parts, DriveFile& list);

// True when the interpreter's dir, asked for that name at the drive's root,
// lists what a directory of that name there holds in place of searching
// the drive for the name: cmd.exe's does, whenever the root holds one.
bool RootDirectoryHidesName(char drive, std::string_view name);

// What the interpreter that RunCommandInterpreter starts can do, as the
// searches are built for it.
struct InterpreterAbilities {
  // Its dir takes several names in one command and lists them in turn (the
  // program's own interpreter on Linux, used when COMSPEC is unset or
  // empty); false for any other.
  bool takes_several_names = false;
  // Its walk may list a directory that it cannot look into, since this
  // host's files cannot have its name (on Windows a share shows Linux
  // names such as "a*b?" as they are, and cmd.exe's dir passes over what
  // is below them without a word); the program then has every directory
  // of a drive listed too, to tell them. False where the walk looks into
  // every directory it lists (on Linux, where every name that can stand in
  // a line is a name a file can have).
  bool passes_over_names = false;
  // The host runs the searches of a drive at once, each into a list of its
  // own (cmd.exe on Windows): then the caller makes those lists and names
  // them in the commands' redirections.
  bool runs_searches_at_once = false;
};
InterpreterAbilities DescribeInterpreter();

}  // namespace kelvane
