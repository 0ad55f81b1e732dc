#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

// What can stand as one component of one line of path text, and what of it
// Windows also takes as a file name.
TEST(DosNamesTest, LineComponentsAndWindowsNames) {
  const struct {
    std::string name;
    bool line;
    bool windows;
  } cases[] = {
      {"PARADOX.LCK", true, true},
      {"caf\xc3\xa9", true, true},
      {"\xe9t\xe9", true, true},  // not UTF-8, still a name
      {"Q&A: 2024", true, false},
      {"star*", true, false},
      {"q?", true, false},
      {"quote\"", true, false},
      {"<>", true, false},
      {"pipe|", true, false},
      {"tab\there", true, false},
      {"esc\x1b[2J", true, false},
      {"del\x7f", true, true},
      {"a\r\nC:\\x", false, false},
      {"a\nb", false, false},
      {"cr\r", false, false},
      {"back\\slash", false, false},
      {"sl/ash", false, false},
      {std::string("nul\0x", 5), false, false},
      {".", false, false},
      {"..", false, false},
      {"...", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLineComponent(c.name), c.line) << c.name;
    EXPECT_EQ(IsWindowsName(c.name), c.windows) << c.name;
  }
}

}  // namespace
}  // namespace kelvane
