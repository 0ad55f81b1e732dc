// What the program cannot see from where it runs, what it must not touch
// while it looks, and what it must not take on trust: holders below a
// stacked file system mounted inside a drive, access times, a holder that
// calls itself smbd. Linux only: the mounts and processes are Linux's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Attack: an unprivileged user names a process of theirs smbd, by renaming
// a running shell (as prctl does) and by running a copy of sleep under
// that name, and holds a lock file open with each. Neither is Samba's:
// the reasons name what each runs and whose it is, and smbstatus is not
// asked about them.
Scenario ProcessesThatCallThemselvesSmbd() {
  return {
      .name = "verbose: a process that calls itself smbd is not Samba's",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\R\\PDOXUSRS.NET", "renamed"),
               File("K:\\C\\PDOXUSRS.NET", "copied"), Directory("K:\\BIN")},
      .args = {"-v", "k"},
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\R\\PDOXUSRS.NET", "K:\\C\\PDOXUSRS.NET"},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            const std::string root =
                std::filesystem::canonical(std::getenv("ROOT")).string();
            std::ifstream pids(root + "/holders.pids");
            std::string renamed;
            std::string copied;
            pids >> renamed >> copied;
            ASSERT_FALSE(copied.empty());
            const std::string shell =
                std::filesystem::canonical("/bin/sh").string();
            EXPECT_EQ(lines, Report()
                                 .Searching('K')
                                 .DriveIs('K', root + "/drive_k")
                                 .Attempting(3)
                                 .Summary(1, 3)
                                 .Deleted("K:\\T\\PARADOX.NET")
                                 .Failed("K:\\C\\PDOXUSRS.NET")
                                 .Reason("in use by PID " + copied +
                                         " (smbd, not Samba's but " + root +
                                         "/drive_k/BIN/smbd, user nobody)")
                                 .Failed("K:\\R\\PDOXUSRS.NET")
                                 .Reason("in use by PID " + renamed +
                                         " (smbd, not Samba's but " + shell +
                                         ", user nobody)")
                                 .Lines());
          },
      .attacker_script = R"sh(cp /bin/sleep "$ROOT/drive_k/BIN/smbd"
)sh",
      .sessions_script =
          Apart("$AS_ATTACKER " +
                InShell(R"sh(exec 3<"$1"; printf smbd > /proc/self/comm
while :; do sleep 1 3<&-; done)sh",
                        R"sh("$ROOT/drive_k/R/PDOXUSRS.NET")sh")) +
          Apart(
              R"sh($AS_ATTACKER "$ROOT/drive_k/BIN/smbd" 60 3<"$ROOT/drive_k/C/PDOXUSRS.NET")sh") +
          R"sh(for pid in $(cat "$ROOT/holders.pids"); do
  until [ "$(cat /proc/$pid/comm 2>/dev/null)" = smbd ] &&
    ls -l /proc/$pid/fd 2>/dev/null | grep -q PDOXUSRS; do sleep 0.01; done
done
)sh",
  };
}

