#pragma once

#include "state/run_state.h"

namespace kelvane {

// The run's report as one JSON document on standard output, in place of the
// text report (--json): per drive, per file, the counts, and the status
// that -s gives. Written at the end of every run, also one that ended
// early; the keys are the manual page's.
void PrintJsonReport(const RunState& run, int status);

}  // namespace kelvane
