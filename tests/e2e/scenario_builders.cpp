/*
 * Builds the values that end-to-end scenarios are put together from: drive tree entries, the
 * console lines a run is expected to print, and text for shell scripts. Report's methods append to
 * one list of lines and return the same object, so a chain of calls must follow the order of the
 * output, and Lines() closes it. Two flags carried from call to call decide where blank separator
 * lines go. The script helpers only return strings, which nest: OnceSorted text can go into
 * InShell, and that into Apart.
 */
#include "tests/e2e/scenario_builders.h"

#include <utility>

namespace kelvane::testing {
namespace {

// A blank where the program puts the sign of a negative count.
std::string CountText(std::size_t count) {
  std::string text = " ";
  text += std::to_string(count);
  return text;
}

}  // namespace

// Fields not named in these initializers take their defaults, so each maker sets only what marks
// its kind of entry.
TreeEntry File(std::string path, std::string bytes) {
  return {.path = std::move(path), .bytes = std::move(bytes)};
}

TreeEntry ReadOnly(std::string path, std::string bytes) {
  return {
      .path = std::move(path), .bytes = std::move(bytes), .read_only = true};
}

TreeEntry Directory(std::string path) {
  return {.path = std::move(path), .directory = true};
}

TreeEntry Link(std::string path, std::string target) {
  return {.path = std::move(path), .link_to = std::move(target)};
}

TreeEntry HardLink(std::string path, std::string existing) {
  return {.path = std::move(path), .hard_link_to = std::move(existing)};
}

TreeEntry Fifo(std::string path) {
  return {.path = std::move(path), .fifo = true};
}

Report::Report() : lines_{""} {}

// The first line after a run of drive failures gets one blank line before it. FailureReading
// pushes directly instead of calling this, so failures for K and L stay together, and
// Searching('M') then adds the blank and its own line.
void Report::Add(std::string line) {
  if (in_failures_) lines_.emplace_back();
  in_failures_ = false;
  lines_.push_back(std::move(line));
}

Report& Report::FailureReading(char drive) {
  lines_.push_back(std::string(" Failure reading drive: ") + drive);
  in_failures_ = true;
  return *this;
}

// Adds its own closing blank and sets no flag, so Lines() appends nothing more: the output is a
// blank, the message and a blank.
Report& Report::CannotMakeNew(const std::string& list_file) {
  Add(" Cannot make a new " + list_file +
      " in the current directory: nothing deleted");
  Add("");
  return *this;
}

Report& Report::CannotAppendLog(const std::string& path,
                                const std::string& why) {
  Add(" Cannot append to the log " + path + " (" + why + "): nothing deleted");
  Add("");
  return *this;
}

Report& Report::Searching(char drive) {
  Add(std::string(" Searching for lock files on drive ") + drive + "..");
  return *this;
}

Report& Report::Shown(std::string line) {
  Add(std::move(line));
  return *this;
}

Report& Report::Incomplete(char drive) {
  Add(std::string(" Search of drive ") + drive +
      " incomplete: lock files may remain");
  return *this;
}

Report& Report::NetworkDirectoryRefused() {
  Add(" The command interpreter cannot search from a network (UNC) "
      "directory: run Kelvane from a directory on a drive letter");
  return *this;
}

Report& Report::NothingFound() {
  Add("");
  Add(NothingFoundLine());
  return *this;
}

Report& Report::NothingListed() {
  Add("");
  Add(" No Lock files listed: the search was incomplete");
  return *this;
}

Report& Report::DirLocks(std::size_t count) {
  Add("");
  Add(CountText(count) +
      " DirLock(s) detected..Kelvane will skip these files..");
  return *this;
}

Report& Report::Attempting(std::size_t count) {
  Add("");
  // CountText brings its own blank, so a count of 4 has two blanks before the digit.
  Add(" Attempting to delete " + CountText(count) +
      " Lock files...please wait ");
  return *this;
}

// Summary(1, 2) gives " 1 of  2 lock files deleted" between two blank lines. The flag makes
// Lines() put the closing blank after whatever file lines follow.
Report& Report::Summary(std::size_t deleted, std::size_t found) {
  Add("");
  Add(CountText(deleted) + " of " + CountText(found) + " lock files deleted");
  Add("");
  in_report_ = true;
  return *this;
}

Report& Report::Checking(std::size_t count) {
  Add("");
  Add(" Checking " + CountText(count) + " Lock files...please wait ");
  return *this;
}

Report& Report::WouldSummary(std::size_t deleted, std::size_t found) {
  Add("");
  Add(CountText(deleted) + " of " + CountText(found) +
      " lock files would be deleted");
  Add("");
  in_report_ = true;
  return *this;
}

Report& Report::WouldDelete(const std::string& path) {
  Add("     Would delete " + path);
  return *this;
}

Report& Report::WouldNotDelete(const std::string& path) {
  Add(" Would not delete " + path);
  return *this;
}

Report& Report::DriveIs(char drive, const std::string& directory) {
  Add(std::string(" Drive ") + drive + " is " + directory);
  return *this;
}

Report& Report::Reason(const std::string& reason) {
  // The 18 blanks equal the length of the text before the path in the deleted, failed, ignored and
  // dry-run lines, so the reason starts in the path's column. Change those texts and this number
  // together.
  Add(std::string(18, ' ') + reason);
  return *this;
}

Report& Report::Deleted(const std::string& path) {
  Add(DeletedLine(path));
  return *this;
}

Report& Report::Deleted(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) Deleted(path);
  return *this;
}

