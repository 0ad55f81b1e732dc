#include "classify/deletion_list.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "classify/dir_lock.h"
#include "platform/ascii_case.h"
#include "platform/drive_files.h"

namespace kelvane {
namespace {

constexpr std::string_view kUserLock = "PDOXUSRS.LCK";
constexpr std::string_view kNetLock = "PARADOX.LCK";

// Calls visit with each line of a list file. A line that cannot be read
// ends the file there.
template <typename Visit>
void ForEachLine(DriveFile& file, Visit visit) {
  std::string line;
  while (ReadLine(file, line) == ReadLineResult::kLine) visit(line);
}

void FindDirLocks(RunState& run) {
  run.dir_locks.clear();
  DriveFile found;
  if (OpenFileForReading(kFoundList, found)) {
    ForEachLine(found, [&](const std::string& line) {
      if (EndsWithIgnoringCase(line, kUserLock) && IsDirLock(line)) {
        run.dir_locks.push_back(UpperAscii(line));
      }
    });
  }
  CloseFile(found);
}

// A line is spared when it names the directory lock itself or the
// PARADOX.LCK beside it. Only the directories of the locks found in the first
// pass count; the PARADOX.LCK files added here never serve as directories.
bool WriteDeletionListFile(RunState& run) {
  std::unordered_set<std::string> locked_dirs;
  for (const std::string& lock : run.dir_locks) {
    locked_dirs.insert(lock.substr(0, lock.size() - kUserLock.size()));
  }
  DriveFile found;
  DriveFile out;
  OpenFileForReading(kFoundList, found);
  const bool created =
      CreateFileForWriting(kDeletionListFile, out) == CreateResult::kCreated;
  const auto in_locked_dir = [&](const std::string& upper,
                                 std::string_view name) {
    return upper.size() >= name.size() && upper.ends_with(name) &&
           locked_dirs.count(upper.substr(0, upper.size() - name.size())) > 0;
  };
  ForEachLine(found, [&](const std::string& line) {
    const std::string upper = UpperAscii(line);
    if (in_locked_dir(upper, kUserLock)) return;
    if (in_locked_dir(upper, kNetLock)) {
      run.dir_locks.push_back(line);
      return;
    }
    WriteLine(out, line);  // a failed write is not noticed here
  });
  CloseFile(found);
  CloseFile(out);
  return created;
}

void ReadDeletionList(RunState& run) {
  run.deletions.clear();
  DriveFile list;
  std::uint64_t length = 0;
  if (OpenFileForReading(kDeletionListFile, list) && FileLength(list, length) &&
      length != 0) {
    ForEachLine(
        list, [&](const std::string& line) { run.deletions.push_back(line); });
  }
  CloseFile(list);
}

}  // namespace

void BuildDeletionList(RunState& run) {
  FindDirLocks(run);
  // A ____lock.lst that this run could not create is some earlier run's:
  // its paths are not this run's to delete.
  if (WriteDeletionListFile(run)) {
    ReadDeletionList(run);
  } else {
    run.deletions.clear();
  }
}

}  // namespace kelvane
