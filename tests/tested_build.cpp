/*
 * Turns a test's command line into absolute paths for the program under test and its Wine prefix,
 * and derives helper and Windows names from paths.
 */
#include "tests/tested_build.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace kelvane::testing {
namespace fs = std::filesystem;

std::string TestedBuild::holder() const {
  return (fs::path(exe).parent_path() / "kelvane-holder.exe").string();
}

void TakeBuildArguments(int argc, char** argv, TestedBuild& build) {
  for (int i = 1; i < argc; ++i) {
    // Other arguments are passed over; a repeated option keeps its last value.
    const std::string_view arg = argv[i];
    if (arg.starts_with("--exe=")) {
      build.exe = fs::absolute(fs::path(arg.substr(6))).string();
    } else if (arg.starts_with("--wineprefix=")) {
      build.wine_prefix = fs::absolute(fs::path(arg.substr(13))).string();
    }
  }
}

std::string WindowsName(std::string path) {
  // /tmp/a becomes Z:\tmp\a, so the path must be absolute.
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

}  // namespace kelvane::testing
