// Windows' limits, Windows sessions (tests/win32/holder.cpp under Wine) and
// the settings of a Windows machine: what the system's own interpreter and
// sharing rules do to a run.
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

// A lock file more than 260 characters down, where Windows' short-path
// functions stop, and one that is no directory lock beside it. Both builds
// run it.
Scenario LongPath() {
  std::string dir = "K:";
  for (int i = 0; i < 28; ++i) dir += "\\directory" + std::to_string(i % 10);
  const std::vector<std::string> paths = {dir + "\\PDOXUSRS.LCK",
                                          dir + "\\PARADOX.NET"};
  return {.name = "lock files in a path of over 300 characters",
          .drives = {'K'},
          .tree = {File(paths[0], "not a directory lock"),
                   File(paths[1], "stale"), File(dir + "\\TABLE.DB", "data")},
          .tail = "K",
          .lines = DeletedAll('K', paths),
          .gone = paths,
          .kept = {dir + "\\TABLE.DB"}};
}

// cmd.exe enters directory links (Wine shows a Linux link to a directory
// as one, a reparse point); nothing is deleted through them.
Scenario DirectoryLinks() {
  return {
      .name = "directory links out of the drive",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("/outside/PARADOX.NET", "victim"),
               File("/elsewhere/PDOXUSRS.NET", "victim"),
               Link("K:\\OUT", "/outside"), Link("K:\\DATA\\J", "/elsewhere")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .Attempting(3)
                   .Summary(1, 3)
                   .Deleted("K:\\T\\PARADOX.NET")
                   .Failed("K:\\OUT\\PARADOX.NET")
                   .Failed("K:\\DATA\\J\\PDOXUSRS.NET")
                   .Lines(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"/outside/PARADOX.NET", "/elsewhere/PDOXUSRS.NET"},
      .wine_only = true,
      .wine_order_free = kSeveralDirectories,
  };
}

// Searches that cannot run at all under the settings given.
std::vector<Scenario> SearchesThatCannotRun() {
  const struct {
    const char* name;
    std::string option;
  } interpreters[] = {
      {"COMSPEC unset", "--no-comspec"},
      {"COMSPEC naming no file", R"(--comspec=C:\nowhere\cmd.exe)"},
      {"COMSPEC relative", "--comspec=cmd.exe"},
      {"COMSPEC quoted", R"(--comspec="C:\windows\system32\cmd.exe")"},
  };
  std::vector<Scenario> all;
  for (const auto& interpreter : interpreters) {
    all.push_back({.name = std::string("interpreter that cannot run: ") +
                           interpreter.name,
                   .drives = {'K'},
                   .tree = {OrdinaryLockFile()},
                   .tail = "K",
                   .lines = FailedSearchOf('K'),
                   .kept = {"K:\\T\\PARADOX.NET"},
                   .wine_only = true,
                   .wine_run = {interpreter.option}});
  }
  // Someone in a shared current directory opens the list as soon as it is
  // made, sharing it for reading only: the interpreter cannot append.
  all.push_back({
      .name = "a list file the interpreter cannot append to",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .tail = "K",
      .lines = FailedSearchOf('K'),
      .kept = {"K:\\T\\PARADOX.NET"},
      .wine_only = true,
      .sessions_script =
          WinHoldScript() + R"sh(winhold seize ____temp.lst "Z:$ROOT/seized"
)sh",
  });
  return all;
}

std::vector<Scenario> WindowsSessions() {
  return {
      // Wine does not hold another process's reads to a locked range, so
      // here this shows only that a locked directory lock is spared; the
      // block read that fails for a lock is tried in
      // tests/dir_lock_test.cpp.
      {
          .name = "a directory lock with a locked byte range",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\S\\PDOXUSRS.LCK", DirLockBytes(1000)),
                   File("K:\\S\\PARADOX.LCK", "spared")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .DirLocks(2)
                       .Attempting(1)
                       .Summary(1, 3)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Ignored("K:\\S\\PDOXUSRS.LCK")
                       .Ignored("K:\\S\\PARADOX.LCK")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\S\\PDOXUSRS.LCK", "K:\\S\\PARADOX.LCK"},
          .wine_only = true,
          .sessions_script =
              WinHoldScript() +
              R"sh(winhold lock 'K:\S\PDOXUSRS.LCK' 600 100 "Z:$ROOT/locked"
ready locked
)sh",
      },
      {
          .name = "a lock file another Windows program holds open",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("K:\\H\\PDOXUSRS.NET", "in use")},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .Attempting(2)
                       .Summary(1, 2)
                       .Deleted("K:\\T\\PARADOX.NET")
                       .Failed("K:\\H\\PDOXUSRS.NET")
                       .Lines(),
          .gone = {"K:\\T\\PARADOX.NET"},
          .kept = {"K:\\H\\PDOXUSRS.NET"},
          .wine_only = true,
          .sessions_script =
              WinHoldScript() +
              R"sh(winhold hold 'K:\H\PDOXUSRS.NET' "Z:$ROOT/held"
ready held
)sh",
      },
  };
}

// Started from a network (UNC) directory, cmd.exe would fall back to the
// Windows directory and write the list there: no search is run.
Scenario NetworkWorkingDirectory() {
  return {.name = "started from a network directory",
          .drives = {'K'},
          .tree = {OrdinaryLockFile()},
          .tail = "K",
          .lines = Report()
                       .Searching('K')
                       .NetworkDirectoryRefused()
                       .Incomplete('K')
                       .NothingListed()
                       .Lines(),
          .kept = {"K:\\T\\PARADOX.NET"},
          .wine_only = true,
          .wine_run = {std::string("--cd=") + kNetworkWork}};
}

}  // namespace

std::vector<Scenario> WindowsScenarios() {
  std::vector<Scenario> all = {LongPath(), DirectoryLinks()};
  Append(all, SearchesThatCannotRun());
  Append(all, WindowsSessions());
  all.push_back(NetworkWorkingDirectory());
  return all;
}

}  // namespace kelvane::testing
