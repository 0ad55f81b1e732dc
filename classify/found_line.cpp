/*
 * Checks found-file lines against the searched drives and names; the test for unwritable lines
 * runs a patched copy through the main one, so both keep the same rules.
 */
#include "classify/found_line.h"

#include <algorithm>
#include <string>

#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "state/lock_names.h"

namespace kelvane {

bool IsSearchedLockPath(std::string_view line, const DriveList& drives) {
  if (line.size() < 4 || line[1] != ':' || line[2] != '\\') return false;
  if (std::find(drives.begin(), drives.end(), UpperAscii(line[0])) ==
      drives.end()) {
    return false;
  }
  std::string_view rest = line.substr(3);
  std::string_view name;
  // Each pass checks one component and stops after the last, so name leaves the loop holding the
  // file's own name.
  for (;;) {
    const std::size_t end = rest.find('\\');
    name = rest.substr(0, end);
    if (!IsLineComponent(name) || !HostCanName(name)) return false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::any_of(
      kNameList.begin(), kNameList.end(),
      [&](std::string_view n) { return EqualsIgnoringCase(name, n); });
}

bool IsUnwritableLockPath(std::string_view line, const DriveList& drives) {
  if (line.find('?') == std::string_view::npos) return false;
  std::string stand_in(line);
  // C:\D?R\NAME is tested as C:\D_R\NAME.
  std::replace(stand_in.begin(), stand_in.end(), '?', '_');
  return IsSearchedLockPath(stand_in, drives);
}

}  // namespace kelvane
