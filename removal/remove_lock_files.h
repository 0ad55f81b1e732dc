#pragma once

#include "state/run_state.h"

namespace kelvane {

// Announces the counts, closes and removes both list files, deletes every
// file of the deletion list and lists the ones still there afterwards.
void RemoveLockFiles(RunState& run);

}  // namespace kelvane
