#include "removal/run_log.h"

#include <cstdio>
#include <string>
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
    ++lines_;
    // After a failed line the log stops: what it holds is the run's first
    // outcomes, in order, each line whole.
    if (lost_ > 0) {
      ++lost_;
      return;
    }
    // A name is another user's choice: escaped, a tab or a line break in
    // it cannot make a column or a line of its own.
    std::string line =
        time_ + '\t' + std::string(word) + '\t' + EscapeForLog(dos_path);
    if (!host_path.empty()) line += '\t' + EscapeForLog(host_path);
    if (!AppendLogLine(log_, line)) lost_ = 1;
  }

  void WriteFile(std::string_view word, const std::string& dos_path) {
    Write(word, dos_path, HostPathOf(dos_path));
  }

  void WriteDrive(char drive) {
    Write("incomplete", std::string(1, drive) + ":\\", DescribeDrive(drive));
  }

  std::size_t lines() const { return lines_; }
  std::size_t lost() const { return lost_; }

 private:
  HostFile& log_;
  std::string time_;  // the run's outcomes are logged together, at its end
  std::size_t lines_ = 0;
  std::size_t lost_ = 0;  // lines that did not reach the log
};

}  // namespace

StageEnd OpenRunLog(RunState& run) {
  if (run.options.log_path.empty()) return StageEnd::kGoOn;
  std::string why;
  if (OpenLogFile(run.options.log_path, run.log_file, why)) {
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

bool WriteRunLog(const RunState& run) {
  if (!run.log_file) return true;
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
  if (log.lost() == 0) return true;
  PrintNote("the log " + run.options.log_path +
            " is incomplete: " + std::to_string(log.lost()) + " of " +
            std::to_string(log.lines()) + " lines could not be written to it");
  return false;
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
