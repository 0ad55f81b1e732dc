#include "removal/remove_lock_files.h"

#include "console/console.h"
#include "platform/drive_files.h"

namespace kelvane {

void RemoveLockFiles(RunState& run) {
  if (!run.dir_locks.empty()) {
    PrintLine("");
    PrintLine(FormatCount(static_cast<Count>(run.dir_locks.size())) +
              " DirLock(s) detected..Kelvane will skip these files..");
    WaitTicks(30);
  }
  if (!run.deletions.empty()) {
    PrintLine("");
    PrintLine(" Attempting to delete " +
              FormatCount(static_cast<Count>(run.deletions.size())) +
              " Lock files...please wait ");
  }
  RemoveFile(kFoundList);
  RemoveFile(kDeletionListFile);
  // Failures show only in the check that follows.
  for (const std::string& path : run.deletions) RemoveFile(path);
  // Whatever is still there was not deleted, whatever its size or
  // attributes.
  run.not_deleted.clear();
  for (const std::string& path : run.deletions) {
    if (PathExists(path)) run.not_deleted.push_back(path);
  }
}

}  // namespace kelvane
