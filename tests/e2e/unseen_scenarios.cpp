// What the program cannot see from where it runs, and what it must not
// touch while it looks: holders below a stacked file system mounted inside
// a drive. Linux only: the mounts are Linux's.
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

// What the program says of a directory on a stacked file system.
std::string StackedNote(const std::string& what, const std::string& type) {
  return "kelvane: " + what + " is on " + type +
         ": a lock file held open from another machine or below that layer "
         "cannot be seen from here, and may be deleted; run kelvane on the "
         "file server itself";
}

// A FUSE mount (bindfs) inside a drive whose root is a local disk: a
// session holds a lock file open through the directory underneath, which
// the program cannot see through the layer. As at a stacked drive root, it
// says so, once for the mount however many of its directories it deals
// with, before it deletes what it cannot tell in use.
std::vector<Scenario> StackedMountsInADrive() {
  return {
      {
          .name = "a bindfs mount inside a drive, a holder underneath",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(),
                   File("K:\\SHARED\\PARADOX.NET", "held underneath"),
                   File("K:\\SHARED\\SUB\\PDOXUSRS.NET", "stale")},
          .tail = "K",
          .lines =
              Report()
                  .Searching('K')
                  .Attempting(3)
                  .Summary(3, 3)
                  .Deleted({"K:\\SHARED\\PARADOX.NET", "K:\\T\\PARADOX.NET",
                            "K:\\SHARED\\SUB\\PDOXUSRS.NET"})
                  .Lines(),
          .error_lines =
              std::vector<std::string>{StackedNote("K:\\SHARED", "FUSE")},
          .gone = {"K:\\T\\PARADOX.NET", "K:\\SHARED\\PARADOX.NET",
                   "K:\\SHARED\\SUB\\PDOXUSRS.NET"},
          .run_mounts = {{"K:\\SHARED", "bindfs"}},
          .sessions_script = HoldScript() +
                             R"sh(hold read "$ROOT/drive_k/SHARED/PARADOX.NET"
held 1
)sh",
      },
  };
}

// A dry run on a drive mounted so that every read sets an access time:
// the interpreter lists every directory, the program looks into some for
// names without regard to case and reads each PDOXUSRS.LCK, and none of
// it may show on the drive.
std::vector<Scenario> DryRunsThatLeaveNoTrace() {
  return {
      {
          .name = "a dry run leaves every access time as it was",
          .drives = {'K'},
          .tree = {OrdinaryLockFile(), File("K:\\DB\\PDOXUSRS.LCK", "ordinary"),
                   File("K:\\DB\\PARADOX.LCK", "stale"),
                   File("K:\\S\\PDOXUSRS.LCK", DirLockBytes()),
                   File("K:\\S\\PARADOX.LCK", "spared"),
                   Directory("K:\\EMPTY\\DEEP")},
          .args = {"--dry-run", "k"},
          .lines = Report()
                       .Searching('K')
                       .DirLocks(2)
                       .Checking(3)
                       .WouldSummary(3, 5)
                       .WouldDelete("K:\\DB\\PARADOX.LCK")
                       .WouldDelete("K:\\DB\\PDOXUSRS.LCK")
                       .WouldDelete("K:\\T\\PARADOX.NET")
                       .Ignored("K:\\S\\PDOXUSRS.LCK")
                       .Ignored("K:\\S\\PARADOX.LCK")
                       .Lines(),
          .drives_unchanged = true,
          .run_mounts = {{"K:", "strictatime"}},
          .access_times_unchanged = true,
      },
  };
}

}  // namespace

std::vector<Scenario> UnseenScenarios() {
  std::vector<Scenario> all = StackedMountsInADrive();
  Append(all, DryRunsThatLeaveNoTrace());
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
