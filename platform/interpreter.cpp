#include "platform/interpreter.h"

#include "platform/host_start.h"

namespace kelvane {

std::vector<SearchReport> RunSearchesInTurn(
    const std::vector<std::string>& commands, DriveFile& list,
    const SearchOptions& options) {
  // How far the drive's searches have got counts from its first line.
  SearchOptions in_turn = options;
  FileLength(list, in_turn.watch_from);
  std::vector<SearchReport> reports;
  for (const std::string& command : commands) {
    if (StopRequested()) break;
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

}  // namespace kelvane
