#pragma once

#include <string>

// The build that a test of the whole program runs, as the test's command
// line names it:
//   --exe=build/kelvane
//   --exe=build-win/kelvane.exe --wineprefix=PREFIX   (under Wine)
namespace kelvane::testing {

struct TestedBuild {
  std::string exe;
  std::string wine_prefix;  // empty for the Linux build
  bool wine() const { return !wine_prefix.empty(); }
  // The Windows helper (tests/win32/holder.cpp), built beside kelvane.exe.
  std::string holder() const;
};

// Takes --exe= and --wineprefix= from the arguments, as absolute paths.
void TakeBuildArguments(int argc, char** argv, TestedBuild& build);

// The Windows name of a Linux path under Wine, whose drive Z is "/".
std::string WindowsName(std::string path);

}  // namespace kelvane::testing
