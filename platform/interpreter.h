#pragma once

#include <string>

#include "platform/drive_files.h"

// On Linux, without COMSPEC, the interpreter is the program's own
// kelvane-cmd: its code and README are in cmd/ at the top of the tree.
namespace kelvane {

// Hands the command text to the system command interpreter (COMSPEC) as
// "/C" and the text, in the current directory, and waits for it to end.
// True when it ran the command to its end, whether it listed something
// (status 0) or found nothing (status 1); false when it could not be
// started, was stopped, or reported any other status: the listing failed.
// list is the found-files list that the command's redirection names: the
// program's own interpreter is handed it open, and the roots of the drives
// held in this run, so that it writes that very file and reads those very
// drives, whatever their names name meanwhile.
bool RunCommandInterpreter(const std::string& command, const DriveFile& list);

// True when the interpreter's dir takes several names in one
// command and lists them in turn (the program's own interpreter on Linux,
// used when COMSPEC is unset or empty); false for any other.
bool InterpreterTakesSeveralNames();

}  // namespace kelvane
