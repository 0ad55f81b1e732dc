#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::cmd {

// DOS name matching: a to z match either case, '?' any one character, '*'
// any run of characters, and "*.*" every name.
bool MatchesName(std::string_view name, std::string_view pattern);

// The names one walk looks for. The walk asks of every name on the drive
// whether it matches; most names start with a byte no pattern can match
// there, and are turned away at that byte.
class NamePatterns {
 public:
  NamePatterns() = default;
  explicit NamePatterns(std::vector<std::string> patterns);

  std::size_t size() const { return patterns_.size(); }
  const std::string& operator[](std::size_t i) const { return patterns_[i]; }

  // False when no pattern can match a name that starts as name does.
  bool MayMatch(std::string_view name) const {
    return name.empty() || first_[static_cast<unsigned char>(name.front())];
  }

 private:
  std::vector<std::string> patterns_;
  std::array<bool, 256> first_{};  // the bytes a matching name may start with
};

}  // namespace kelvane::cmd
