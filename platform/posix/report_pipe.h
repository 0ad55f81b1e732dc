#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What kelvane-cmd tells kelvane on the report pipe ("--report=FD") beside
// the list, a line each: "progress D F" while it walks (the directories
// read and the lock files listed so far), then "gaps N", the places it
// could not look into, and "gap PATH" for each of the first few. Both
// sides write and read the lines through these, and only these.
namespace kelvane::posix {

inline std::string ProgressReportLine(std::uint64_t directories,
                                      std::uint64_t listed) {
  return "progress " + std::to_string(directories) + " " +
         std::to_string(listed) + "\n";
}

inline std::string GapsReportLine(std::uint64_t gaps) {
  return "gaps " + std::to_string(gaps) + "\n";
}

inline std::string GapReportLine(std::string_view path) {
  return "gap " + std::string(path) + "\n";
}

struct ReportLine {
  enum class Kind { kProgress, kGaps, kGap, kOther };
  Kind kind = Kind::kOther;
  std::uint64_t first = 0;   // directories read, or the gaps
  std::uint64_t second = 0;  // lock files listed
  std::string_view path;     // a gap's
};

// One line as the other side wrote it, without its line end.
inline ReportLine ReadReportLine(std::string_view line) {
  const auto number = [](std::string_view text) {
    std::uint64_t n = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  ReportLine read;
  if (line.starts_with("progress ")) {
    const std::string_view counts = line.substr(9);
    const std::size_t blank = counts.find(' ');
    if (blank == std::string_view::npos) return read;
    read.kind = ReportLine::Kind::kProgress;
    read.first = number(counts);
    read.second = number(counts.substr(blank + 1));
  } else if (line.starts_with("gaps ")) {
    read.kind = ReportLine::Kind::kGaps;
    read.first = number(line.substr(5));
  } else if (line.starts_with("gap ")) {
    read.kind = ReportLine::Kind::kGap;
    read.path = line.substr(4);
  }
  return read;
}

}  // namespace kelvane::posix
