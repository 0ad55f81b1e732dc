#include "removal/run_report.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/host_names.h"
#include "removal/run_log.h"
#include "search/found_line.h"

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

// The removal behind each entry of the not-deleted list, in its order: the
// kept ones among the deletions. Empty when the lists do not tell.
std::vector<const Removal*> KeptRemovals(const RunState& run) {
  std::vector<const Removal*> kept;
  if (run.removals.size() != run.deletions.size()) return kept;
  for (const Removal& removal : run.removals) {
    if (removal.outcome == RemoveOutcome::kKept) kept.push_back(&removal);
  }
  if (kept.size() != run.not_deleted.size()) kept.clear();
  return kept;
}

// A reason goes under its file's line, from the path's column on. Both
// need attention: they are printed even when quiet.
void PrintReason(const ReportWords& words, const std::string& reason) {
  if (!reason.empty()) {
    PrintAttention(std::string(std::strlen(words.failed), ' ') + reason);
  }
}

std::string Holder(const char* how, const Removal& removal,
                   std::string_view path) {
  if (removal.opener <= 0) return std::string(how) + " another program";
  std::string text =
      std::string(how) + " PID " + std::to_string(removal.opener);
  const std::string who = DescribeProcess(removal.opener, HostPathOf(path));
  if (!who.empty()) text += " (" + who + ")";
  return text;
}

std::string ErrorText(const char* what, int error) {
  return error == 0 ? std::string(what)
                    : std::string(what) + ": " + DescribeError(error);
}

// "30m": the guard as it would be given, in its largest whole unit.
std::string AgeOption(std::int64_t seconds) {
  constexpr std::array<std::pair<std::int64_t, char>, 3> kUnits = {
      {{24 * 60 * 60, 'd'}, {60 * 60, 'h'}, {60, 'm'}}};
  for (const auto& [size, unit] : kUnits) {
    if (seconds % size == 0) return std::to_string(seconds / size) + unit;
  }
  return std::to_string(seconds) + 's';
}

// "5 minutes": a span in its largest unit, rounded down.
std::string Span(std::int64_t seconds) {
  constexpr std::array<std::pair<std::int64_t, const char*>, 4> kUnits = {
      {{24 * 60 * 60, "day"},
       {60 * 60, "hour"},
       {60, "minute"},
       {1, "second"}}};
  for (const auto& [size, unit] : kUnits) {
    if (seconds >= size || size == 1) {
      const std::int64_t count = seconds / size;
      return std::to_string(count) + ' ' + unit + (count == 1 ? "" : "s");
    }
  }
  return {};
}

std::string TooNewText(const Removal& removal) {
  const std::string guard = "--min-age " + AgeOption(removal.min_age);
  if (removal.changed_at == 0) {
    return "when it last changed cannot be told; " + guard + " keeps it";
  }
  const std::string at = UtcTimestamp(std::chrono::system_clock::time_point(
      std::chrono::seconds(removal.changed_at)));
  if (removal.changed_ago < 0) {
    return "changed " + at + ", ahead of this machine's clock; " + guard +
           " keeps it";
  }
  return "changed " + Span(removal.changed_ago) + " ago (" + at + "), within " +
         guard;
}

// A lock file that went back under its name while another file had taken
// it: that file now has a second name beside it; or a lock file that could
// not go back at all, and is under another name. Their owners must be told
// whatever the options.
// Where a file is now, as its removal gives it: below its directory, or
// whole, from its drive letter on.
std::string WhereNow(const std::string& directory, const std::string& where) {
  return where.size() >= 2 && where[1] == ':' ? where : directory + where;
}

void PrintDisplacedNotes(const RunState& run) {
  if (run.removals.size() != run.deletions.size()) return;
  for (std::size_t i = 0; i < run.removals.size(); ++i) {
    const Removal& removal = run.removals[i];
    const std::string& path = run.deletions[i];
    const std::string directory = path.substr(0, path.rfind('\\') + 1);
    if (!removal.displaced.empty()) {
      PrintNote(path + " went back under its name; the file that took the " +
                "name meanwhile is now " +
                WhereNow(directory, removal.displaced));
    }
    if (!removal.stranded.empty()) {
      PrintNote(path + " could not go back under its name; it is now " +
                WhereNow(directory, removal.stranded));
    }
  }
}

}  // namespace

std::string KeptReasonText(const Removal& removal, std::string_view path) {
  std::string reason;
  switch (removal.reason) {
    case KeptReason::kNone:
      return {};
    case KeptReason::kInUse:
      reason = Holder("in use by", removal, path);
      break;
    case KeptReason::kLocked:
      reason = Holder("locked by", removal, path);
      break;
    case KeptReason::kReadOnly:
      reason = "read-only";
      break;
    case KeptReason::kNotAFile:
      reason = "not a normal file";
      break;
    case KeptReason::kOpenersUnknown:
      reason = "cannot tell who has it open";
      break;
    case KeptReason::kChanged:
      reason = "its directory changed during the run";
      break;
    case KeptReason::kUnreachable:
      // Only a directory that could not be held tells an error.
      reason = removal.error == 0
                   ? "it cannot be opened"
                   : ErrorText("directory cannot be read", removal.error);
      break;
    case KeptReason::kDirLock:
      reason = "its directory holds a directory lock now";
      break;
    case KeptReason::kNotListed:
      reason = "not written to the deletion list";
      break;
    case KeptReason::kFailed:
      reason = ErrorText("cannot be removed", removal.error);
      break;
    case KeptReason::kShort:
      reason = ErrorText("not judged, the system ran short", removal.error);
      break;
    case KeptReason::kTooNew:
      reason = TooNewText(removal);
      break;
  }
  if (!removal.displaced.empty()) {
    reason +=
        "; the file that took its name meanwhile is now " + removal.displaced;
  }
  if (!removal.stranded.empty()) {
    reason +=
        "; it could not go back under its name and is now " + removal.stranded;
  }
  return reason;
}

std::string NotAttemptedReasonText(const RunState& run, std::string_view path) {
  const FoundLine line{std::string(path), 0, {}};
  if (ClassifyFoundLine(line, run.accepted_drives) == FoundKind::kUnwritten) {
    return "the interpreter could not write its name";
  }
  return "not written to the deletion list (disk full?)";
}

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
  const std::vector<const Removal*> kept =
      run.options.verbose ? KeptRemovals(run) : std::vector<const Removal*>{};
  for (std::size_t i = 0; i < run.not_deleted.size(); ++i) {
    PrintAttention(words.failed + run.not_deleted[i]);
    if (i < kept.size()) {
      PrintReason(words, KeptReasonText(*kept[i], run.not_deleted[i]));
    }
  }
  for (const std::string& path : run.not_attempted) {
    PrintAttention(words.failed + path);
    if (run.options.verbose) {
      PrintReason(words, NotAttemptedReasonText(run, path));
    }
  }
  for (const std::string& path : run.dir_locks) {
    PrintLine(" Ignored DIRLOCK  " + path);
  }
  PrintLine("");
  PrintDisplacedNotes(run);
}

}  // namespace kelvane