Report& Report::Failed(const std::string& path) {
  Add(FailedLine(path));
  return *this;
}

Report& Report::Ignored(const std::string& path) {
  Add(IgnoredLine(path));
  return *this;
}

Report& Report::Ignored(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) Ignored(path);
  return *this;
}

std::vector<std::string> Report::Lines() const {
  // Works on a copy, so the closing blank never enters the report itself and the call can be
  // repeated. One blank is added even if both flags are set.
  std::vector<std::string> lines = lines_;
  if (in_failures_ || in_report_) lines.emplace_back();
  return lines;
}

std::string DeletedLine(const std::string& path) {
  return "     Deleted file " + path;
}

std::string FailedLine(const std::string& path) {
  return " Failed to delete " + path;
}

std::string IgnoredLine(const std::string& path) {
  return " Ignored DIRLOCK  " + path;
}

std::string WineNoteLine() {
  return "kelvane: under Wine, kelvane.exe sees only Windows programs' use of "
         "a file: a lock file that a Linux process or a Samba client has open "
         "or locked is not seen, and may be deleted; on Linux, run the Linux "
         "build of kelvane instead";
}

std::string NothingFoundLine() { return " No Lock files found!!"; }

// Paths must be given in the order the program prints them, since they are copied into the lines
// as they stand.
std::vector<std::string> DeletedAll(char drive,
                                    const std::vector<std::string>& paths) {
  return Report()
      .Searching(drive)
      .Attempting(paths.size())
      .Summary(paths.size(), paths.size())
      .Deleted(paths)
      .Lines();
}

std::vector<std::string> FailedSearchOf(char drive) {
  return Report().Searching(drive).Incomplete(drive).NothingListed().Lines();
}

TreeEntry OrdinaryLockFile() { return File("K:\\T\\PARADOX.NET", "stale"); }

// Repeats the path in OrdinaryLockFile; the two must change together.
std::vector<std::string> OrdinaryReport() {
  return DeletedAll('K', {"K:\\T\\PARADOX.NET"});
}

std::string AfterSearch(const std::string& pattern,
                        const std::string& commands) {
  // The interpreter's exit status is saved before the commands run, so their own failures don't
  // alter what the run sees. The pattern goes in unquoted, which keeps its wildcards active.
  return R"sh("$KELVANE_CMD" "$@"; status=$?
case "$2" in )sh" +
         pattern + ")\n" + commands + R"sh(;;
esac
exit $status
)sh";
}

void Append(std::vector<Scenario>& to, std::vector<Scenario> more) {
  for (Scenario& scenario : more) to.push_back(std::move(scenario));
}

// Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'. Empty text still yields a word, ''.
std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += R"('\'')";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string InShell(const std::string& script, const std::string& args) {
  // The "sh" after the script fills $0, so that args start at $1. The script is quoted and reaches
  // the inner shell unexpanded, while args are expanded by the outer shell.
  return "sh -c " + ShellWord(script) + (args.empty() ? "" : " sh " + args);
}

// The redirections and the & bind only to the end of a list such as "a; b", so command should be a
// single one; InShell makes one of a longer script.
std::string Apart(const std::string& command) {
  return command + R"sh( </dev/null >/dev/null 2>&1 &
echo $! >> "$ROOT/holders.pids"
)sh";
}

std::string OnceSorted(const std::string& commands) {
  // Polls without sleeping, to act as soon as the file appears. The loop has no time limit of its
  // own.
  return R"sh(until [ -e "$ROOT/work/____lock.lst" ]; do :; done; )sh" +
         commands;
}

std::string HoldScript() {
  // Opens $2 as $1 says, notes its own process id in $3 and waits.
  const std::string holder = R"sh(
    case "$1" in
      read) exec 3<"$2";;
      write) exec 3>>"$2";;
      flock) exec 3<"$2"; flock -s 3;;
    esac
    echo $$ >> "$3"; exec sleep 60)sh";
  // The holder notes its id only after opening or locking the file, so a line in holders.pids
  // means the file is held. exec keeps that id and descriptor 3 for the sleep. held compares the
  // line count for equality, so ids that Apart or winhold write to the same file count too.
  return "hold() {\n  setsid " +
         InShell(holder, R"sh("$1" "$2" "$ROOT/holders.pids")sh") +
         R"sh( </dev/null >/dev/null 2>&1 &
}
held() {
  while [ "$(cat "$ROOT/holders.pids" 2>/dev/null | wc -l)" != "$1" ]; do sleep 0.01; done
}
)sh";
}

std::string WinHoldScript() {
  // Here the id is noted as soon as wine is started, which says nothing about the file yet; a
  // script has to wait with ready for the file the session makes.
  return R"sh(winhold() {
  setsid wine "$KELVANE_HOLDER" "$@" </dev/null >/dev/null 2>&1 &
  echo $! >> "$ROOT/holders.pids"
}
ready() {
  while [ ! -e "$ROOT/$1" ]; do sleep 0.02; done
}
)sh";
}

}  // namespace kelvane::testing
