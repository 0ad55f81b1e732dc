#pragma once

#include <chrono>
#include <string>

#include "state/run_state.h"

// The run's log (--log FILE): one line per outcome, appended, so that
// what was deleted from shared data is on record.
namespace kelvane {

// Opens the log that the options name, before anything on a drive is
// touched. Ends the run, with a line that says why and a note on standard
// error, when it cannot be opened by the rules of the list files (and, on
// Linux, of the drives' paths); goes on at once without --log.
StageEnd OpenRunLog(RunState& run);

// Appends a line for each outcome the run came to: each drive that could
// not be read or whose search was incomplete ("incomplete"), then each
// file in the order it was dealt with, deleted ("deleted", "would-delete"
// in a dry run) or still there ("failed"), then each left alone
// ("spared"). A line is the time in UTC, the word, the DOS path and, where
// the host has one of its own, the host path, separated by tabs; each path
// is escaped (EscapeForLog), so that a line always has its columns.
// Nothing without --log. A line that cannot be written (a full disk) is
// cut back and ends the log for this run; a note on standard error then
// says that the log is incomplete, and the result is false.
bool WriteRunLog(const RunState& run);

// The moment in ISO 8601, UTC, to the second: "2026-12-24T08:30:05Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point moment);

}  // namespace kelvane
