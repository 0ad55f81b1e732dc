#pragma once

#include <string>
#include <string_view>

#include "platform/drive_files.h"

// The log that --log names: a host path of the administrator's choosing,
// appended to, one line per outcome.
namespace kelvane {

// Opens the log at path for appending, by the rules of the list files:
// never through a link under its name, an existing file only when it is a
// normal file of the runner's with one link, a missing one made new for
// the runner alone (0600 on Linux). On Linux its directory is reached one
// component at a time, as the drives' paths are: a symbolic link on the
// way is followed only when it is the runner's or root's in a directory
// that nobody else may change, and the directory reached must be the
// runner's or root's. False, with what was wrong in why, when it cannot be
// opened so. On Windows the owner is not looked at: the file's access list
// decides who may write it, and a file that the system opened under
// another name than the one given (a link on the way) is refused.
bool OpenLogFile(std::string_view path, HostFileHandle& log, std::string& why);

// Appends the line and the host's line end; false when not all of it was
// written, and then the log is cut back to its length before the line, so
// that it ends with a whole line (a full disk leaves no half line for the
// next run's first to be glued to).
bool AppendLogLine(HostFile& log, std::string_view line);

}  // namespace kelvane
