#pragma once

#include <chrono>
#include <cstdint>

// How a search is getting on, shown while it runs: one status line on
// standard error, where that is a terminal a person watches, redrawn at
// most ten times a second and gone before the report's next line. Never in
// a pipe or a file.
namespace kelvane {

class ProgressLine {
 public:
  // shown: whether the line may be shown at all (not in quiet runs).
  explicit ProgressLine(bool shown);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether the line is shown at all: a person watches, and it was not
  // ruled out.
  bool Wanted() const { return shown_; }
  // Shows the counts so far; directories 0 where they are not known.
  void Show(std::uint64_t directories, std::uint64_t found);
  // Takes the line away, before the report goes on.
  void Erase();

 private:
  bool shown_;
  bool showing_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kelvane
