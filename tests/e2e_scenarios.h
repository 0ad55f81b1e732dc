#pragma once

#include <string>
#include <vector>

// The whole program as a user meets it: drive trees, a command tail, the
// console lines it must print and the files it must delete or keep. The
// same table runs against every build; nothing in it depends on the host.
namespace kelvane::testing {

struct TreeEntry {
  std::string path;   // "K:\DIR\NAME"
  std::string bytes;  // the file's content
  bool read_only = false;
  bool directory = false;
};

struct Scenario {
  std::string name;
  std::vector<char> drives;  // letters mapped to empty directories first
  std::vector<TreeEntry> tree;
  std::string tail;
  std::vector<std::string> lines;  // the console output, line for line
  std::vector<std::string> gone;   // paths that must not exist afterwards
  std::vector<std::string> kept;   // paths that must exist, bytes unchanged
  bool linux_only = false;  // the outcome belongs to the Linux interpreter
  // Why the report's lines of one kind may come in another order under
  // Wine, whose interpreter lists directories in the order the host file
  // system gives; empty when the order must match exactly everywhere.
  std::string wine_order_free;
};

// The lines with each run of report lines of one kind ("Deleted file",
// "Failed to delete", "Ignored DIRLOCK") sorted.
std::vector<std::string> SortReportRuns(std::vector<std::string> lines);

std::vector<Scenario> AllScenarios();

}  // namespace kelvane::testing
