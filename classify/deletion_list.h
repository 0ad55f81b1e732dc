#pragma once

#include "app/run_state.h"

namespace kelvane {

// Splits the found-files list: directory locks, and the PARADOX.LCK beside
// each, go to the directory-lock list; every other line is written to
// ____lock.lst, which is read back as the deletion list.
void BuildDeletionList(RunState& run);

}  // namespace kelvane
