#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/run_state.h"

namespace kelvane {

// The names searched for, in search order; each starts at the drive's root.
inline constexpr std::array<const char*, 5> kNameList = {
    "\\paradox.lck", "\\pdoxusrs.lck", "\\paradox.net", "\\pdoxusrs.net",
    "\\$palmem$"};

// The listing that appends every file of that name on the drive to the
// found-files list.
std::string SearchCommand(char drive, const char* name);

// The commands that search one drive for every name, in order: one command
// naming all five when the interpreter takes several names (its lines are
// those of the five commands, in turn), else SearchCommand for each name.
std::vector<std::string> SearchCommands(char drive);

// Makes the found-files list ____temp.lst and has the command interpreter
// list every lock file of every accepted drive into it. Says so for each
// drive whose search failed. Ends the run when the list cannot be made or
// stays empty.
StageEnd SearchLockFiles(RunState& run);

}  // namespace kelvane
