#pragma once

#include "state/run_state.h"

namespace kelvane {

// Closes every list file and removes it from the current directory; any
// may never have been made. Every way out of a run that made one
// passes here.
void DiscardListFiles(RunState& run);

// Closes the lists of searches that ran at once and removes them; there may
// be none.
void DiscardSearchListFiles(RunState& run);

}  // namespace kelvane
