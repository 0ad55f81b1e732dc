#include "removal/run_report.h"

#include <string>
#include <unordered_set>

#include "console/console.h"

namespace kelvane {

void PrintRunReport(const RunState& run) {
  // Lines that found no room in ____lock.lst were never deleted: they count
  // among the files to delete and among those still there.
  const auto unlisted = static_cast<Count>(run.not_attempted.size());
  const auto attempted = static_cast<Count>(run.deletions.size()) + unlisted;
  const auto failed = static_cast<Count>(run.not_deleted.size()) + unlisted;
  const auto ignored = static_cast<Count>(run.dir_locks.size());
  ResetColours();
  PrintLine("");
  // Every found file is either to be deleted or left alone, so the second
  // count is the number of files found.
  PrintLine(FormatCount(attempted - failed) + " of " +
            FormatCount(ignored + attempted) + " lock files deleted");
  PrintLine("");
  const std::unordered_set<std::string> still_there(run.not_deleted.begin(),
                                                    run.not_deleted.end());
  for (const std::string& path : run.deletions) {
    if (still_there.count(path) == 0) PrintLine("     Deleted file " + path);
  }
  for (const PathList* list : {&run.not_deleted, &run.not_attempted}) {
    for (const std::string& path : *list)
      PrintLine(" Failed to delete " + path);
  }
  for (const std::string& path : run.dir_locks) {
    PrintLine(" Ignored DIRLOCK  " + path);
  }
  PrintLine("");
}

}  // namespace kelvane
