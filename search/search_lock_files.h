#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/lock_names.h"
#include "state/run_state.h"

namespace kelvane {

// The listing that appends every file of that name on the drive to a list
// file: the found-files list unless another is given.
std::string SearchCommand(char drive, std::string_view name,
                          std::string_view list = kFoundListFile);

// The listing that appends every directory of the drive to a list file:
// the found-files list unless another is given.
std::string DirectoriesCommand(char drive,
                               std::string_view list = kFoundListFile);

// One command of a drive's search, and the name it looks for: empty for
// one command that looks for all five.
struct DriveSearch {
  std::string command;
  std::string_view name;
  // True for the listing of every directory (DirectoriesCommand): its
  // lines are never lock files; they tell which directories the searches
  // could not look into.
  bool directories = false;
};

// The commands that search one drive for every name, in order: one command
// naming all five when the interpreter takes several names (its lines are
// those of the five commands, in turn), else SearchCommand for each name;
// then, where the interpreter may pass over directories without a word
// (InterpreterAbilities::passes_over_names), DirectoriesCommand. Where they run
// at once, each writes into its own list of kSearchListFiles, in their order.
std::vector<DriveSearch> SearchCommands(char drive, bool at_once = false);

// How many commands SearchCommands gives for a drive.
std::size_t SearchesOfADrive();

// Makes the found-files list ____temp.lst and has the command interpreter
// list every lock file of every accepted drive into it, taking each
// search's lines as it ends; where the interpreter runs a drive's searches
// at once, each writes a list of its own, joined into ____temp.lst. Says so
// for each drive whose search failed or could not look everywhere. Ends
// the run when the list cannot be made or names no lock file that the run
// can deal with.
StageEnd SearchLockFiles(RunState& run);

}  // namespace kelvane
