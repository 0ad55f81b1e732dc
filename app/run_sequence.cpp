#include "app/run_sequence.h"

#include <string>

#include "app/options.h"
#include "classify/deletion_list.h"
#include "console/console.h"
#include "drives/select_drives.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/host_start.h"
#include "platform/run_exclusion.h"
#include "removal/json_report.h"
#include "removal/remove_lock_files.h"
#include "removal/run_log.h"
#include "removal/run_report.h"
#include "search/search_lock_files.h"
#include "state/list_files.h"
#include "state/run_state.h"

namespace kelvane {
namespace {

// What runs that could not finish left aside goes back before the drives
// are searched, so that this run finds and judges it like any other file.
// A dry run changes nothing: it only says that there is some.
void RestoreAfterUnfinishedRuns(const RunState& run) {
  for (const std::string& line : RestoreUnfinishedRuns(run.options.dry_run)) {
    PrintNote(line);
  }
}

// What the run waits for, for the administrator who wonders why it does
// not go on.
std::string WaitingNote(const OtherRun& other) {
  std::string note = "waiting for another run of kelvane";
  if (other.process != 0) {
    note += " (process " + std::to_string(other.process) + ")";
  }
  return note + (other.drive == 0
                     ? std::string(" in the current directory")
                     : std::string(" on drive ") + other.drive + ":");
}

// Another run on the same drives, or in the same current directory, would
// take files aside and put them back under this run's checks, and share
// its list files: this run waits for it, and says so once. A run that
// cannot keep others away deletes nothing, as one that cannot make its
// list files.
StageEnd WaitForOtherRuns(RunState& run) {
  const std::string drives(run.accepted_drives.begin(),
                           run.accepted_drives.end());
  OtherRun other;
  std::string why;
  RunExclusion got = KeepOtherRunsAway(drives, false, other, why);
  if (got == RunExclusion::kBusy) {
    PrintNote(WaitingNote(other));
    got = KeepOtherRunsAway(drives, true, other, why);
  }
  if (got == RunExclusion::kHeld) return StageEnd::kGoOn;
  if (got == RunExclusion::kFailed) {
    run.ended_by_failure = true;
    PrintAttention(" Cannot keep other runs of kelvane away (" + why +
                   "): nothing deleted");
    PrintLine("");
  }
  return StageEnd::kEndRun;
}

// The stages in their order, up to the one that ends the run. Asked to
// stop, the run ends after the stage under way: each stage stops at its own
// safe points, where no file has a name that was not there before.
void RunStages(RunState& run) {
  if (OpenRunLog(run) == StageEnd::kEndRun) return;
  RestoreAfterUnfinishedRuns(run);
  if (SelectDrives(run) == StageEnd::kEndRun || StopRequested()) return;
  if (WaitForOtherRuns(run) == StageEnd::kEndRun || StopRequested()) return;
  if (SearchLockFiles(run) == StageEnd::kEndRun || StopRequested()) return;
  if (BuildDeletionList(run) == StageEnd::kEndRun || StopRequested()) return;
  RemoveLockFiles(run);
  if (StopRequested()) return;
  PrintRunReport(run);
}

constexpr std::string_view kUsage[] = {
    " Kelvane.exe - by Yarbeth",
    " Must specify drive letter(s): KELVANE [drive letter(s)]", ""};

// A run without drives does nothing, and says so even when quiet: cron
// would otherwise never tell that its line lacks them.
void PrintUsage() {
  TwoToneBeep();
  for (const std::string_view line : kUsage) PrintAttention(line);
}

// The usage and a line for each option, on standard output; nothing else.
void PrintHelp() {
  for (const std::string_view line : kUsage) PrintLine(line);
  for (const std::string& line : OptionHelpLines()) PrintLine(line);
}

// What was wrong, and where to read how it is used, on standard error: the
// usage would say "Must specify drive letter(s)" to a line that may well
// name them.
void PrintMisuse(const std::string& misuse) {
  PrintErrorLine(misuse);
  PrintErrorLine(" Try 'kelvane --help' for more information.");
}

// Quiet or not, and a document on standard output or not, for the length
// of one run.
class QuietForTheRun {
 public:
  explicit QuietForTheRun(bool quiet) { SetQuiet(quiet); }
  ~QuietForTheRun() {
    SetQuiet(false);
    SetDocumentOutput(false);
  }
  QuietForTheRun(const QuietForTheRun&) = delete;
  QuietForTheRun& operator=(const QuietForTheRun&) = delete;
};

// Status 2 tells a misused command line apart from every run.
constexpr int kMisuseStatus = 2;

}  // namespace

std::string PrepareTail(std::string_view raw) {
  const std::size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  raw.remove_prefix(first);
  raw = raw.substr(0, raw.find('\r'));
  return UpperAscii(raw);
}

int RunProgram(const std::vector<std::string>& arguments) {
  const CommandLine line = ParseCommandLine(arguments);
  switch (line.action) {
    case Action::kHelp:
      PrintHelp();
      return 0;
    case Action::kVersion:
      PrintLine(VersionLine());
      return 0;
    case Action::kMisuse:
      PrintMisuse(line.misuse);
      return kMisuseStatus;
    case Action::kRun:
      break;
  }
  return RunSequence(line.tail, line.options, line.given_options);
}

int RunSequence(std::string_view raw_tail, const Options& options,
                const std::vector<std::string>& given_options) {
  const QuietForTheRun quiet(options.quiet);
  ClearScreen();
  RunState run;
  run.options = options;
  run.given_options = given_options;
  run.tail = PrepareTail(raw_tail);
  if (run.tail.empty()) {
    PrintUsage();
    // Nothing was done: a script that asked for the status learns it.
    return options.status ? kMisuseStatus : 0;
  }
  // The usage is for a person; a run's report may be a document.
  SetDocumentOutput(run.options.json);
  RunStages(run);
  DiscardListFiles(run);
  // While the drives are held, for the host paths. A log that lacks some
  // of the run's outcomes is a failure of the run's, as a list file is;
  // it ends with the status that -s gives.
  if (!WriteRunLog(run, StopRequested() ? StopStatus() : ExitStatus(run))) {
    run.ended_by_failure = true;
  }
  if (run.options.json) PrintJsonReport(run, ExitStatus(run));
  EndRun();
  if (StopRequested()) return StopStatus();
  return run.options.status ? ExitStatus(run) : 0;
}

int ExitStatus(const RunState& run) {
  if (run.ended_by_failure || run.accepted_drives.empty() ||
      !run.failed_drives.empty() || !run.incomplete_drives.empty() ||
      RanShort(run)) {
    return 2;
  }
  if (!run.not_deleted.empty() || !run.not_attempted.empty()) return 1;
  return 0;
}

}  // namespace kelvane
