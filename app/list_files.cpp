#include "app/list_files.h"

namespace kelvane {

void DiscardListFiles(RunState& run) {
  const bool found_made = run.found_list_file.host != DriveFile::kNotOpen;
  const bool deletion_made = run.deletion_list_file.host != DriveFile::kNotOpen;
  CloseFile(run.found_list_file);
  CloseFile(run.deletion_list_file);
  // Only a name this run made is removed: a stale file that could not be
  // replaced stays for its owner.
  if (found_made) RemoveFile(kFoundListFile);
  if (deletion_made) RemoveFile(kDeletionListFile);
}

}  // namespace kelvane
