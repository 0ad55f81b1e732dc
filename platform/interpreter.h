#pragma once

#include <string>

// On Linux, without COMSPEC, the interpreter is the program's own
// kelvane-cmd: its code and README are in cmd/ at the top of the tree.
namespace kelvane {

// Hands the command text to the system command interpreter (COMSPEC) as
// "/C" and the text, in the current directory, and waits for it to end.
// True when it ran the command to its end, whether it listed something
// (status 0) or found nothing (status 1); false when it could not be
// started, was stopped, or reported any other status: the listing failed.
bool RunCommandInterpreter(const std::string& command);

// True when the interpreter's dir takes several names in one
// command and lists them in turn (the program's own interpreter on Linux,
// used when COMSPEC is unset or empty); false for any other.
bool InterpreterTakesSeveralNames();

}  // namespace kelvane
