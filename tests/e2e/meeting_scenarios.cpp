// Runs that meet: cron beside a run by hand, two timers, runs from one
// current directory and from several, each over drives of a few hundred
// lock files, some held open by sessions that stay. Every line of every run
// must be true, together they leave no stale lock file, and each run that
// met another says once that it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/scenario_builders.h"

namespace kelvane::testing {
namespace {

constexpr const char* kWaitingNote =
    "kelvane: waiting for another run of kelvane (process ";

// Drives of many lock files, a few of them held open by sessions.
struct BusyDrives {
  std::vector<TreeEntry> tree;
  std::vector<std::string> free;  // lock files nobody holds
  std::vector<std::string> held;
  std::string sessions;
};

BusyDrives ManyLockFiles(const std::vector<char>& drives, bool wine) {
  constexpr int kDirectories = 100;
  constexpr std::size_t kHeldPerDrive = 4;
  BusyDrives busy;
  busy.sessions = wine ? WinHoldScript() : HoldScript();
  int held = 0;
  for (const char drive : drives) {
    for (int d = 0; d < kDirectories; ++d) {
      char dir[16];
      std::snprintf(dir, sizeof dir, "D%03d", d);
      const std::string base = std::string(1, drive) + ":\\" + dir + "\\";
      for (const char* name : {"PARADOX.LCK", "PARADOX.NET", "PDOXUSRS.NET"}) {
        busy.tree.push_back(File(base + name, "stale"));
        busy.free.push_back(base + name);
      }
    }
    for (std::size_t h = 0; h < kHeldPerDrive; ++h) {
      const std::string path = busy.free[busy.free.size() - 1 - 3 * h];
      busy.held.push_back(path);
      const std::string ready = "held" + std::to_string(held++);
      if (wine) {
        busy.sessions += "winhold hold '" + path + "' \"Z:$ROOT/" + ready +
                         "\"\nready " + ready + "\n";
      } else {
        std::string host = "$ROOT/drive_";
        host += static_cast<char>(drive - 'A' + 'a');
        for (const char c : path.substr(2)) host += c == '\\' ? '/' : c;
        busy.sessions += "hold read \"" + host + "\"\n";
      }
    }
  }
  if (!wine) busy.sessions += "held " + std::to_string(held) + "\n";
  for (const std::string& path : busy.held) {
    busy.free.erase(std::find(busy.free.begin(), busy.free.end(), path));
  }
  return busy;
}

std::vector<std::string> After(const std::vector<std::string>& lines,
                               const std::string& start) {
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    if (line.starts_with(start)) paths.push_back(line.substr(start.size()));
  }
  return paths;
}

bool IsWaitingNote(const std::string& line, const std::vector<char>& drives) {
  if (!line.starts_with(kWaitingNote)) return false;
  if (line.ends_with(") in the current directory")) return true;
  return std::any_of(drives.begin(), drives.end(), [&](char d) {
    return line.ends_with(std::string(") on drive ") + d + ":");
  });
}

// The held files on the drives that a tail names.
std::set<std::string> HeldOn(const BusyDrives& busy, const std::string& tail) {
  std::set<std::string> held;
  for (const std::string& path : busy.held) {
    if (tail.find(static_cast<char>(path[0] - 'A' + 'a')) !=
        std::string::npos) {
      held.insert(path);
    }
  }
  return held;
}

// The files that stay are the held ones, each once, and under -v why
// each stays is its session, never another run of the program.
void CheckKept(const RunOutput& run, const std::set<std::string>& held) {
  const std::vector<std::string> failed = After(run.lines, FailedLine(""));
  EXPECT_EQ(std::set<std::string>(failed.begin(), failed.end()), held);
  EXPECT_EQ(failed.size(), held.size());
  for (std::size_t l = 0; l + 1 < run.lines.size(); ++l) {
    if (!run.lines[l].starts_with(FailedLine(""))) continue;
    EXPECT_EQ(run.lines[l + 1].find("kelvane"), std::string::npos)
        << run.lines[l] << "\n"
        << run.lines[l + 1];
  }
}

// Every run's lines are true: a file is said deleted by one run only, and
// only when nobody holds it (the drives' checks see that it is gone); the
// held files, and only they, stay in every run; each run that waited says
// so once, the first run never.
void CheckTrueLines(const std::vector<RunOutput>& runs,
                    const std::vector<std::string>& tails,
                    const BusyDrives& busy, const std::vector<char>& drives) {
  std::multiset<std::string> deleted;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RunOutput& run = runs[i];
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(run.status, 0);
    for (const std::string& path : After(run.lines, DeletedLine(""))) {
      deleted.insert(path);
    }
    CheckKept(run, HeldOn(busy, tails[i]));
    const auto notes = std::count_if(
        run.errors.begin(), run.errors.end(),
        [&](const std::string& line) { return IsWaitingNote(line, drives); });
    EXPECT_EQ(notes, i == 0 ? 0 : 1) << ::testing::PrintToString(run.errors);
  }
  EXPECT_EQ(deleted,
            std::multiset<std::string>(busy.free.begin(), busy.free.end()));
}

