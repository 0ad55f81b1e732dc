/*
 * Runs a drive's search commands one after another into one list, or joins lists filled
 * separately, so that either way each report's begin and end mark its lines in the shared list.
 */
#include "platform/interpreter.h"

#include "platform/host_start.h"

namespace kelvane {

std::vector<SearchReport> RunSearchesInTurn(
    const std::vector<std::string>& commands, DriveFile& list,
    const SearchOptions& options) {
  // How far the drive's searches have got counts from its first line;
  // while a command that lists no lock files runs, the count stays where
  // the searches before it left it.
  SearchOptions in_turn = options;
  FileLength(list, in_turn.watch_from);
  // Each call below is given a single command, for which the limit would start afresh; counting
  // applies it across the commands instead.
  in_turn.lock_file_searches = SIZE_MAX;
  bool counting = true;
  std::uint64_t found = 0;
  if (options.progress) {
    in_turn.progress = [&](const SearchProgress& so_far) {
      if (counting) found = so_far.found;
      options.progress({so_far.directories, found});
    };
  }
  std::vector<SearchReport> reports;
  for (const std::string& command : commands) {
    if (StopRequested()) break;
    // The number of reports is this command's index: with a limit of 2, the third command finds 2
    // < 2 false and leaves found alone.
    counting = reports.size() < options.lock_file_searches;
    std::uint64_t begin = 0;
    FileLength(list, begin);
    SearchReport report = RunCommandInterpreter(command, list, in_turn);
    report.begin = begin;
    report.end = begin;
    FileLength(list, report.end);
    reports.push_back(std::move(report));
  }
  return reports;
}

void JoinSearches(std::vector<SearchReport>& reports,
                  std::vector<DriveFile>& parts, DriveFile& list) {
  for (std::size_t i = 0; i < reports.size() && i < parts.size(); ++i) {
    SearchReport& report = reports[i];
    std::uint64_t at = 0;
    const bool joined =
        FileLength(list, at) &&
        AppendFilePart(list, parts[i], report.begin, report.end);
    // With begin 100, end 160 and at 500, the range becomes 500 to 560; end is set first because
    // it needs the old begin.
    report.end = joined ? at + (report.end - report.begin) : at;
    report.begin = at;
    if (!joined) {
      report.ran = false;
      if (report.note.empty()) {
        report.note =
            "the found-files list could not be written: a search's lines "
            "are left out";
      }
    }
  }
}

}  // namespace kelvane
