#include "drives/select_drives.h"

#include <string>

#include "console/console.h"
#include "platform/drive_files.h"

namespace kelvane {

DriveProbe ProbeDrive(char letter, std::string& note, ProbeMode mode) {
  if (HoldDrive(letter, note) != DriveHold::kHeld) return DriveProbe::kFailed;
  // A held root is one the searches can read.
  if (mode == ProbeMode::kRootOnly) return DriveProbe::kAccepted;
  const std::string probe = std::string(1, letter) + ":\\" + kProbeFile;
  DriveFile file;
  const CreateResult created = CreateFileForWriting(probe, file);
  if (created == CreateResult::kPathNotFound) return DriveProbe::kFailed;
  // Only the probe this run made goes, and only while the name is still
  // its own; what could not be replaced stays.
  RemoveMadeFile(probe, file);
  return DriveProbe::kAccepted;
}

StageEnd SelectDrives(RunState& run) {
  run.accepted_drives.clear();
  run.failed_drives.clear();
  std::string noted;  // each drive's note is given once
  for (const std::string& definition : run.options.drive_definitions) {
    DefineDrive(definition[0], std::string_view(definition).substr(2));
  }
  for (const char c : run.tail) {
    if (c < 'C' || c > 'Z') continue;
    std::string note;
    const DriveProbe probe = ProbeDrive(
        c, note,
        run.options.dry_run ? ProbeMode::kRootOnly : ProbeMode::kMakeProbeFile);
    if (!note.empty() && noted.find(c) == std::string::npos) {
      PrintNote(note);
      noted += c;
    }
    if (probe == DriveProbe::kAccepted) {
      run.accepted_drives.push_back(c);
    } else {
      run.failed_drives.push_back(c);
    }
  }
  PrintLine("");
  if (!run.failed_drives.empty()) {
    for (const char letter : run.failed_drives) {
      PrintAttention(std::string(" Failure reading drive: ") + letter);
    }
    PrintLine("");
  }
  if (run.accepted_drives.empty()) {
    PrintAttention(" Kelvane could not access the indicated drives ");
    PrintLine("");
    return StageEnd::kEndRun;
  }
  return StageEnd::kGoOn;
}

}  // namespace kelvane
