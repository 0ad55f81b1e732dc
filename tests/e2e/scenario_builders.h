#pragma once

#include <string>

#include "tests/e2e_scenarios.h"

// The pieces the scenario themes are written with.
namespace kelvane::testing {

// The entries of a drive tree, by what they are.
TreeEntry File(std::string path, std::string bytes);
TreeEntry ReadOnly(std::string path, std::string bytes);
TreeEntry Directory(std::string path);
// A symbolic link; a target in DOS text or starting with '/' is a path of
// the test's own, anything else stands as it is written.
TreeEntry Link(std::string path, std::string target);
// A second name of a file laid before it.
TreeEntry HardLink(std::string path, std::string existing);
TreeEntry Fifo(std::string path);

}  // namespace kelvane::testing
