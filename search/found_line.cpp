#include "search/found_line.h"

#include <algorithm>
#include <string>

#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "state/lock_names.h"

namespace kelvane {
namespace {

enum class Naming { kHost, kAnyLine };

// True when the line has a lock file's form for its search: its drive, line
// components (and names the host's files can have, unless any line
// component will do), and the name searched for.
bool HasLockForm(std::string_view text, const FoundLine& line,
                 const DriveList& drives, Naming naming) {
  if (text.size() < 4 || text[1] != ':' || text[2] != '\\') return false;
  const char drive = UpperAscii(text[0]);
  if ((line.drive != 0 && drive != line.drive) ||
      std::find(drives.begin(), drives.end(), drive) == drives.end()) {
    return false;
  }
  std::string_view rest = text.substr(3);
  std::string_view name;
  for (;;) {
    const std::size_t end = rest.find('\\');
    name = rest.substr(0, end);
    if (!IsLineComponent(name) ||
        (naming == Naming::kHost && !HostCanName(name))) {
      return false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!line.name.empty()) return EqualsIgnoringCase(name, line.name);
  return std::any_of(
      kNameList.begin(), kNameList.end(),
      [&](std::string_view n) { return EqualsIgnoringCase(name, n); });
}

}  // namespace

FoundKind ClassifyFoundLine(const FoundLine& line, const DriveList& drives) {
  if (HasLockForm(line.text, line, drives, Naming::kHost)) {
    return FoundKind::kLockFile;
  }
  if (line.text.find('?') != std::string::npos) {
    std::string stand_in(line.text);
    std::replace(stand_in.begin(), stand_in.end(), '?', '_');
    if (HasLockForm(stand_in, line, drives, Naming::kHost)) {
      return FoundKind::kUnwritten;
    }
  }
  if (HasLockForm(line.text, line, drives, Naming::kAnyLine)) {
    return FoundKind::kUnreachable;
  }
  return FoundKind::kOther;
}

}  // namespace kelvane
