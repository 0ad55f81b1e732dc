/*
 * Joins the themes' scenario lists into the one table the tests are instantiated from, and puts
 * report lines into a comparable order where only the order within a kind may differ.
 */
#include "tests/e2e_scenarios.h"

#include <algorithm>
#include <iterator>

#include "tests/e2e/scenario_builders.h"

namespace kelvane::testing {

std::vector<std::string> SortReportRuns(std::vector<std::string> lines) {
  // Each builder's line for an empty name serves as the prefix that marks its kind.
  const std::string kinds[] = {DeletedLine(""), FailedLine(""),
                               IgnoredLine("")};
  // The line's kind, or 0 for a line of none of them.
  const auto kind = [&kinds](const std::string& line) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      if (line.starts_with(kinds[k])) return k + 1;
    }
    return std::size_t{0};
  };
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t j = i + 1;
    // Lines of kind 0 keep their place and part the runs: kinds 1, 1, 0, 1 sort only the first
    // two.
    if (kind(lines[i]) != 0) {
      while (j < lines.size() && kind(lines[j]) == kind(lines[i])) ++j;
      std::sort(lines.begin() + static_cast<std::ptrdiff_t>(i),
                lines.begin() + static_cast<std::ptrdiff_t>(j));
    }
    i = j;
  }
  return lines;
}

// The themes live in tests/e2e/, one file each.
std::vector<Scenario> AllScenarios() {
  // Names must differ across all lists, even once ScenarioName turns punctuation into '_', as
  // GoogleTest refuses duplicate test names.
  std::vector<Scenario> all = BasicScenarios();
  Append(all, HostileScenarios());
  Append(all, TrustScenarios());
  Append(all, ScriptScenarios());
  Append(all, WindowsScenarios());
  Append(all, OptionScenarios());
  Append(all, ForbiddenNameScenarios());
  Append(all, UnseenScenarios());
  Append(all, OutputScenarios());
  Append(all, MomentScenarios());
  return all;
}

}  // namespace kelvane::testing