// A Samba server started as administrators of several servers start one,
// with a settings file of its own (`smbd -s FILE`) and its databases
// beside it, nowhere near /etc/samba; user daemon's smbclient, logged in as
// daemon, holds a lock file open through it. The reason names the share's
// user and the client's address, which only smbstatus given the same
// settings file can tell.
Scenario SambaServerWithItsOwnSettings() {
  return {
      .name = "verbose: a Samba server with a settings file of its own",
      .drives = {'K'},
      .tree = {OrdinaryLockFile(), File("K:\\DB\\PARADOX.NET", "held")},
      .args = {"-v", "k"},
      .gone = {"K:\\T\\PARADOX.NET"},
      .kept = {"K:\\DB\\PARADOX.NET"},
      .check_lines =
          [](const std::vector<std::string>& lines) {
            const std::string root =
                std::filesystem::canonical(std::getenv("ROOT")).string();
            std::ifstream pid_file(root + "/samba/holder.pid");
            std::string holder;
            pid_file >> holder;
            ASSERT_FALSE(holder.empty());
            EXPECT_EQ(lines, Report()
                                 .Searching('K')
                                 .DriveIs('K', root + "/drive_k")
                                 .Attempting(2)
                                 .Summary(1, 2)
                                 .Deleted("K:\\T\\PARADOX.NET")
                                 .Failed("K:\\DB\\PARADOX.NET")
                                 .Reason("in use by PID " + holder +
                                         " (smbd, user daemon, from 127.0.0.1)")
                                 .Lines());
          },
      .sessions_script = R"sh(s="$ROOT/samba"
for d in lock state cache pid private ncalrpc log; do
  mkdir -p "$s/$d" || exit 1
done
# The share's user reaches the drive, and may write the file it holds.
chmod 755 "$ROOT" "$ROOT/drive_k" && chmod 777 "$ROOT/drive_k/DB" &&
  chmod 666 "$ROOT/drive_k/DB/PARADOX.NET" || exit 1
# A port on 127.0.0.1 that nothing uses (from the kernel's tables).
used=$(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6)
port=$((30000 + $$ % 20000))
while printf '%s\n' "$used" | grep -qix "$(printf %04X $port)"; do
  port=$((port + 1))
done
cat > "$s/smb.conf" <<EOF
[global]
server role = standalone server
interfaces = 127.0.0.1
bind interfaces only = yes
smb ports = $port
disable netbios = yes
lock directory = $s/lock
state directory = $s/state
cache directory = $s/cache
pid directory = $s/pid
private dir = $s/private
ncalrpc dir = $s/ncalrpc
log file = $s/log/log.%m
passdb backend = tdbsam:$s/private/passdb.tdb
usershare max shares = 0
load printers = no
printcap name = /dev/null
disable spoolss = yes
[k]
path = $ROOT/drive_k
read only = no
EOF
printf 'secret\nsecret\n' |
  smbpasswd -c "$s/smb.conf" -s -a daemon >"$s/log/smbpasswd" 2>&1 || exit 1
smbd --foreground --no-process-group -s "$s/smb.conf" \
  </dev/null >"$s/log/smbd" 2>&1 &
echo $! >> "$ROOT/holders.pids"
# The client logs in once the server listens; it opens the file and keeps
# it open while its commands last.
mkfifo "$s/commands" || exit 1
n=0
until awk 'NR > 1 { split($2, a, ":"); if ($4 == "0A") print a[2] }' \
    /proc/net/tcp | grep -qix "$(printf %04X $port)"; do
  n=$((n + 1)); [ $n -lt 3000 ] || exit 1; sleep 0.01
done
setpriv --reuid=daemon --regid=daemon --clear-groups \
  smbclient //127.0.0.1/k -p $port -U daemon%secret \
  <"$s/commands" >"$s/log/smbclient" 2>&1 &
echo $! >> "$ROOT/holders.pids"
{ echo 'open DB\PARADOX.NET'; exec sleep 120; } >"$s/commands" &
echo $! >> "$ROOT/holders.pids"
n=0
until smbstatus -s "$s/smb.conf" -L 2>/dev/null | grep -q PARADOX.NET; do
  n=$((n + 1)); [ $n -lt 3000 ] || exit 1; sleep 0.01
done
smbstatus -s "$s/smb.conf" -L | awk '/PARADOX.NET/ { print $1 }' >"$s/holder.pid"
)sh",
  };
}

}  // namespace

std::vector<Scenario> UnseenScenarios() {
  std::vector<Scenario> all = StackedMountsInADrive();
  Append(all, DryRunsThatLeaveNoTrace());
  all.push_back(ProcessesThatCallThemselvesSmbd());
  all.push_back(SambaServerWithItsOwnSettings());
  for (Scenario& scenario : all) scenario.linux_only = true;
  return all;
}

}  // namespace kelvane::testing
