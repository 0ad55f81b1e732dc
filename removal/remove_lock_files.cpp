#include "removal/remove_lock_files.h"

#include "app/list_files.h"
#include "classify/dir_lock.h"
#include "console/console.h"
#include "platform/ascii_case.h"
#include "platform/drive_files.h"

namespace kelvane {
namespace {

// The pause that lets the user read the directory-lock count.
constexpr int kDirLockPauseTicks = 30;

// Deletes one file of the deletion list. Its directory is judged again as
// it is now, through the descriptor the removal uses: one renamed into this
// place since the classification, or a case twin gone since, may hold a
// directory lock, and then its PDOXUSRS.LCK and PARADOX.LCK stay.
RemoveOutcome RemoveListedFile(const std::string& path) {
  DriveDirectory dir;
  if (!OpenHoldingDirectory(path, dir)) return RemoveOutcome::kKept;
  const bool spared = (EqualsIgnoringCase(dir.name, kUsersLockName) ||
                       EqualsIgnoringCase(dir.name, kParadoxLockName)) &&
                      HoldsDirLock(dir);
  const RemoveOutcome outcome =
      spared ? RemoveOutcome::kKept : RemoveLockFileIn(dir);
  CloseDirectory(dir);
  return outcome;
}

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
    if (RemoveListedFile(path) == RemoveOutcome::kKept) {
      run.not_deleted.push_back(path);
    }
  }
}

}  // namespace kelvane
