#include "removal/run_log.h"

#include <cstdio>
#include <string_view>

#include "console/console.h"
#include "platform/host_names.h"
#include "platform/log_file.h"

namespace kelvane {
namespace {

class LogWriter {
 public:
  explicit LogWriter(HostFile& log)
      : log_(log), time_(UtcTimestamp(std::chrono::system_clock::now())) {}

  void Write(std::string_view word, const std::string& dos_path,
             const std::string& host_path) {
    // A name is another user's choice: escaped, a tab or a line break in
    // it cannot make a column or a line of its own.
    std::string line =
        time_ + '\t' + std::string(word) + '\t' + EscapeForLog(dos_path);
    if (!host_path.empty()) line += '\t' + EscapeForLog(host_path);
    AppendLogLine(log_, line);
  }

  void WriteFile(std::string_view word, const std::string& dos_path) {
    Write(word, dos_path, HostPathOf(dos_path));
  }

  void WriteDrive(char drive) {
    Write("incomplete", std::string(1, drive) + ":\\", DescribeDrive(drive));
  }

 private:
  HostFile& log_;
  std::string time_;  // the run's outcomes are logged together, at its end
};

}  // namespace

StageEnd OpenRunLog(RunState& run) {
  if (run.options.log_path.empty()) return StageEnd::kGoOn;
  std::string why;
  if (OpenLogFile(run.options.log_path, run.log_file, why)) {
    return StageEnd::kGoOn;
  }
  run.ended_by_failure = true;
  PrintLine("");
  PrintAttention(" Cannot append to the log " + run.options.log_path + " (" +
                 why + "): nothing deleted");
  PrintLine("");
  return StageEnd::kEndRun;
}

void WriteRunLog(const RunState& run) {
  if (!run.log_file) return;
  LogWriter log(*run.log_file);
  for (const char drive : run.failed_drives) log.WriteDrive(drive);
  for (const char drive : run.incomplete_drives) log.WriteDrive(drive);
  const char* deleted = run.options.dry_run ? "would-delete" : "deleted";
  for (std::size_t i = 0; i < run.removals.size(); ++i) {
    const Removal& removal = run.removals[i];
    if (removal.outcome != RemoveOutcome::kKept) {
      log.WriteFile(deleted, run.deletions[i]);
    } else if (removal.reason != KeptReason::kNone) {  // else never tried
      log.WriteFile("failed", run.deletions[i]);
    }
  }
  for (const std::string& path : run.not_attempted) {
    log.WriteFile("failed", path);
  }
  for (const std::string& path : run.dir_locks) log.WriteFile("spared", path);
}

std::string UtcTimestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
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
