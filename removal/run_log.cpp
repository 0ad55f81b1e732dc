#include "removal/run_log.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/host_names.h"
#include "platform/log_file.h"
#include "removal/run_report.h"

namespace kelvane {
namespace {

class LogWriter {
 public:
  explicit LogWriter(RunState& run)
      : run_(run), time_(UtcTimestamp(std::chrono::system_clock::now())) {}

  // A line of the time and the fields, each escaped: a name is another
  // user's choice, and a tab or a line break in it cannot make a column or
  // a line of its own.
  void Write(std::initializer_list<std::string_view> fields) {
    std::vector<std::string> escaped;
    for (const std::string_view field : fields) {
      escaped.push_back(EscapeForLog(field));
    }
    WriteEscaped(escaped);
  }

  // A line of the time and fields that are escaped already.
  void WriteEscaped(const std::vector<std::string>& fields) {
    ++run_.log_lines;
    // After a failed line the log stops: what it holds is the run's first
    // lines, in order, each whole.
    if (run_.log_lost > 0) {
      ++run_.log_lost;
      return;
    }
    std::string line = time_;
    for (const std::string& field : fields) line += '\t' + field;
    if (!AppendLogLine(*run_.log_file, line)) run_.log_lost = 1;
  }

  void WriteFile(std::string_view word, const std::string& dos_path,
                 std::string_view reason) {
    Write({word, dos_path, HostPathOf(dos_path), reason});
  }

  void WriteDrive(std::string_view word, char drive, std::string_view reason) {
    Write({word, std::string(1, drive) + ":\\", DescribeDrive(drive), reason});
  }

 private:
  RunState& run_;
  std::string time_;  // the moment the writer was made, for all its lines
};

// What the search of an accepted drive could not look into.
std::string GapsOf(const RunState& run, char drive) {
  for (std::size_t i = 0;
       i < run.accepted_drives.size() && i < run.drive_gaps.size(); ++i) {
    if (run.accepted_drives[i] == drive && !run.drive_gaps[i].empty()) {
      return run.drive_gaps[i].Describe();
    }
  }
  return {};
}

}  // namespace

StageEnd OpenRunLog(RunState& run) {
  if (run.options.log_path.empty()) return StageEnd::kGoOn;
  std::string why;
  if (OpenLogFile(run.options.log_path, run.log_file, why)) {
    // A line that does not fit is told at the run's end, with the others.
    LogWriter(run).WriteEscaped({"start", EscapeForLog(KELVANE_VERSION),
                                 EscapeForLog(run.tail),
                                 OptionsField(run.given_options)});
    return StageEnd::kGoOn;
  }
  run.ended_by_failure = true;
  // Said on standard error too, for a journal that keeps only that.
  PrintNote("the log " + run.options.log_path + " is not opened: " + why);
  PrintLine("");
  PrintAttention(" Cannot append to the log " + run.options.log_path + " (" +
                 why + "): nothing deleted");
  PrintLine("");
  return StageEnd::kEndRun;
}

bool WriteRunLog(RunState& run, int status) {
  if (!run.log_file) return true;
  LogWriter log(run);
  for (const char drive : run.failed_drives) {
    log.WriteDrive("unreadable", drive, "");
  }
  for (const char drive : run.incomplete_drives) {
    log.WriteDrive("incomplete", drive, GapsOf(run, drive));
  }
  const char* deleted_word = run.options.dry_run ? "would-delete" : "deleted";
  std::size_t deleted = 0;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < run.removals.size(); ++i) {
    const Removal& removal = run.removals[i];
    if (removal.outcome != RemoveOutcome::kKept) {
      log.WriteFile(deleted_word, run.deletions[i], "");
      ++deleted;
    } else if (removal.reason != KeptReason::kNone) {  // else never tried
      log.WriteFile("failed", run.deletions[i],
                    KeptReasonText(removal, run.deletions[i]));
      ++failed;
    }
  }
  for (const std::string& path : run.not_attempted) {
    log.WriteFile("failed", path, NotAttemptedReasonText(run, path));
    ++failed;
  }
  for (const std::string& path : run.dir_locks) {
    log.WriteFile("spared", path, kSparedReasonText);
  }
  const std::size_t found =
      run.deletions.size() + run.not_attempted.size() + run.dir_locks.size();
  log.Write({"end",
             "found=" + std::to_string(found) + " deleted=" +
                 std::to_string(deleted) + " failed=" + std::to_string(failed) +
                 " spared=" + std::to_string(run.dir_locks.size()),
             std::to_string(status)});
  if (run.log_lost == 0) return true;
  PrintNote("the log " + run.options.log_path +
            " is incomplete: " + std::to_string(run.log_lost) + " of " +
            std::to_string(run.log_lines) +
            " lines could not be written to it");
  return false;
}

std::string OptionsField(const std::vector<std::string>& options) {
  std::string field;
  for (const std::string& option : options) {
    if (!field.empty()) field += ' ';
    for (const char c : EscapeForLog(option)) {
      if (c == ' ') {
        field += "<20>";
      } else {
        field += c;
      }
    }
  }
  return field;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, so second - day is never negative and stays
  // under 24 hours.
  const auto second = floor<seconds>(moment);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  char text[32];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace kelvane
