#include "removal/remove_lock_files.h"

#include "app/list_files.h"
#include "console/console.h"
#include "platform/drive_files.h"

namespace kelvane {
namespace {

// The pause that lets the user read the directory-lock count.
constexpr int kDirLockPauseTicks = 30;

}  // namespace

void RemoveLockFiles(RunState& run) {
  if (!run.dir_locks.empty()) {
    PrintLine("");
    PrintLine(FormatCount(static_cast<Count>(run.dir_locks.size())) +
              " DirLock(s) detected..Kelvane will skip these files..");
    WaitTicks(kDirLockPauseTicks);
  }
  if (!run.deletions.empty()) {
    PrintLine("");
    PrintLine(" Attempting to delete " +
              FormatCount(static_cast<Count>(run.deletions.size())) +
              " Lock files...please wait ");
  }
  DiscardListFiles(run);
  // Each file is checked as it is removed, through the same entry: "gone"
  // means this run removed it or it was not in its directory any more.
  // Failures show only in the report.
  run.not_deleted.clear();
  for (const std::string& path : run.deletions) {
    if (RemoveLockFile(path) == RemoveOutcome::kKept) {
      run.not_deleted.push_back(path);
    }
  }
}

}  // namespace kelvane
