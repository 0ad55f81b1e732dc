#include "app/run_sequence.h"

#include "state/run_state.h"
#include "drives/select_drives.h"
#include "classify/deletion_list.h"
#include "console/console.h"
#include "platform/dos_names.h"
#include "removal/remove_lock_files.h"
#include "removal/run_report.h"
#include "search/search_lock_files.h"

namespace kelvane {
namespace {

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
  if (SelectDrives(run) == StageEnd::kEndRun) return kExitStatus;
  if (SearchLockFiles(run) == StageEnd::kEndRun) return kExitStatus;
  if (BuildDeletionList(run) == StageEnd::kEndRun) return kExitStatus;
  RemoveLockFiles(run);
  PrintRunReport(run);
  return kExitStatus;
}

}  // namespace kelvane