// The scenario's own run from the current directory, with the others from
// the directories given, all over the same drives (each run naming them
// in the order given with it).
Scenario Meeting(const std::string& name, bool wine,
                 const std::vector<char>& drives,
                 const std::vector<std::string>& tails,
                 const std::vector<std::string>& directories) {
  const BusyDrives busy = ManyLockFiles(drives, wine);
  Scenario s{
      .name = name + (wine ? " (Windows sessions)" : ""),
      .drives = drives,
      .tree = busy.tree,
      .args = {"-v", tails[0]},
      .gone = busy.free,
      .kept = busy.held,
      .linux_only = !wine,
      .wine_only = wine,
      .check_lines = [](const std::vector<std::string>&) {},
      .sessions_script = busy.sessions,
  };
  for (std::size_t i = 1; i < tails.size(); ++i) {
    s.meeting_runs.push_back({directories[i - 1], {"-v", tails[i]}});
  }
  s.check_meeting = [busy, drives, tails](const std::vector<RunOutput>& runs) {
    CheckTrueLines(runs, tails, busy, drives);
  };
  return s;
}

std::vector<Scenario> RunsThatMeet(bool wine) {
  return {
      Meeting("two runs at once from one directory", wine, {'K'}, {"k", "k"},
              {"/work"}),
      Meeting("two runs at once from two directories", wine, {'K'}, {"k", "k"},
              {"/work2"}),
      Meeting("three runs at once from one directory", wine, {'K'},
              {"k", "k", "k"}, {"/work", "/work"}),
      Meeting("three runs at once from three directories", wine, {'K'},
              {"k", "k", "k"}, {"/work2", "/work3"}),
      // The two that wait name the drives in both orders, and wait for
      // the first on one of them: when it ends, the one that takes it
      // must not hold the other drive while the other run waits for it.
      Meeting("runs naming two drives in both orders", wine, {'K', 'L'},
              {"k", "lk", "kl"}, {"/work2", "/work3"}),
  };
}

// Another user cannot stall root's run: the meetings folder is root's
// alone, and what that user plants and locks in the drive or the current
// directory, under the names the program uses there, keeps nobody waiting.
Scenario OtherUserCannotStall() {
  // Processes of the attacker's that hold "$name" locked, by flock and by
  // fcntl, and make "$ROOT/work/.locked$n" once they do.
  const std::string flock_holder =
      Apart(R"sh($AS_ATTACKER setsid flock -o -x "$name" )sh" +
            InShell(R"sh(: > "$1"; exec sleep 60)sh",
                    R"sh("$ROOT/work/.locked$n")sh"));
  const std::string lockf_holder = Apart(
      "$AS_ATTACKER setsid python3 -c " + ShellWord(R"py(import fcntl, sys, time
f = open(sys.argv[1], "r+"); fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w"); time.sleep(60))py") +
      R"sh( "$name" "$ROOT/work/.locked$n")sh");
  return {
      .name = "another user's locks in the drive and here stall no run",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .tail = "K",
      .lines = OrdinaryReport(),
      .gone = {"K:\\T\\PARADOX.NET"},
      .linux_only = true,
      .check_errors =
          [](const std::vector<std::string>& errors) {
            for (const std::string& line : errors) {
              EXPECT_FALSE(line.starts_with(kWaitingNote)) << line;
            }
          },
      .attacker_script = R"sh(
# Nothing in the meetings folder is the attacker's to make or to lock.
for f in /run/kelvane/x /run/kelvane/dir-0-0; do
  if touch "$f" 2>/dev/null; then echo "made $f" >&2; exit 1; fi
done
if ls /run/kelvane >/dev/null 2>&1; then echo "read the folder" >&2; exit 1; fi
# Lock files named as the program names its turns, where the attacker may
# write.
for dir in "$ROOT/drive_k" "$ROOT/work"; do
  for target in "$ROOT/drive_k" "$ROOT/work"; do
    : > "$dir/dir-$(stat -c %d "$target")-$(stat -c %i "$target")"
  done
done
)sh",
      // The attacker's processes hold them locked (flock and fcntl) until
      // the run is over.
      .sessions_script = R"sh(n=0
for name in "$ROOT"/drive_k/dir-* "$ROOT"/work/dir-*; do
  n=$((n+1))
)sh" + flock_holder + "n=$((n+1))\n" +
                         lockf_holder +
                         R"sh(done
for i in $(seq 1 $n); do
  while [ ! -e "$ROOT/work/.locked$i" ]; do sleep 0.01; done
done
)sh",
  };
}

// A user's run whose meetings folder is not that user's alone cannot keep
// other runs away: it deletes nothing, and says why.
Scenario NoFolderToMeetIn() {
  return {
      .name = "a meetings folder not the runner's alone: nothing deleted",
      .drives = {'K'},
      .tree = {OrdinaryLockFile()},
      .args = {"-s", "k"},
      .status = 2,
      .kept = {"K:\\T\\PARADOX.NET"},
      .linux_only = true,
      .check_lines =
          [](const std::vector<std::string>& lines) {
            const std::string start =
                " Cannot keep other runs of kelvane away (";
            const auto said = std::count_if(
                lines.begin(), lines.end(), [&](const std::string& line) {
                  return line.starts_with(start) &&
                         line.find("kelvane is not the runner's alone") !=
                             std::string::npos &&
                         line.ends_with("): nothing deleted");
                });
            EXPECT_EQ(said, 1) << ::testing::PrintToString(lines);
          },
      .as_ordinary_user = true,
      .sessions_script = R"sh(mkdir -m 755 "$ROOT/runtime/kelvane"
)sh",
  };
}

}  // namespace

std::vector<Scenario> MeetingScenarios() {
  std::vector<Scenario> all = RunsThatMeet(false);
  Append(all, RunsThatMeet(true));
  all.push_back(OtherUserCannotStall());
  all.push_back(NoFolderToMeetIn());
  return all;
}

}  // namespace kelvane::testing
