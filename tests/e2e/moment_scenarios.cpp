// What the removal judges at its own moment, not at the classification's:
// sessions that open a directory or write a lock file while a run is under
// way, holders that must not be disturbed even by a dry run, and a run
// that runs short of descriptors. Linux only: the sessions, leases and
// limits are Linux's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
  return Apart(InShell(OnceSorted(commands)));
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

// A process of an unprivileged user holds K:\T\name with a write lease,
// as Samba's kernel oplocks do, and notes in $ROOT/lease whether the lease
// ever breaks (the signal, or the lease no longer a write lease).
std::string LeaseHolderSession(const std::string& name) {
  return "held=\"$ROOT/drive_k/T/" + name + "\"\n" +
         R"sh(mkdir "$ROOT/lease"
chown 65534:65534 "$ROOT/lease" "$held"
py=$(PATH=/usr/local/bin:/usr/bin:/bin command -v python3)
$AS_ATTACKER "$py" -c '
import fcntl, os, signal, sys, time
F_SETLEASE, F_GETLEASE = 1024, 1025
path, notes = sys.argv[1], sys.argv[2]
def note(name, text):
    with open(os.path.join(notes, name), "w") as f:
        f.write(text)
signal.signal(signal.SIGIO, lambda *_: note("broken", "lease-break signal"))
fd = os.open(path, os.O_RDWR)
fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
note("ready", str(os.getpid()))
while True:
    if fcntl.fcntl(fd, F_GETLEASE) != fcntl.F_WRLCK:
        note("lost", "no longer a write lease")
    time.sleep(0.005)
' "$held" "$ROOT/lease" </dev/null >/dev/null 2>&1 &
holder=$!
echo $holder >> "$ROOT/holders.pids"
until [ -e "$ROOT/lease/ready" ]; do kill -0 $holder || exit 1; sleep 0.01; done
)sh";
}

// The holder's lease on its file in K:\T never broke.
void CheckLeaseUnbroken(const std::string& name) {
  const std::string root = std::getenv("ROOT");
  EXPECT_TRUE(EntryExists(root + "/drive_k/T/" + name));
  EXPECT_FALSE(EntryExists(root + "/lease/broken"));
  EXPECT_FALSE(EntryExists(root + "/lease/lost"));
}

// The holder's lease never broke, and the line under the file's says it
// is in use by the holder.
void CheckInUseUnderLease(const std::vector<std::string>& lines,
                          const std::string& file_line) {
  CheckLeaseUnbroken("PARADOX.NET");
  const std::string root = std::getenv("ROOT");
  const auto at = std::find(lines.begin(), lines.end(), file_line);
  ASSERT_TRUE(at != lines.end() && at + 1 != lines.end()) << file_line;
  const std::string holder = ReadBytes(root + "/lease/ready");
  EXPECT_TRUE(
      (at + 1)->starts_with(std::string(18, ' ') + "in use by PID " + holder))
      << *(at + 1);
}

// Neither a dry run nor a run disturbs a holder's lease: the file is in use,
// said so, and stays.
std::vector<Scenario> FilesUnderALease() {
  std::vector<Scenario> all;
  for (const bool dry_run : {true, false}) {
    const std::string file_line = dry_run
                                      ? " Would not delete K:\\T\\PARADOX.NET"
                                      : FailedLine("K:\\T\\PARADOX.NET");
    all.push_back({
        .name = std::string(dry_run ? "a dry run" : "a run") +
                " beside a holder's write lease",
        .drives = {'K'},
        .tree = {File("K:\\T\\PARADOX.NET", "held under a lease")},
        .args = dry_run ? std::vector<std::string>{"-n", "-v", "k"}
                        : std::vector<std::string>{"-v", "k"},
        // Not in kept: the test reading it would break the lease too.
        .check_lines =
            [file_line](const std::vector<std::string>& lines) {
              CheckInUseUnderLease(lines, file_line);
            },
        .attacker_script = ":\n",
        .sessions_script = LeaseHolderSession("PARADOX.NET"),
    });
  }
  // A PDOXUSRS.LCK under a lease cannot be read without breaking it: it
  // counts as a directory lock, as one that cannot be read does, and
  // spares the PARADOX.LCK beside it.
  all.push_back({
      .name = "a dry run beside a write lease on a PDOXUSRS.LCK",
      .drives = {'K'},
      .tree = {File("K:\\T\\PDOXUSRS.LCK", "held under a lease"),
               File("K:\\T\\PARADOX.LCK", "in use")},
      .args = {"-n", "k"},
      .lines = Report()
                   .Searching('K')
                   .DirLocks(2)
                   .WouldSummary(0, 2)
                   .Ignored(std::vector<std::string>{"K:\\T\\PDOXUSRS.LCK",
                                                     "K:\\T\\PARADOX.LCK"})
                   .Lines(),
      .kept = {"K:\\T\\PARADOX.LCK"},
      .check_errors =
          [](const std::vector<std::string>&) {
            CheckLeaseUnbroken("PDOXUSRS.LCK");
          },
      .attacker_script = ":\n",
      .sessions_script = LeaseHolderSession("PDOXUSRS.LCK"),
  });
  return all;
}

