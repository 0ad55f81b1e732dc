#pragma once

#include <string>
#include <string_view>

// Names as DOS path text holds them. Names and paths are compared the DOS
// way: only the letters a to z are folded to upper case, every other byte
// stands as it is. Path text separates components with a backslash, and a
// list holds one path per line.
namespace kelvane {

constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

inline bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         EqualsIgnoringCase(text.substr(text.size() - tail.size()), tail);
}

// The order of names in a listing, and among case variants in a lookup:
// by the names upper-cased (a to z), bytes taken as unsigned, then by the
// names as stored. The listing and the lookup must agree on it, or the file
// found would not be the file listed.
inline bool ListingOrderLess(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto ua = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto ub = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The component rule: a name that can stand as one component of one line of
// path text. Not empty, not "." or "..", and none of the backslash that
// separates components, the line feed and carriage return that end lines,
// the slash that separates Linux's components, or NUL. Every other byte may
// stand in a name (Linux allows : * ? " < > | and controls; a terminal is
// shown them escaped), so such a name is listed, found and removed as it is.
inline bool IsLineComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A plain loop: the walk asks this of every name on the drive.
  for (const char c : name) {
    if (c == '\\' || c == '\r' || c == '\n' || c == '/' || c == '\0') {
      return false;
    }
  }
  return true;
}

// A line component that Windows also allows as a file name: no control
// character and none of : * ? " < > |.
inline bool IsWindowsName(std::string_view name) {
  if (!IsLineComponent(name)) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 ||
        std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace kelvane
