#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The whole program as a user meets it: drive trees, a command tail, the
// console lines it must print and the files it must delete or keep. The
// same table runs against every build; nothing in it depends on the host.
namespace kelvane::testing {

// Paths are DOS text ("K:\DIR\NAME") or, starting with '/', host paths
// below the test's own directory with '/' between names, for names DOS text
// cannot hold and for files outside every drive ("/outside/victim.db",
// "/work/____temp.lst"; drive K is "/drive_k").
struct TreeEntry {
  std::string path{};
  std::string bytes{};  // the file's content
  bool read_only = false;
  bool directory = false;
  std::string link_to{};       // a symbolic link to this path instead of a file
  std::string hard_link_to{};  // a second name of this existing file
  bool fifo = false;           // a named pipe instead of a file
};

// A mount that the run alone sees (Scenario::run_mounts).
struct RunMount {
  std::string path{};  // a drive directory, DOS text
  // "bindfs": a FUSE mount of the directory onto itself, below which the
  // opens of everyone else are; "strictatime": a bind mount of it on
  // which every read sets an access time.
  std::string how{};
};

// Every field has a default, so that a scenario names only those it needs.
struct Scenario {
  std::string name{};
  std::vector<char> drives{};  // letters mapped to empty directories first
  std::vector<TreeEntry> tree{};
  std::string tail{};
  // The arguments, each one its own, in place of the tail: options and
  // drive letters as a user types them.
  std::vector<std::string> args{};
  std::vector<std::string> lines{};  // the console output, line for line
  int status = 0;                    // the exit status
  // Standard error, line for line, where it is checked; not looked at when
  // unset.
  std::optional<std::vector<std::string>> error_lines{};
  std::vector<std::string> gone{};  // paths that must not exist afterwards
  std::vector<std::string> kept{};  // paths that must exist, bytes unchanged
  // Nothing on any drive may be made, changed or removed: every entry's
  // kind, permissions, size, bytes and modification time are the same
  // after the run.
  bool drives_unchanged = false;
  bool linux_only = false;  // the outcome belongs to the Linux interpreter
  bool wine_only = false;   // the outcome belongs to Windows and its cmd.exe
  // The console output under Wine where Windows rightly says otherwise
  // (cmd.exe follows directory links that the Linux interpreter never
  // enters); empty when it is lines everywhere.
  std::vector<std::string> wine_lines{};
  // Under Wine, the program is started by the Windows helper
  // (tests/win32/holder.cpp) in its "run" mode with these options, to give
  // it an environment that Wine would not pass on (COMSPEC comes from
  // Wine's registry whatever the Linux environment says).
  std::vector<std::string> wine_run{};
  // Why the report's lines of one kind may come in another order under
  // Wine, whose interpreter lists directories in the order the host file
  // system gives; empty when the order must match exactly everywhere.
  std::string wine_order_free{};
  // A shell script to stand as COMSPEC. It sees ROOT (the test's directory)
  // and KELVANE_CMD (the program's own interpreter) in its environment.
  std::string comspec_script{};
  // Puts the current directory on a file system this small, in KiB, in a
  // mount namespace of the run's own (under Wine, with a wineserver of its
  // own: sessions started before the run end with the server before it).
  unsigned work_fs_kib = 0;
  // Mounts made for the run alone, in a mount namespace of its own (Linux
  // only): the sessions and the checks see the directories underneath.
  std::vector<RunMount> run_mounts{};
  // Every entry on the drives has the access time after the run that it
  // had before it.
  bool access_times_unchanged = false;
  // Runs the program with at most this many descriptors open (its soft and
  // hard limit, as "ulimit -n" sets them); 0 leaves the limit alone.
  // Linux only.
  unsigned descriptor_limit = 0;
  // Judges the console lines instead of comparing them with lines.
  std::function<void(const std::vector<std::string>&)> check_lines{};
  // Judges the lines of standard error, beside error_lines.
  std::function<void(const std::vector<std::string>&)> check_errors{};
  // A shell script run as an unprivileged user once the tree is laid, with
  // the drives and the current directory open to everyone; it may leave
  // processes behind that write their process ids to "$ROOT/holders.pids",
  // to be ended after the run. Scripts that act during the run (COMSPEC)
  // find the same user's command prefix in AS_ATTACKER.
  std::string attacker_script{};
  // Runs the program as an unprivileged user (uid 65534) instead of root,
  // with the drives and the current directory open to everyone; the
  // sessions script may then take some of it away again. Linux only.
  bool as_ordinary_user = false;
  // Names in the current directory that others may leave there during the
  // run, beside what was there before it.
  std::vector<std::string> left_by_others{};
  // A shell script run as root once the tree is laid, for the sessions of
  // users who work with the drives; it may leave processes behind the same
  // way. Under Wine it finds the Windows helper's Linux path in
  // KELVANE_HOLDER, to start Windows sessions with "wine".
  std::string sessions_script{};
  // Stops reading the program's output after its first line, as
  // "kelvane k | head -1" does.
  bool close_output_early = false;
  // Runs the program on a pseudo-terminal instead of a pipe.
  bool on_terminal = false;
  // Puts its standard error on a pseudo-terminal of its own instead of a
  // file; error_lines and check_errors see what the terminal was sent.
  bool errors_on_terminal = false;
  // A shell script run as root in a mount namespace of the run's own, in
  // the program's place: it may mount small file systems there, and runs
  // the program itself, as "$@", once or more (an earlier night's run
  // first). What it prints and its exit status are judged as the run's, so
  // it passes on those of the run to judge. Linux only.
  std::string namespace_script{};
};

// The lines with each run of report lines of one kind ("Deleted file",
// "Failed to delete", "Ignored DIRLOCK") sorted.
std::vector<std::string> SortReportRuns(std::vector<std::string> lines);

std::vector<Scenario> AllScenarios();

}  // namespace kelvane::testing
