#include "removal/run_report.h"

#include <string>
#include <unordered_set>

#include "console/console.h"

namespace kelvane {

namespace {

// The words of a run's report, and of a dry run's, which tells what a run
// would do: its lines keep the run's shape and the path's column.
struct ReportWords {
  const char* deleted;
  const char* failed;
  const char* summary;
};

constexpr ReportWords kRunWords = {"     Deleted file ", " Failed to delete ",
                                   " lock files deleted"};
constexpr ReportWords kDryRunWords = {
    "     Would delete ", " Would not delete ", " lock files would be deleted"};

}  // namespace

void PrintRunReport(const RunState& run) {
  const ReportWords& words = run.options.dry_run ? kDryRunWords : kRunWords;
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
            FormatCount(ignored + attempted) + words.summary);
  PrintLine("");
  const std::unordered_set<std::string> still_there(run.not_deleted.begin(),
                                                    run.not_deleted.end());
  for (const std::string& path : run.deletions) {
    if (still_there.count(path) == 0) PrintLine(words.deleted + path);
  }
  for (const PathList* list : {&run.not_deleted, &run.not_attempted}) {
    for (const std::string& path : *list) PrintLine(words.failed + path);
  }
  for (const std::string& path : run.dir_locks) {
    PrintLine(" Ignored DIRLOCK  " + path);
  }
  PrintLine("");
}

}  // namespace kelvane
