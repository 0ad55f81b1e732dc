#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The places a search could not look into (a directory it could not read
// or enter, a name it could not write as one line): how many, and the
// first few by name, for the administrator. Built by the walk, passed on
// by the interpreter and summed per drive by the search.
namespace kelvane {

struct GapList {
  static constexpr std::size_t kNamed = 5;  // places named at most

  std::uint64_t count = 0;
  std::vector<std::string> first;  // the first kNamed, in the order found

  void Add(std::string place) {
    ++count;
    Name(std::move(place));
  }

  // Names a place already counted (a count that came apart from its
  // names), while there is room.
  void Name(std::string place) {
    if (first.size() < kNamed) first.push_back(std::move(place));
  }

  // Counts the other's places after these, and names them while there is
  // room.
  void Merge(const GapList& other) {
    count += other.count;
    for (const std::string& place : other.first) Name(place);
  }

  bool empty() const { return count == 0; }

  // "3 directories could not be searched: A, B, C"; ", ..." after the
  // names when there were more than were named.
  std::string Describe() const {
    std::string text = CountText() + " could not be searched" + NamesText();
    if (count > first.size()) text += ", ...";
    return text;
  }

  // "1 directory", "3 directories".
  std::string CountText() const {
    return std::to_string(count) + (count == 1 ? " directory" : " directories");
  }

  // ": A, B, C", the places named in their order; empty when none is.
  std::string NamesText() const {
    std::string text;
    for (std::size_t i = 0; i < first.size(); ++i) {
      text += (i == 0 ? ": " : ", ") + first[i];
    }
    return text;
  }
};

}  // namespace kelvane
