#pragma once

#include <string_view>

namespace kelvane::cmd {

// DOS name matching: a to z match either case, '?' any one character, '*'
// any run of characters, and "*.*" every name.
bool MatchesName(std::string_view name, std::string_view pattern);

// True when the name can stand as one component of a line of DOS path text:
// no control character (line ends among them) and none of \ / : * ? " < > |.
bool IsListableName(std::string_view name);

}  // namespace kelvane::cmd
