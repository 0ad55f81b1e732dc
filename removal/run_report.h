#pragma once

#include "state/run_state.h"

namespace kelvane {

// The summary line and one line for each file deleted, still present or
// left alone.
void PrintRunReport(const RunState& run);

}  // namespace kelvane
