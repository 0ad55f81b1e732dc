#include "state/list_files.h"

namespace kelvane {

namespace {

// A list file this run made goes. Where another file took its name (the
// interpreter's, made anew because the list was removed by name, or anyone
// else's), that goes too: no list is left behind in its place. A stale file
// that could not be replaced at the start stays.
void DiscardListFile(std::string_view name, DriveFile& file) {
  if (!file.host) return;
  if (!RemoveMadeFile(name, file)) RemoveFile(name);
}

}  // namespace

void DiscardListFiles(RunState& run) {
  DiscardListFile(kFoundListFile, run.found_list_file);
  DiscardListFile(kDeletionListFile, run.deletion_list_file);
  DiscardSearchListFiles(run);
}

void DiscardSearchListFiles(RunState& run) {
  for (std::size_t i = 0;
       i < run.search_list_files.size() && i < kSearchListFiles.size(); ++i) {
    DiscardListFile(kSearchListFiles[i], run.search_list_files[i]);
  }
  run.search_list_files.clear();
}

}  // namespace kelvane
