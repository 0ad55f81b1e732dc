#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "state/run_state.h"

// The run's log (--log FILE): one line per outcome, appended, so that
// what was deleted from shared data is on record.
namespace kelvane {

// Opens the log that the options name, before anything on a drive is
// touched, and writes the run's start line to it: the time, "start", the
// version, the drives asked for (the prepared tail) and the options as
// given (OptionsField). Ends the run, with a line that says why and a note
// on standard error, when it cannot be opened by the rules of the list
// files (and, on Linux, of the drives' paths); goes on at once without
// --log.
StageEnd OpenRunLog(RunState& run);

// Appends a line for each outcome the run came to, then its end line. Each
// drive that could not be read ("unreadable") or whose search was
// incomplete ("incomplete"), then each file in the order it was dealt
// with, deleted ("deleted", "would-delete" in a dry run) or still there
// ("failed"), then each left alone ("spared"). Such a line is five fields:
// the time in UTC, the word, the DOS path, the host path (empty where the
// host has none of its own) and why it stays (empty for a file that went;
// for a drive what the search could not look into). The end line is the
// time, "end", the counts ("found=5 deleted=2 failed=1 spared=2") and
// status, the exit status that -s gives. Fields are separated by tabs and
// each is escaped (EscapeForLog), so that a line always has its columns.
// Nothing without --log. A line that cannot be written (a full disk) is
// cut back and ends the log for this run; a note on standard error then
// says that the log is incomplete, and the result is false.
bool WriteRunLog(RunState& run, int status);

// The option arguments as one field of the log: each escaped
// (EscapeForLog), a blank within one written "<20>", and one blank
// between them, so that a script can split them back.
std::string OptionsField(const std::vector<std::string>& options);

// The moment in ISO 8601, UTC, to the second: "2026-12-24T08:30:05Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point moment);

}  // namespace kelvane
