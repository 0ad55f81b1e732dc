#pragma once

#include <string>
#include <vector>

// The process as the program and its interpreter need it, set up in one
// place before anything else runs: called first in each main.
namespace kelvane {

// On Linux: a reader that went away (kelvane k | head -1) makes writes fail
// instead of ending the run (SIGPIPE ignored); a lease broken by another
// process's open is no reason to end either (SIGIO ignored); every
// directory being read holds a descriptor, so the descriptor limit is
// raised as far as the system allows. On Windows: no system error box ever
// waits for a person, so an empty removable drive fails like a missing one.
// On both, the ways of asking the program to stop only mark it as asked
// (StopRequested).
void StartHost();

// The arguments that follow the program's name, as UTF-8 text: on Linux
// argv as it is; on Windows the command line as the system keeps it, in
// UTF-16, so that a path in any script reaches the program whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kelvane

namespace kelvane {

// True once the user or the system asked the program to stop: Ctrl-C, a
// service manager's SIGTERM or SIGHUP when the terminal closes on Linux;
// Ctrl-C, Ctrl-Break, the console closing or a shutdown on Windows. The run
// then stops at its next safe point, leaves no name behind that was not
// there before, and ends with StopStatus.
bool StopRequested();

// The exit status of a run that was asked to stop: 128 plus the signal's
// number on Linux, as a shell expects; STATUS_CONTROL_C_EXIT on Windows.
int StopStatus();

}  // namespace kelvane
