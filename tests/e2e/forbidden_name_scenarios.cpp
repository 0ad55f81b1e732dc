// Names that Windows forbids, as a share shows Linux names to Windows
// (Wine's drives do): a lock file below one is never acted on under
// Windows, and the drive's search says that it is incomplete instead of
// the file vanishing. cmd.exe lists such a directory but looks into it
// only when Windows can open it (under Wine, a name with a colon); the
// program then names the directory it could not search on standard error.
// On Linux the same names are found and deleted (trust_scenarios.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"

namespace kelvane::testing {
namespace {

struct ForbiddenName {
  const char* what;
  std::string name;  // the directory's name on Linux
  // What standard error names as not searched, where cmd.exe could not
  // look into the directory; empty where it did, and listed the lock file
  // under a name the program cannot act on.
  std::string not_searched;
};

const std::vector<ForbiddenName>& ForbiddenNames() {
  static const std::vector<ForbiddenName> names = {
      {"a colon", "Q&A: 2024", ""},
      {"wildcards", "a*b?", "K:\\a*b?"},
      {"redirections and a quote", "<pipe|quote\">", "K:\\<pipe|quote\">"},
      {"a control character", "tab\there", "K:\\tab<09>here"},
  };
  return names;
}

// Standard error names the directory that was not searched, among the
// interpreter's own messages.
void ExpectNotSearched(const std::vector<std::string>& errors,
                       const std::string& directory) {
  std::string text;
  for (const std::string& line : errors) text += line + "\n";
  const std::string note =
      "kelvane: drive K: 1 directory could not be searched: " + directory +
      "\n";
  EXPECT_NE(text.find(note), std::string::npos) << text;
}

std::vector<Scenario> LockFilesBelowForbiddenNames() {
  std::vector<Scenario> all;
  for (const ForbiddenName& forbidden : ForbiddenNames()) {
    const std::string lock_file = "/drive_k/" + forbidden.name + "/PARADOX.LCK";
    const std::string directory = forbidden.not_searched;
    std::function<void(const std::vector<std::string>&)> says_where;
    if (!directory.empty()) {
      says_where = [directory](const std::vector<std::string>& errors) {
        ExpectNotSearched(errors, directory);
      };
    }
    all.push_back({
        .name = std::string("a lock file below a name Windows forbids: ") +
                forbidden.what,
        .drives = {'K'},
        .tree = {OrdinaryLockFile(), File(lock_file, "stale"),
                 File("/drive_k/" + forbidden.name + "/TABLE.DB", "data")},
        .tail = "K",
        .lines = Report()
                     .Searching('K')
                     .Incomplete('K')
                     .Attempting(1)
                     .Summary(1, 1)
                     .Deleted("K:\\T\\PARADOX.NET")
                     .Lines(),
        .gone = {"K:\\T\\PARADOX.NET"},
        .kept = {lock_file, "/drive_k/" + forbidden.name + "/TABLE.DB"},
        .wine_only = true,
        .check_errors = says_where,
    });
    all.push_back({
        .name = std::string("only a lock file below a name Windows forbids: ") +
                forbidden.what,
        .drives = {'K'},
        .tree = {File(lock_file, "stale")},
        .tail = "K",
        .lines =
            Report().Searching('K').Incomplete('K').NothingListed().Lines(),
        .kept = {lock_file},
        .wine_only = true,
        .check_errors = says_where,
    });
  }
  // Wine opens a name with a colon, and cmd.exe looks into it: where no
  // lock file is below it, nothing was passed over.
  all.push_back({
      .name = "a name with a colon and no lock file below it",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("/drive_k/Q&A: 2024/TABLE.DB", "data")},
      .tail = "K",
      .lines = OrdinaryReport(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/drive_k/Q&A: 2024/TABLE.DB"},
      .wine_only = true,
  });
  return all;
}

}  // namespace

std::vector<Scenario> ForbiddenNameScenarios() {
  return LockFilesBelowForbiddenNames();
}

}  // namespace kelvane::testing
