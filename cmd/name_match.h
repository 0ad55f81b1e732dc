#pragma once

#include <string_view>

namespace kelvane::cmd {

// DOS name matching: a to z match either case, '?' any one character, '*'
// any run of characters, and "*.*" every name.
bool MatchesName(std::string_view name, std::string_view pattern);

}  // namespace kelvane::cmd
