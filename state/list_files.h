#pragma once

#include "state/run_state.h"

namespace kelvane {

// Closes both list files and removes them from the current directory;
// either may never have been made. Every way out of a run that made one
// passes here.
void DiscardListFiles(RunState& run);

}  // namespace kelvane
