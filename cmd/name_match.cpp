#include "cmd/name_match.h"

#include <utility>

#include "platform/dos_names.h"

namespace kelvane::cmd {

bool MatchesName(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Greedy matching with one point to return to: linear for the patterns
  // the program uses, never recursive.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

NamePatterns::NamePatterns(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)) {
  for (const std::string& pattern : patterns_) {
    // An empty pattern matches the empty name alone, which no directory
    // holds.
    if (pattern.empty()) continue;
    const char first = pattern.front();
    for (unsigned byte = 0; byte < first_.size(); ++byte) {
      const char c = static_cast<char>(byte);
      first_[byte] = first_[byte] || first == '*' || first == '?' ||
                     UpperAscii(c) == UpperAscii(first);
    }
  }
}

}  // namespace kelvane::cmd
