#pragma once

#include <string>
#include <vector>

#include "state/run_state.h"

namespace kelvane {

// What the command line asks for.
enum class Action {
  kRun,      // a run over the drives the tail names
  kHelp,     // the usage and the options, nothing else
  kVersion,  // the version, nothing else
  kMisuse,   // an option the program does not know, or one without its value
};

struct CommandLine {
  Action action = Action::kRun;
  Options options;
  // The arguments that are not options, joined by single blanks: their
  // letters name the drives, as on DOS.
  std::string tail;
  std::string misuse;  // the line that says what was wrong, for kMisuse
  // The arguments that are options, with the values given apart from
  // them, in order and as given: what the log says the run was asked.
  std::vector<std::string> given_options;
};

// Reads the arguments that follow the program's name. An argument that
// begins with '-' is an option: "--name", "--name VALUE", "--name=VALUE",
// or one or more short options together ("-nv"). Every other argument is
// part of the tail, "/?" included, and so is every argument after "--". A
// misused option anywhere makes the whole line a misuse, so that nothing runs
// on a line that was mistyped; otherwise help comes before the version, and
// either before a run.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// One line for each option, as the help shows them after the usage.
std::vector<std::string> OptionHelpLines();

// "kelvane " and the version the build was made from.
std::string VersionLine();

}  // namespace kelvane
