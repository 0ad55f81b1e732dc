#pragma once

#include "state/run_state.h"

namespace kelvane {

// Announces the counts, closes and removes both list files, deletes every
// file of the deletion list and lists the ones still there afterwards. A
// dry run checks each file as its deletion would, short of removing it,
// and lists those that would stay.
void RemoveLockFiles(RunState& run);

// True when the system ran short of descriptors or memory for some lock
// file, which then stayed unjudged: a failure of the run, not of the file.
bool RanShort(const RunState& run);

}  // namespace kelvane
