// Names in several scripts, as a Windows machine holds them, beside a
// look-alike: "caf\xe2\x80\x9a" is what "caf\xc3\xa9" becomes when the
// console's code page 437 is read as code page 1252. On a terminal the
// system's interpreter writes in the console's code page; through a pipe
// in the ANSI one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"

namespace kelvane::testing {

std::vector<Scenario> ScriptScenarios() {
  const std::vector<std::string> paths = {
      "K:\\caf\xc3\xa9\\PARADOX.NET", "K:\\caf\xe2\x80\x9a\\PARADOX.NET",
      "K:\\\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\\PDOXUSRS.NET",
      "K:\\\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\\$PALMEM$"};
  std::vector<Scenario> all;
  for (const bool terminal : {false, true}) {
    Scenario s{
        .name = std::string("names in several scripts") +
                (terminal ? " on a console" : " through a pipe"),
        .drives = {'K'},
        .tail = "K",
        .lines = DeletedAll('K', paths),
        .gone = paths,
        .kept = {"K:\\caf\xc3\xa9\\TABLE.DB", "K:\\caf\xe2\x80\x9a\\TABLE.DB"},
        .wine_order_free = kSeveralDirectories,
        .on_terminal = terminal};
    for (const std::string& p : paths) s.tree.push_back(File(p, "stale"));
    for (const std::string& k : s.kept) s.tree.push_back(File(k, "data"));
    if (terminal) {
      // A console moves its cursor about; each report line must be there.
      s.check_lines = [paths](const std::vector<std::string>& lines) {
        for (const std::string& p : paths) {
          const std::string shown = DeletedLine(p);
          EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                  [&](const std::string& line) {
                                    return line.find(shown) !=
                                           std::string::npos;
                                  }))
              << shown;
        }
      };
    }
    all.push_back(s);
  }
  return all;
}

}  // namespace kelvane::testing
