#pragma once

#include <string>
#include <string_view>

#include "platform/drive_files.h"
#include "state/run_state.h"

namespace kelvane {

// The summary line and one line for each file deleted, still present or
// left alone. Verbose, each file that stays gets a line with the reason
// under it, in the path's column.
void PrintRunReport(const RunState& run);

// Why a lock file stayed, for the administrator: "read-only", "in use by
// PID 812 (smbd, user alice)". path is the file's DOS path, from which the
// host's own path is found where the opener's description needs it. Empty
// when nothing is known.
std::string KeptReasonText(const Removal& removal, std::string_view path);

// Why a file of the directory-lock list stays, for the log and the report
// for machines.
inline constexpr std::string_view kSparedReasonText =
    "a directory lock, or beside one";

// Why a lock file found by the search was never tried: the interpreter
// could not write its name, or ____lock.lst had no room for it.
std::string NotAttemptedReasonText(const RunState& run, std::string_view path);

}  // namespace kelvane
