// This run's journal of its private folders (removal_journal.h). Sections:
// this run's journal; the operations that record in it. The format of its
// lines is removal_journal_lines.cpp's; putting back what a run that is
// gone left, removal_journal_restore.cpp's.
//
// A journal is a text file of the runner's own folder for journals, one
// per run, locked (flock) by its run for as long as it lives: a journal
// whose lock can be taken belongs to a run that is gone. It is made under a
// name no restore takes, locked, and only then given its name. A folder's
// line is on disk before the folder is made; a move's line is written to
// the system before the move, not waited for on disk.

#include "platform/posix/removal_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/posix/file_rules.h"
#include "platform/posix/private_folders.h"
#include "platform/posix/removal_journal_lines.h"
#include "platform/posix/runner_folders.h"

namespace kelvane::posix {
namespace {

// --- This run's journal ---

class RunJournal {
 public:
  bool RecordFolder(int host, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    if (!Open() || fstat(host, &st) != 0) return false;
    const std::string path = journal::PathOf(host);
    if (path.empty()) return false;
    // Its line is on disk before the folder is: no power loss leaves a
    // folder that no journal names.
    return Write(journal::FolderLine(path, st, name)) && fdatasync(fd_) == 0;
  }

  bool RecordMove(const std::string& folder, const std::string& moved, int dir,
                  const std::string& stored) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    if (!Open() || fstat(dir, &st) != 0) return false;
    std::string& path = paths_[{st.st_dev, st.st_ino}];
    if (path.empty()) path = journal::PathOf(dir);
    if (path.empty()) return false;
    return Write(journal::MoveLine(folder, moved, path, st, stored));
  }

  void Keep() {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_ = fd_ >= 0;
  }

  void End() {
    const std::lock_guard<std::mutex> lock(mutex_);
    paths_.clear();
    failed_ = false;
    const bool kept = kept_;
    kept_ = false;
    if (fd_ < 0) return;
    std::string why;
    const int folder =
        kept ? -1 : OpenRunnerFolder(RunnerFolder::kJournals, why);
    if (folder >= 0) {
      unlinkat(folder, name_.c_str(), 0);
      close(folder);
    }
    close(fd_);
    fd_ = -1;
  }

 private:
  // Opens this run's journal on first use: made under a name no restore
  // takes, locked, and only then given its name.
  bool Open() {
    if (failed_) return false;
    if (fd_ >= 0) return true;
    failed_ = true;
    std::string why;
    const int folder = OpenRunnerFolder(RunnerFolder::kJournals, why);
    if (folder < 0) return false;
    const std::string hex = host::UnguessableName().substr(9);
    const std::string made = journal::kNewPrefix + hex;
    const std::string name = hex + journal::kSuffix;
    const int fd =
        openat(folder, made.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
      close(folder);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, journal::kHeader) ||
        renameat(folder, made.c_str(), folder, name.c_str()) != 0 ||
        fsync(folder) != 0) {
      unlinkat(folder, made.c_str(), 0);
      unlinkat(folder, name.c_str(), 0);
      close(fd);
      close(folder);
      return false;
    }
    close(folder);
    fd_ = fd;
    name_ = name;
    failed_ = false;
    return true;
  }

  // A line written in part (a full disk) would spoil the next: after one,
  // nothing more is recorded this run, and so nothing more moved.
  bool Write(const std::string& line) {
    if (WriteAll(fd_, line)) return true;
    failed_ = true;
    return false;
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::string name_;
  bool failed_ = false;  // none could be made or written this run
  bool kept_ = false;    // a folder stays
  std::map<std::pair<dev_t, ino_t>, std::string> paths_;
};

RunJournal& ThisRun() {
  static RunJournal journal;
  return journal;
}

}  // namespace

// --- The operations that record in it ---

bool RecordFolder(int host, const std::string& name) {
  return ThisRun().RecordFolder(host, name);
}

bool RecordMove(const std::string& folder, const std::string& moved, int dir,
                const std::string& stored) {
  return ThisRun().RecordMove(folder, moved, dir, stored);
}

void KeepJournal() { ThisRun().Keep(); }

void EndJournal() { ThisRun().End(); }

}  // namespace kelvane::posix
