#pragma once

#include "state/run_state.h"

namespace kelvane {

// Splits the found-files list: directory locks, and the PARADOX.LCK beside
// each, go to the directory-lock list; every other lock file is written to
// ____lock.lst, which is read back as the deletion list. Lines that find no
// room in ____lock.lst go to the not-attempted list. Ends the run, deleting
// nothing, when ____lock.lst cannot be made.
StageEnd BuildDeletionList(RunState& run);

}  // namespace kelvane
