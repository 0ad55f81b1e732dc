#include "removal/remove_lock_files.h"

#include <cstdint>
#include <map>
#include <utility>

#include "state/list_files.h"
#include "classify/dir_lock.h"
#include "console/console.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"

namespace kelvane {
namespace {

// The pause that lets the user read the directory-lock count.
constexpr int kDirLockPauseTicks = 30;

// Whether each directory met so far holds a directory lock, by identity:
// a directory is looked through once however many of its files go.
using DirLockMemo = std::map<std::pair<std::uint64_t, std::uint64_t>, bool>;

bool HoldsDirLockNow(const DriveDirectory& dir, DirLockMemo& memo) {
  if (dir.device == 0 && dir.file == 0) return HoldsDirLock(dir);
  const auto key = std::make_pair(dir.device, dir.file);
  const auto known = memo.find(key);
  if (known != memo.end()) return known->second;
  return memo[key] = HoldsDirLock(dir);
}

// Deletes one file of the deletion list. Its directory is judged again as
// it is now, through the descriptor the removal uses: one renamed into this
// place since the classification, or a case twin gone since, may hold a
// directory lock, and then its PDOXUSRS.LCK and PARADOX.LCK stay. A
// PDOXUSRS.LCK is judged by the very file the removal would take.
RemoveOutcome RemoveListedFile(const std::string& path, DirLockMemo& memo) {
  DriveDirectory dir;
  if (!OpenHoldingDirectory(path, dir)) return RemoveOutcome::kKept;
  bool spared = false;
  if (EqualsIgnoringCase(dir.name, kUsersLockName)) {
    DriveFile file;
    switch (OpenFileIn(dir, dir.name, file)) {
      case OpenResult::kOpened:
        spared = IsDirLockFile(file);
        break;
      case OpenResult::kAbsent:
        break;  // nothing of that name to take
      case OpenResult::kFailed:
        spared = true;  // as the classification: unopenable is a lock
        break;
    }
  } else if (EqualsIgnoringCase(dir.name, kParadoxLockName)) {
    spared = HoldsDirLockNow(dir, memo);
  }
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
  DirLockMemo memo;
  for (const std::string& path : run.deletions) {
    if (RemoveListedFile(path, memo) == RemoveOutcome::kKept) {
      run.not_deleted.push_back(path);
    }
  }
}

}  // namespace kelvane
