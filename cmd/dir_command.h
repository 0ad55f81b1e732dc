#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one command kelvane-cmd knows:
// dir PATH [PATH ...] [/S] [/B] [> FILE | >> FILE].
namespace kelvane::cmd {

struct DirCommand {
  // Drive paths whose last component is the name, in the order given: the
  // listing has all of the first one's lines, then all of the second's.
  std::vector<std::string> paths;
  bool subdirectories = false;  // /S
  bool bare = false;            // /B
  std::string output;           // redirection target; empty for the console
  bool append = false;          // >> rather than >
};

enum class ParseError { kNone, kBadCommand, kInvalidSwitch, kNoPath, kSyntax };

// The words of a command line: blanks separate them, double quotes group.
std::vector<std::string> SplitWords(std::string_view text);

ParseError ParseDirCommand(std::string_view text, DirCommand& command);

// The message the interpreter prints for a parse error.
std::string ParseErrorMessage(ParseError error);

}  // namespace kelvane::cmd
