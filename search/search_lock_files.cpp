#include "search/search_lock_files.h"

#include <cstdint>

#include "console/console.h"
#include "platform/drive_files.h"
#include "platform/interpreter.h"

namespace kelvane {

std::string SearchCommand(char drive, const char* name) {
  return std::string("dir ") + drive + ":" + name + " /s /b >> " + kFoundList;
}

std::vector<std::string> SearchCommands(char drive) {
  if (!InterpreterTakesSeveralNames()) {
    std::vector<std::string> commands;
    for (const char* name : kNameList) {
      commands.push_back(SearchCommand(drive, name));
    }
    return commands;
  }
  // One walk of the drive for all five names.
  std::string command = "dir";
  for (const char* name : kNameList) {
    command += std::string(" ") + drive + ":" + name;
  }
  return {command + " /s /b >> " + kFoundList};
}

StageEnd SearchLockFiles(RunState& run) {
  // A list left by an earlier run must not be read as this run's.
  RemoveFile(kFoundList);
  for (const char drive : run.accepted_drives) {
    PrintLine(std::string(" Searching for lock files on drive ") + drive +
              "..");
    for (const std::string& command : SearchCommands(drive)) {
      RunCommandInterpreter(command);
    }
  }
  DriveFile found;
  std::uint64_t length = 0;
  const bool opened = OpenFileForReading(kFoundList, found);
  if (!opened || !FileLength(found, length) || length == 0) {
    CloseFile(found);
    RemoveFile(kFoundList);
    TwoToneBeep();
    PrintLine("");
    PrintLine(" No Lock files found!!");
    ResetColours();
    return StageEnd::kEndRun;
  }
  CloseFile(found);
  return StageEnd::kGoOn;
}

}  // namespace kelvane
