#include "removal/remove_lock_files.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "classify/dir_lock.h"
#include "console/console.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/host_start.h"
#include "state/list_files.h"

namespace kelvane {
namespace {

// The pause that lets the user read the directory-lock count.
constexpr int kDirLockPauseTicks = 30;

// Whether each directory met so far holds a directory lock, by identity:
// a directory is looked through once however many of its files go.
using DirLockMemo = std::map<std::pair<std::uint64_t, std::uint64_t>, bool>;

bool HoldsDirLockNow(const DriveDirectory& dir, DirLockMemo& memo) {
  if (dir.device == 0 && dir.file == 0) return HoldsDirLock(dir);
  const auto key = std::make_pair(dir.device, dir.file);
  const auto known = memo.find(key);
  if (known != memo.end()) return known->second;
  return memo[key] = HoldsDirLock(dir);
}

Removal Kept(KeptReason reason, int error = 0) {
  Removal removal;
  removal.reason = reason;
  removal.error = error;
  return removal;
}

// Deletes one lock file of the held directory. The file is found once, and
// that entry is the one judged and the one removed. Its directory is judged
// again as it is now, through the descriptor the removal uses: one renamed
// into this place since the classification may hold a directory lock, and
// then its PDOXUSRS.LCK and PARADOX.LCK stay.
Removal RemoveListedFile(const DriveDirectory& dir, std::string_view name,
                         RunState& run, DirLockMemo& memo) {
  DriveFile file;
  switch (OpenLockFile(dir, name, file)) {
    case OpenResult::kOpened:
      break;
    case OpenResult::kAbsent: {
      Removal gone;
      gone.outcome = RemoveOutcome::kAbsent;
      return gone;
    }
    case OpenResult::kFailed:
      return Kept(KeptReason::kUnreachable);
  }
  bool spared = false;
  if (EqualsIgnoringCase(name, kUsersLockName)) {
    // As the classification: one that cannot be read is a lock.
    spared = file.link || JudgeDirLock(file, run.verdicts);
  } else if (EqualsIgnoringCase(name, kParadoxLockName)) {
    spared = HoldsDirLockNow(dir, memo);
  }
  if (spared) return Kept(KeptReason::kDirLock);
  return RemoveLockFile(
      dir, file,
      run.options.dry_run ? RemoveMode::kCheck : RemoveMode::kRemove);
}

std::string_view DirectoryPart(std::string_view path) {
  return path.substr(0, path.rfind('\\') + 1);
}

// The files of the deletion list grouped by their directory as listed, in
// the order of each directory's first file: a directory is resolved once
// for all of its files and held while they are dealt with.
std::vector<std::vector<std::size_t>> ByDirectory(const PathList& paths) {
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string_view, std::size_t> group_of;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto [at, added] =
        group_of.emplace(DirectoryPart(paths[i]), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  return groups;
}

}  // namespace

void RemoveLockFiles(RunState& run) {
  if (!run.dir_locks.empty()) {
    PrintLine("");
    PrintLine(FormatCount(static_cast<Count>(run.dir_locks.size())) +
              " DirLock(s) detected..Kelvane will skip these files..");
    // A dry run is read at the end: nothing is about to go.
    if (!run.options.dry_run) WaitTicks(kDirLockPauseTicks);
  }
  if (!run.deletions.empty()) {
    PrintLine("");
    PrintLine((run.options.dry_run ? " Checking " : " Attempting to delete ") +
              FormatCount(static_cast<Count>(run.deletions.size())) +
              " Lock files...please wait ");
  }
  DiscardListFiles(run);
  // Each file is checked as it is removed, through the same entry: "gone"
  // means this run removed it or it was not in its directory any more.
  // Failures show only in the report.
  run.removals.assign(run.deletions.size(), Removal{});
  DirLockMemo memo;
  for (const std::vector<std::size_t>& group : ByDirectory(run.deletions)) {
    if (StopRequested()) break;
    DriveDirectory dir;
    const bool held = OpenHoldingDirectory(run.deletions[group.front()], dir);
    for (const std::size_t i : group) {
      if (StopRequested()) break;  // the rest stay as they are
      const std::string& path = run.deletions[i];
      run.removals[i] =
          held ? RemoveListedFile(dir, path.substr(path.rfind('\\') + 1), run,
                                  memo)
               : Kept(KeptReason::kUnreachable, dir.error);
    }
    CloseDirectory(dir);
  }
  run.not_deleted.clear();
  for (std::size_t i = 0; i < run.deletions.size(); ++i) {
    if (run.removals[i].outcome == RemoveOutcome::kKept) {
      run.not_deleted.push_back(run.deletions[i]);
    }
  }
}

}  // namespace kelvane