// The host path of a lock file's DOS path on drive K.
std::string OnDriveK(const std::string& dos_path) {
  std::string path = std::string(std::getenv("ROOT")) + "/drive_k";
  for (const char c : dos_path.substr(2)) path += c == '\\' ? '/' : c;
  return path;
}

bool InLockedDirectory(const std::string& path) {
  return path.starts_with("K:\\LOCKED\\");
}

// Every line of a run short of descriptors is true: what it says it deleted
// is gone, and was no directory lock's; what it kept is there as it was,
// with the system's shortage as its reason (or, for the directory lock's
// files, judged only at the removal, the directory lock); only the
// directory lock's files are ignored.
void CheckShortRun(const std::vector<std::string>& lines) {
  const std::string indent(18, ' ');
  const std::string short_reason =
      indent + "not judged, the system ran short: Too many open files";
  const std::string locked_reason =
      indent + "its directory holds a directory lock now";
  std::size_t kept = 0;
  std::string last;  // the path of the latest file line
  for (const std::string& line : lines) {
    if (line.starts_with(DeletedLine(""))) {
      last = line.substr(DeletedLine("").size());
      EXPECT_FALSE(InLockedDirectory(last)) << line;
      EXPECT_FALSE(EntryExists(OnDriveK(last))) << line;
    } else if (line.starts_with(FailedLine(""))) {
      ++kept;
      last = line.substr(FailedLine("").size());
      ASSERT_TRUE(EntryExists(OnDriveK(last))) << line;
      if (!InLockedDirectory(last)) {
        EXPECT_EQ(ReadBytes(OnDriveK(last)), "stale") << line;
      }
    } else if (line.starts_with(IgnoredLine(""))) {
      EXPECT_TRUE(line.starts_with(IgnoredLine("K:\\LOCKED\\"))) << line;
    } else if (line.starts_with(indent) &&
               !(InLockedDirectory(last) && line == locked_reason)) {
      EXPECT_EQ(line, short_reason) << last;
    }
  }
  EXPECT_GT(kept, 0u) << "the limit left the run enough descriptors";
  EXPECT_EQ(ReadBytes(OnDriveK("K:\\LOCKED\\PDOXUSRS.LCK")), DirLockBytes());
  EXPECT_EQ(ReadBytes(OnDriveK("K:\\LOCKED\\PARADOX.LCK")), "in use");
}

void CheckSaysShort(const std::vector<std::string>& errors) {
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const auto& e) {
    return e.starts_with(
        "kelvane: the system ran short (Too many open files): ");
  }));
}

// A run that has too few descriptors for its few hundred lock files: a
// file it could not open is not taken for a directory lock, and no other
// reason than the system's is given for one that stays; standard error says
// the run ran short, and the status is 2.
std::vector<Scenario> RunsShortOfDescriptors() {
  constexpr int kDirectories = 150;
  std::vector<TreeEntry> tree = {
      File("K:\\LOCKED\\PDOXUSRS.LCK", DirLockBytes()),
      File("K:\\LOCKED\\PARADOX.LCK", "in use")};
  for (int i = 0; i < kDirectories; ++i) {
    const std::string dir = "K:\\D" + std::to_string(i) + "\\";
    tree.push_back(File(dir + "PDOXUSRS.LCK", "stale"));
    tree.push_back(File(dir + "PARADOX.LCK", "stale"));
  }
  std::vector<Scenario> all;
  for (const unsigned limit : {12u, 20u}) {
    all.push_back({
        .name = "a run with " + std::to_string(limit) + " descriptors",
        .drives = {'K'},
        .tree = tree,
        .args = {"-v", "-s", "k"},
        .status = 2,
        .descriptor_limit = limit,
        .check_lines = CheckShortRun,
        .check_errors = CheckSaysShort,
    });
  }
  return all;
}

}  // namespace

std::vector<Scenario> MomentScenarios() {
  std::vector<Scenario> all = {DirLockMadeDuringThePause()};
  Append(all, FilesUnderALease());
  Append(all, RunsShortOfDescriptors());
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
