#include "classify/deletion_list.h"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "classify/dir_lock.h"
#include "console/console.h"
#include "platform/dos_names.h"
#include "platform/drive_files.h"
#include "platform/workers.h"
#include "search/found_line.h"
#include "state/list_files.h"

namespace kelvane {
namespace {

// The directory locks of pass 1 as the list gives them. Directories are
// compared as listed: on DOS and Windows the interpreter gives one
// directory one text, and on Linux two directories may differ only in case.
struct DirLocksAsListed {
  std::unordered_set<std::string> lines;
  std::unordered_set<std::string> dirs;  // up to and with the last backslash
};

std::string_view DirectoryPart(std::string_view line, std::string_view name) {
  return line.substr(0, line.size() - name.size());
}

// Pass 1: the directory locks among the PDOXUSRS.LCK files found, judged on
// a pool of threads (on a file server each judgement is round trips that
// need not wait on the others) and taken in the list's order. One that
// could not be opened because the system ran short is no verdict: it is
// listed for deletion, and the removal judges it and its PARADOX.LCK again
// (and keeps both, saying why, if the system is still short then). Where the
// host folds case they are shown upper-cased, a text that names the same
// file there; on Linux, where it would name none, as listed.
DirLocksAsListed FindDirLocks(RunState& run) {
  run.dir_locks.clear();
  std::vector<const std::string*> candidates;
  for (const FoundLine& found : run.found) {
    if (ClassifyFoundLine(found, run.accepted_drives) == FoundKind::kLockFile &&
        EndsWithIgnoringCase(found.text, kUsersLockName)) {
      candidates.push_back(&found.text);
    }
  }
  std::vector<char> lock(candidates.size(), 0);
  DirLockJudging judging;
  RunOnWorkers(
      candidates.size(),
      [&](std::size_t i) {
        int shortage = 0;
        lock[i] = IsDirLock(*candidates[i], run.verdicts, &judging, &shortage);
      },
      [] { return false; });
  DirLocksAsListed locks;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (lock[i] == 0) continue;
    const std::string& line = *candidates[i];
    run.dir_locks.push_back(HostFoldsCase() ? UpperAscii(line) : line);
    locks.lines.insert(line);
    locks.dirs.emplace(DirectoryPart(line, kUsersLockName));
  }
  return locks;
}

// Pass 2: drops the directory locks, spares the PARADOX.LCK beside each
// into the directory-lock list, and writes every other lock file to
// ____lock.lst. After a failed write nothing more is written, so the file
// never skips a line; the rest go to the not-attempted list. False when
// ____lock.lst cannot be made.
bool SpareAndListDeletions(RunState& run, const DirLocksAsListed& locks,
                           PathList& written) {
  if (CreateFileForWriting(kDeletionListFile, run.deletion_list_file) !=
      CreateResult::kCreated) {
    return false;
  }
  run.not_attempted.clear();
  bool writing = true;
  for (const FoundLine& found : run.found) {
    const std::string& line = found.text;
    switch (ClassifyFoundLine(found, run.accepted_drives)) {
      case FoundKind::kLockFile:
        break;
      case FoundKind::kUnwritten:
        run.not_attempted.push_back(line);
        continue;
      case FoundKind::kUnreachable:  // the search said it was incomplete
      case FoundKind::kOther:
        continue;
    }
    if (locks.lines.count(line) > 0) continue;
    if (EndsWithIgnoringCase(line, kParadoxLockName) &&
        locks.dirs.count(std::string(DirectoryPart(line, kParadoxLockName))) >
            0) {
      run.dir_locks.push_back(line);
      continue;
    }
    writing = writing && WriteLine(run.deletion_list_file, line);
    (writing ? written : run.not_attempted).push_back(line);
  }
  return true;
}

// Reads ____lock.lst back through the descriptor that wrote it. Lines it
// wrote but could not read back are not listed either.
void ReadDeletionList(RunState& run, const PathList& written) {
  run.deletions.clear();
  std::uint64_t length = 0;
  if (FileLength(run.deletion_list_file, length) && length != 0) {
    RestartLines(run.deletion_list_file);
    std::string line;
    while (ReadLine(run.deletion_list_file, line) == ReadLineResult::kLine) {
      run.deletions.push_back(line);
    }
  }
  if (run.deletions.size() < written.size()) {
    run.not_attempted.insert(
        run.not_attempted.begin(),
        written.begin() + static_cast<std::ptrdiff_t>(run.deletions.size()),
        written.end());
  }
}

}  // namespace

StageEnd BuildDeletionList(RunState& run) {
  const DirLocksAsListed locks = FindDirLocks(run);
  PathList written;
  if (!SpareAndListDeletions(run, locks, written)) {
    run.ended_by_failure = true;
    DiscardListFiles(run);
    PrintLine("");
    PrintAttention(std::string(" Cannot make a new ") + kDeletionListFile +
                   " in the current directory: nothing deleted");
    PrintLine("");
    return StageEnd::kEndRun;
  }
  ReadDeletionList(run, written);
  return StageEnd::kGoOn;
}

}  // namespace kelvane
