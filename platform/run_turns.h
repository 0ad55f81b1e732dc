#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

// What both hosts' run exclusion (run_exclusion.h) keeps of a turn: the
// directory it stands for, by its file system's identity (device and
// inode; volume serial number and file index), and how it is named.
namespace kelvane {

// A directory that runs take turns in.
struct Turn {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  char drive = 0;  // the drive whose root it is; 0 for the current directory
  bool operator<(const Turn& other) const {
    return std::tie(volume, index) < std::tie(other.volume, other.index);
  }
  bool operator==(const Turn& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The name its lock is made under, the same for every run.
inline std::string TurnName(const Turn& turn) {
  return "dir-" + std::to_string(turn.volume) + "-" +
         std::to_string(turn.index);
}

// "drive K:", or "the current directory", for messages.
inline std::string TurnPlace(char drive) {
  return drive == 0 ? std::string("the current directory")
                    : std::string("drive ") + drive + ":";
}

// The turns in the one order every run takes them, each once; where a
// drive's root is also the current directory, the drive's comes first and
// names it.
inline void OrderTurns(std::vector<Turn>& turns) {
  std::stable_sort(turns.begin(), turns.end());
  turns.erase(std::unique(turns.begin(), turns.end()), turns.end());
}

// The wanted turns that are not among those held already, in their order.
inline std::vector<Turn> NotYetHeld(const std::vector<Turn>& wanted,
                                    const std::vector<Turn>& held) {
  std::vector<Turn> left;
  for (const Turn& turn : wanted) {
    if (std::find(held.begin(), held.end(), turn) == held.end()) {
      left.push_back(turn);
    }
  }
  return left;
}

}  // namespace kelvane
