/*
 * Runs a whole removal for one path: a directory or entry that cannot be opened leaves the default
 * Removal, a missing entry gives kAbsent.
 */
#include "tests/remove_by_path.h"

namespace kelvane {

Removal RemoveLockFileFully(std::string_view path, RemoveMode mode) {
  Removal removal;
  DriveDirectory dir;
  if (!OpenParentDirectory(path, dir)) return removal;
  DriveFile file;
  // The entry is the part after the last backslash: A.LCK for C:\S\A.LCK.
  switch (OpenLockFile(dir, path.substr(path.rfind('\\') + 1), file)) {
    case OpenResult::kOpened:
      removal = RemoveLockFile(dir, file, mode);
      break;
    case OpenResult::kAbsent:
      removal.outcome = RemoveOutcome::kAbsent;
      break;
    case OpenResult::kFailed:
      break;
  }
  CloseDirectory(dir);
  EndRemovals();
  return removal;
}

RemoveOutcome RemoveLockFile(std::string_view path) {
  return RemoveLockFileFully(path).outcome;
}

}  // namespace kelvane
