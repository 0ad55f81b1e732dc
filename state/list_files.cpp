#include "state/list_files.h"

namespace kelvane {

void DiscardListFiles(RunState& run) {
  // Only the files this run made go: a stale file that could not be
  // replaced, or one that someone put under the name since, stays.
  RemoveMadeFile(kFoundListFile, run.found_list_file);
  RemoveMadeFile(kDeletionListFile, run.deletion_list_file);
}

}  // namespace kelvane
