#include "app/run_sequence.h"

#include "classify/deletion_list.h"
#include "console/console.h"
#include "drives/select_drives.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/host_start.h"
#include "removal/remove_lock_files.h"
#include "removal/run_report.h"
#include "search/search_lock_files.h"
#include "state/list_files.h"
#include "state/run_state.h"

namespace kelvane {
namespace {

// The stages in their order, up to the one that ends the run. Asked to
// stop, the run ends after the stage under way: each stage stops at its own
// safe points, where no file has a name that was not there before.
void RunStages(RunState& run) {
  if (SelectDrives(run) == StageEnd::kEndRun || StopRequested()) return;
  if (SearchLockFiles(run) == StageEnd::kEndRun || StopRequested()) return;
  if (BuildDeletionList(run) == StageEnd::kEndRun || StopRequested()) return;
  RemoveLockFiles(run);
  if (StopRequested()) return;
  PrintRunReport(run);
}

void PrintUsage() {
  TwoToneBeep();
  PrintLine(" Kelvane.exe - by Yarbeth");
  PrintLine(" Must specify drive letter(s): KELVANE [drive letter(s)]");
  PrintLine("");
}

}  // namespace

std::string PrepareTail(std::string_view raw) {
  const std::size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  raw.remove_prefix(first);
  raw = raw.substr(0, raw.find('\r'));
  return UpperAscii(raw);
}

int RunSequence(std::string_view raw_tail) {
  constexpr int kExitStatus = 0;
  ClearScreen();
  RunState run;
  run.tail = PrepareTail(raw_tail);
  if (run.tail.empty()) {
    PrintUsage();
    return kExitStatus;
  }
  RunStages(run);
  DiscardListFiles(run);
  ReleaseDrives();
  return StopRequested() ? StopStatus() : kExitStatus;
}

}  // namespace kelvane
