#include "search/search_lock_files.h"

#include <cstdint>

#include "console/console.h"
#include "platform/drive_files.h"
#include "platform/interpreter.h"
#include "state/list_files.h"

namespace kelvane {

namespace {

// A name as a search names it: from the root of the drive.
std::string FromRoot(char drive, std::string_view name) {
  return std::string(1, drive) + ":\\" + std::string(name);
}

}  // namespace

std::string SearchCommand(char drive, std::string_view name) {
  return "dir " + FromRoot(drive, name) + " /s /b >> " + kFoundListFile;
}

std::vector<std::string> SearchCommands(char drive) {
  if (!InterpreterTakesSeveralNames()) {
    std::vector<std::string> commands;
    for (const std::string_view name : kNameList) {
      commands.push_back(SearchCommand(drive, name));
    }
    return commands;
  }
  // One walk of the drive for all five names.
  std::string command = "dir";
  for (const std::string_view name : kNameList) {
    command += " " + FromRoot(drive, name);
  }
  return {command + " /s /b >> " + kFoundListFile};
}

StageEnd SearchLockFiles(RunState& run) {
  // The list is this run's own from the start: a list left by an earlier
  // run, or planted by someone else, is removed, and one that cannot be
  // removed is not used.
  if (WorkingDirectoryIsShared()) {
    PrintNote(
        "others may write to the current directory: they can make the "
        "search incomplete; run kelvane from a directory only you can "
        "write to");
  }
  if (CreateFileForWriting(kFoundListFile, run.found_list_file) !=
      CreateResult::kCreated) {
    run.ended_by_failure = true;
    PrintLine(std::string(" Cannot make a new ") + kFoundListFile +
              " in the current directory: nothing deleted");
    PrintLine("");
    return StageEnd::kEndRun;
  }
  bool complete = true;
  for (const char drive : run.accepted_drives) {
    PrintLine(std::string(" Searching for lock files on drive ") + drive +
              "..");
    bool drive_complete = true;
    for (const std::string& command : SearchCommands(drive)) {
      if (!RunCommandInterpreter(command, run.found_list_file)) {
        drive_complete = false;
      }
      // A list removed or replaced by name meanwhile did not get what the
      // interpreter wrote: only the file this run made is ever read.
      if (!IsStillNamed(kFoundListFile, run.found_list_file)) {
        drive_complete = false;
      }
    }
    if (!drive_complete) {
      run.incomplete_drives.push_back(drive);
      PrintLine(std::string(" Search of drive ") + drive +
                " incomplete: lock files may remain");
      complete = false;
    }
  }
  std::uint64_t length = 0;
  if (!FileLength(run.found_list_file, length) || length == 0) {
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
