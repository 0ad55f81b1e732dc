#include "removal/remove_lock_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "classify/dir_lock.h"
#include "console/console.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/host_names.h"
#include "platform/host_start.h"
#include "platform/workers.h"
#include "state/list_files.h"

namespace kelvane {
namespace {

// The pause that lets the user read the directory-lock count.
constexpr int kDirLockPauseTicks = 30;

// What the workers that deal with the lock files share: the groups to
// take, and what is learnt once for all of them. Whether each directory
// holds a directory lock is kept by identity: a directory is looked
// through once however many of its files go. The removal judges each
// PDOXUSRS.LCK afresh, as it is now, not by the classification's verdict
// (the file may have become a directory lock since), and once: the file
// and the PARADOX.LCK beside it go by one reading of it. The guard locks
// what is learnt while it is looked at, never while a file is read.
struct Removals {
  Removals(RunState& state, std::vector<std::vector<std::size_t>> by_directory)
      : run(state), groups(std::move(by_directory)) {}
  RunState& run;
  std::vector<std::vector<std::size_t>> groups;
  std::mutex guard;
  DirLockVerdicts verdicts;
  DirLockJudging judging;
  std::map<std::pair<std::uint64_t, std::uint64_t>, bool> dirs_with_locks;
};

// A shortage of the system's is no answer and is not kept: shortage then
// holds its error number.
bool HoldsDirLockNow(const DriveDirectory& dir, Removals& removals,
                     int& shortage) {
  if (dir.device == 0 && dir.file == 0) {
    return HoldsDirLock(dir, removals.verdicts, &removals.judging, &shortage);
  }
  const auto key = std::make_pair(dir.device, dir.file);
  {
    const std::lock_guard<std::mutex> lock(removals.guard);
    const auto known = removals.dirs_with_locks.find(key);
    if (known != removals.dirs_with_locks.end()) return known->second;
  }
  const bool holds =
      HoldsDirLock(dir, removals.verdicts, &removals.judging, &shortage);
  if (shortage != 0) return false;
  const std::lock_guard<std::mutex> lock(removals.guard);
  removals.dirs_with_locks.emplace(key, holds);
  return holds;
}

Removal Kept(KeptReason reason, int error = 0) {
  Removal removal;
  removal.reason = reason;
  removal.error = error;
  return removal;
}

// A file that changed less than --min-age ago may still be in use by a
// opener this host cannot see (a share's other clients): it stays, and so
// does one whose time cannot be told.
bool ChangedTooRecently(DriveFile& file, std::int64_t min_age, Removal& kept) {
  if (min_age == 0) return false;
  kept = Kept(KeptReason::kTooNew);
  kept.min_age = min_age;
  std::int64_t changed_at = 0;
  if (!FileChangedAt(file, changed_at)) return true;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  kept.changed_at = changed_at;
  kept.changed_ago = now - changed_at;
  return kept.changed_ago < min_age;
}

// Deletes one lock file of the held directory. The file is found once, and
// that entry is the one judged and the one removed; it is held (the lease)
// before it is judged, so that what is judged is what goes. Its directory is
// judged again as it is now, through the descriptor the removal uses: one
// renamed into this place since the classification may hold a directory lock,
// and then its PDOXUSRS.LCK and PARADOX.LCK stay.
Removal RemoveListedFile(const DriveDirectory& dir, std::string_view name,
                         Removals& removals) {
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
      // One that another program holds shared with nobody cannot be opened
      // even to be judged: it is in use, by whom Windows does not tell.
      if (IsShortage(file.error)) return Kept(KeptReason::kShort, file.error);
      return IsInUse(file.error) ? Kept(KeptReason::kInUse)
                                 : Kept(KeptReason::kUnreachable);
  }
  bool spared = false;
  if (EqualsIgnoringCase(name, kUsersLockName)) {
    // As the classification: one that cannot be read is a lock.
    spared =
        file.link || JudgeDirLock(file, removals.verdicts, &removals.judging);
  } else if (EqualsIgnoringCase(name, kParadoxLockName)) {
    int shortage = 0;
    spared = HoldsDirLockNow(dir, removals, shortage);
    if (shortage != 0) return Kept(KeptReason::kShort, shortage);
  }
  if (spared) return Kept(KeptReason::kDirLock);
  if (Removal kept;
      ChangedTooRecently(file, removals.run.options.min_age, kept)) {
    return kept;
  }
  Removal removal = RemoveLockFile(
      dir, file,
      removals.run.options.dry_run ? RemoveMode::kCheck : RemoveMode::kRemove);
  if (removal.outcome == RemoveOutcome::kKept && IsShortage(removal.error)) {
    removal.reason = KeptReason::kShort;
  }
  return removal;
}

// Deals with the files of one directory, holding it meanwhile. Asked to
// stop, the rest stay as they are.
void DealWithGroup(const std::vector<std::size_t>& group, Removals& removals) {
  RunState& run = removals.run;
  DriveDirectory dir;
  const bool held = OpenParentDirectory(run.deletions[group.front()], dir);
  if (held) {
    const std::string note = TakeMountNote(dir);
    if (!note.empty()) PrintNote(note);
  }
  for (const std::size_t i : group) {
    if (StopRequested()) break;
    const std::string& path = run.deletions[i];
    run.removals[i] =
        held
            ? RemoveListedFile(dir, path.substr(path.rfind('\\') + 1), removals)
        : IsShortage(dir.error) ? Kept(KeptReason::kShort, dir.error)
                                : Kept(KeptReason::kUnreachable, dir.error);
  }
  CloseDirectory(dir);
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

// A run that ran short of descriptors or memory says so once: the files it
// could not judge stay, and the fault is the system's, not theirs.
void SayShortage(const RunState& run) {
  Count count = 0;
  int error = 0;
  for (const Removal& removal : run.removals) {
    if (removal.reason != KeptReason::kShort) continue;
    ++count;
    if (error == 0) error = removal.error;
  }
  if (count == 0) return;
  PrintNote("the system ran short (" + DescribeError(error) +
            "): " + std::to_string(count) +
            " lock files were not judged and stay; run again with more "
            "descriptors or memory");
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
  // The report keeps the deletion list's order, whatever order the
  // directories were dealt with in.
  run.removals.assign(run.deletions.size(), Removal{});
  // The names of each directory as they are now, not as the classification
  // read them: a session may have made a directory lock during the pause,
  // in another case than the one listed.
  StartRemovals();
  // The directories are dealt with by a pool of threads that grows while
  // they mostly wait on a file server (platform/workers.h): each file's
  // round trips wait on those before it, but not on another directory's.
  Removals removals(run, ByDirectory(run.deletions));
  RunOnWorkers(
      removals.groups.size(),
      [&removals](std::size_t g) {
        DealWithGroup(removals.groups[g], removals);
      },
      StopRequested);
  EndRemovals();
  run.not_deleted.clear();
  for (std::size_t i = 0; i < run.deletions.size(); ++i) {
    if (run.removals[i].outcome == RemoveOutcome::kKept) {
      run.not_deleted.push_back(run.deletions[i]);
    }
  }
  SayShortage(run);
}

bool RanShort(const RunState& run) {
  return std::any_of(
      run.removals.begin(), run.removals.end(),
      [](const Removal& r) { return r.reason == KeptReason::kShort; });
}

}  // namespace kelvane
