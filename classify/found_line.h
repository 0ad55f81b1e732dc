#pragma once

#include <string_view>

#include "state/run_state.h"

namespace kelvane {

// True when a line of the found-files list names a lock file that this run
// may act on: "D:\DIR\...\NAME" with D a drive searched in this run, every
// component a name the host can reach, and NAME one of the searched names, case
// aside. The interpreter's own listing never gives another line; any other line
// (a relative name, another drive, a file inside a directory that carries a
// lock file's name) is neither spared, deleted nor counted.
bool IsSearchedLockPath(std::string_view line, const DriveList& drives);

// True for a line that would name a lock file of a searched drive but for
// the '?' the interpreter wrote for each character its code page lacks: a
// lock file is there, but no file of that name can be found.
bool IsUnwritableLockPath(std::string_view line, const DriveList& drives);

}  // namespace kelvane
