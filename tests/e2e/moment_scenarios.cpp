// What the removal judges at its own moment, not at the classification's:
// sessions that open a directory or write a lock file while a run is under
// way, holders that must not be disturbed even by a dry run, and a run
// that runs short of descriptors. Linux only: the sessions, leases and
// limits are Linux's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"
#include "tests/temp_drives.h"

namespace kelvane::testing {
namespace {

// An interpreter that lists every name upper-cased, as DOS's did.
std::string UpperCasingInterpreter() {
  return AfterSearch(
      "*",
      R"sh(  t=$(mktemp) && tr a-z A-Z < ____temp.lst > "$t" && cat "$t" > ____temp.lst && rm -f "$t")sh");
}

// Starts a session that waits until the run has sorted its lock files (it
// makes ____lock.lst right after), then does what is given; ended with the
// run at the latest.
std::string SessionAfterSort(const std::string& commands) {
  return R"sh(sh -c 'until [ -e "$ROOT/work/____lock.lst" ]; do :; done; )sh" +
         commands + R"sh(' </dev/null >/dev/null 2>&1 &
echo $! >> "$ROOT/holders.pids"
)sh";
}

// A session opens DB while the run pauses on the directory locks of L: its
// PDOXUSRS.LCK, in the case it writes, stands beside the stale one of
// another case that the classification judged. The removal reads DB's
// names again and spares both lock files of DB.
Scenario DirLockMadeDuringThePause() {
  return {
      .name = "a directory lock made while the run pauses",
      .drives = {'K'},
      .tree = {File("K:\\L\\PDOXUSRS.LCK", DirLockBytes()),
               File("K:\\L\\PARADOX.LCK", "in use"),
               File("K:\\DB\\paradox.lck", "stale"),
               File("K:\\DB\\pdoxusrs.lck", "stale")},
      .tail = "K",
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .Attempting(2)
                   .Summary(0, 4)
                   .Failed("K:\\DB\\PARADOX.LCK")
                   .Failed("K:\\DB\\PDOXUSRS.LCK")
                   .Ignored(std::vector<std::string>{"K:\\L\\PDOXUSRS.LCK",
                                                     "K:\\L\\PARADOX.LCK"})
                   .Lines(),
      .kept = {"K:\\DB\\paradox.lck", "K:\\DB\\pdoxusrs.lck",
               "K:\\L\\PDOXUSRS.LCK"},
      .comspec_script = UpperCasingInterpreter(),
      .sessions_script = SessionAfterSort(
          R"sh(cp "$ROOT/drive_k/L/PDOXUSRS.LCK" "$ROOT/drive_k/DB/.new" && mv "$ROOT/drive_k/DB/.new" "$ROOT/drive_k/DB/PDOXUSRS.LCK")sh"),
  };
}

}  // namespace

std::vector<Scenario> MomentScenarios() {
  std::vector<Scenario> all = {DirLockMadeDuringThePause()};
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
