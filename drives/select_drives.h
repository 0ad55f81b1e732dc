#pragma once

#include <string>

#include "state/run_state.h"

namespace kelvane {

enum class DriveProbe { kAccepted, kFailed };

// The file made and removed at once in each drive's root to see whether the
// drive is there: made and removed by ProbeDrive.
inline constexpr const char* kProbeFile = "____temp.lst";

// How a drive is tried: by making and removing the probe file, or, for a
// run that must change nothing (a dry run), by holding its root alone.
enum class ProbeMode { kMakeProbeFile, kRootOnly };

// Holds the drive and creates and deletes X:\____temp.lst (kMakeProbeFile).
// Only a drive that is not there, or whose map may not be followed, fails:
// a drive that is there but not writable is still worth searching. What
// the program learnt of the drive on the way, for the administrator, is in
// note.
DriveProbe ProbeDrive(char letter, std::string& note,
                      ProbeMode mode = ProbeMode::kMakeProbeFile);

// Probes every letter C to Z of the tail, in order and as often as it
// occurs, and reports the drives that are not there. Ends the run when no
// drive is left.
StageEnd SelectDrives(RunState& run);

}  // namespace kelvane
