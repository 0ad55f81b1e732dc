#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace kelvane {

// Drops leading blanks, ends the text at the first carriage return and
// turns a to z into upper case; nothing else changes.
std::string PrepareTail(std::string_view raw);

// The whole program from the arguments that follow its name. The help, the
// version and a misused option are answered without clearing the screen or
// touching a file (exit status 0, 0 and 2); anything else is a run. Returns
// the exit status.
int RunProgram(const std::vector<std::string>& arguments);

// A run, from clearing the screen to the report. Returns the exit status:
// always 0, unless options.status asks for ExitStatus. given_options are
// the option arguments as the command line gave them, for the log.
int RunSequence(std::string_view raw_tail, const Options& options = {},
                const std::vector<std::string>& given_options = {});

// How the run went, for scripts that asked (options.status): 0 when nothing
// failed, 1 when a file that was to be deleted is still there, 2 when a
// drive could not be read, a search was incomplete, the run ended for want
// of a file it makes, or the log could not take all of its lines; 2 wins
// over 1.
int ExitStatus(const RunState& run);

}  // namespace kelvane
