#pragma once

#include "state/run_state.h"

namespace kelvane {

enum class DriveProbe { kAccepted, kFailed };

// The file made and removed at once in each drive's root to see whether the
// drive is there: made and removed by ProbeDrive.
inline constexpr const char* kProbeFile = "____temp.lst";

// Creates and deletes X:\____temp.lst. Only a missing path fails the drive:
// a drive that is there but not writable is still worth searching.
DriveProbe ProbeDrive(char letter);

// Probes every letter C to Z of the tail, in order and as often as it
// occurs, and reports the drives that are not there. Ends the run when no
// drive is left.
StageEnd SelectDrives(RunState& run);

}  // namespace kelvane
