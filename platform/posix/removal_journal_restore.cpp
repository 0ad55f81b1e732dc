// Putting back what runs that are gone left in their private folders
// (RestoreFromJournals of removal_journal.h). Sections: finding what a
// recorded line names; putting back what a run that is gone left; taking
// the journals of runs that are gone.
//
// A journal whose lock can be taken belongs to a run that is gone. Its
// lines (removal_journal_lines.h) name directories by path and identity:
// each is opened from the root one component at a time without following
// a link, and only if it is still the directory recorded. A file goes back
// under its own name, or beside it where the name is taken; a folder that
// is not the runner's alone is never entered.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/host_names.h"
#include "platform/posix/private_folders.h"
#include "platform/posix/removal_journal.h"
#include "platform/posix/removal_journal_lines.h"
#include "platform/posix/runner_folders.h"

namespace kelvane::posix {
namespace {

using journal::FolderRecord;
using journal::Journal;
using journal::kBeside;
using journal::kNewPrefix;
using journal::kSuffix;
using journal::MoveRecord;
using journal::ParseJournal;
using journal::PathOf;
using journal::Whereabouts;

// --- Finding what a recorded line names ---

// The directory at the recorded path, opened one component at a time from
// the root without following a link, and only if it is still the
// directory recorded: users may have renamed, replaced or linked anything
// on the way since. -1 with why otherwise.
int OpenRecordedDirectory(const Whereabouts& where, std::string& why) {
  if (where.path.empty() || where.path.front() != '/') {
    why = "its path is not recorded";
    return -1;
  }
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 1;
  while (fd >= 0 && at < where.path.size()) {
    std::size_t slash = where.path.find('/', at);
    if (slash == std::string::npos) slash = where.path.size();
    const std::string name = where.path.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    const int next =
        name == "." || name == ".."
            ? -1
            : openat(fd, name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = name == "." || name == ".." ? ENOENT : errno;
    close(fd);
    fd = next;
    if (fd < 0) errno = error;
  }
  if (fd < 0) {
    why = DescribeError(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != where.device ||
      st.st_ino != where.inode) {
    close(fd);
    why = "it is another directory now";
    return -1;
  }
  return fd;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> EntriesOf(int dir) {
  std::vector<std::string> names;
  const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = listed < 0 ? nullptr : fdopendir(listed);
  if (stream == nullptr) {
    if (listed >= 0) close(listed);
    return names;
  }
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// --- Putting back what a run that is gone left ---

std::string Joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

constexpr const char* kAside = " (taken aside by a run that did not finish)";

struct Restore {
  std::vector<std::string> lines;
  int put_back = 0;
  int left = 0;
  int folders_removed = 0;
  bool anything = false;  // some journal recorded a folder or a move
  // A file stays in a private folder, where only the runner can reach it:
  // its journal stays too, for the next run to try again.
  bool in_folder = false;

  void PutBack(const std::string& where) {
    lines.push_back("put back " + where + kAside);
    ++put_back;
  }
  void Left(const std::string& where, const std::string& why) {
    lines.push_back("left " + where + ": " + why + kAside);
    ++left;
  }
  void LeftInFolder(const std::string& where, const std::string& why) {
    Left(where, why);
    in_folder = true;
  }
};

// Puts the recorded file that stands as moved in from (a private folder,
// or its own directory) back under its name; where the name is taken, it
// goes beside it under a new unguessable name, where its owner can reach
// it. shown is from's path, for the user.
void PutBackMove(int from, const std::string& shown, const MoveRecord& move,
                 Restore& restore) {
  std::string why;
  const Descriptor dir(OpenRecordedDirectory(move.dir, why));
  const std::string at = Joined(shown, move.moved);
  const bool beside = move.folder == kBeside;
  const auto stays = [&](const std::string& why_it_stays) {
    if (beside) {
      restore.Left(at, why_it_stays);
    } else {
      restore.LeftInFolder(at, why_it_stays);
    }
  };
  if (dir.get() < 0) {
    stays(move.dir.path + ", its directory: " + why);
    return;
  }
  const std::string home = Joined(move.dir.path, move.stored);
  if (renameat2(from, move.moved.c_str(), dir.get(), move.stored.c_str(),
                RENAME_NOREPLACE) == 0) {
    restore.PutBack(home);
    return;
  }
  if (errno != EEXIST || beside) {
    stays(errno == EEXIST ? home + " is taken" : DescribeError(errno));
    return;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string second = host::UnguessableName();
    if (renameat2(from, move.moved.c_str(), dir.get(), second.c_str(),
                  RENAME_NOREPLACE) == 0) {
      restore.Left(Joined(move.dir.path, second), home + " is taken");
      return;
    }
    if (errno != EEXIST) break;
  }
  stays(home + " is taken");
}

// Puts back the files still in one recorded private folder, says what is
// in it that the journal does not place, and removes it when empty. A
// folder that is not the runner's alone (another user put one of that name
// there) is not entered.
void RestoreFolder(const FolderRecord& folder, const Journal& journal,
                   Restore& restore) {
  std::string why;
  const Descriptor host(OpenRecordedDirectory(folder.host, why));
  const std::string shown = Joined(folder.host.path, folder.name);
  if (host.get() < 0) {
    if (std::any_of(
            journal.moves.begin(), journal.moves.end(),
            [&](const MoveRecord& m) { return m.folder == folder.name; })) {
      restore.LeftInFolder(shown, "its directory cannot be reached: " + why);
    }
    return;
  }
  const Descriptor fd(host::OpenOwnFolder(host.get(), folder.name));
  if (fd.get() < 0) {
    if (errno == EPERM) {
      restore.lines.push_back(shown +
                              " is not the folder a run made: left alone");
    } else if (errno != ENOENT) {
      restore.LeftInFolder(shown, DescribeError(errno));
    }
    return;
  }
  std::set<std::string> recorded;
  for (const MoveRecord& move : journal.moves) {
    struct stat st {};
    if (move.folder == folder.name &&
        fstatat(fd.get(), move.moved.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      recorded.insert(move.moved);
      PutBackMove(fd.get(), shown, move, restore);
    }
  }
  // Files whose lines a power loss took: where they came from is not known.
  for (const std::string& name : EntriesOf(fd.get())) {
    if (recorded.count(name) == 0) {
      restore.LeftInFolder(Joined(shown, name),
                           "where it came from is not recorded");
    }
  }
  struct stat opened {};
  struct stat named {};
  if (fstat(fd.get(), &opened) == 0 &&
      fstatat(host.get(), folder.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) ==
          0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
      unlinkat(host.get(), folder.name.c_str(), AT_REMOVEDIR) == 0) {
    ++restore.folders_removed;
  }
}

// A second name beside a file's own, on a file system where files are not
// moved into a folder.
void RestoreBeside(const MoveRecord& move, Restore& restore) {
  std::string why;
  const Descriptor dir(OpenRecordedDirectory(move.dir, why));
  struct stat st {};
  if (dir.get() >= 0 &&
      fstatat(dir.get(), move.moved.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    PutBackMove(dir.get(), move.dir.path, move, restore);
  }
}

void RestoreJournal(const Journal& journal, Restore& restore) {
  restore.anything =
      restore.anything || !journal.folders.empty() || !journal.moves.empty();
  for (const FolderRecord& folder : journal.folders) {
    RestoreFolder(folder, journal, restore);
  }
  for (const MoveRecord& move : journal.moves) {
    if (move.folder == kBeside) RestoreBeside(move, restore);
  }
}

// --- Taking the journals of runs that are gone ---

bool ReadAll(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The journal of that name when its run is gone: open and locked, so that
// no other run restores it at the same time. -1 for a run still under way
// (its lock is held), for one another run restored meanwhile, and for
// anything that is not the runner's own file.
int TakeJournal(int folder, const std::string& name) {
  const int fd = openat(folder, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Files(int n) {
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

}  // namespace

std::vector<std::string> RestoreFromJournals(bool look_only) {
  std::string why;
  const Descriptor folder(OpenRunnerFolder(RunnerFolder::kJournals, why));
  if (folder.get() < 0) {
    return {"no journal of private folders can be kept (" + why +
            "): lock files are removed where they are"};
  }
  Restore restore;
  int gone_runs = 0;
  for (const std::string& name : EntriesOf(folder.get())) {
    const bool set_up = name.starts_with(kNewPrefix);
    if (!set_up && !name.ends_with(kSuffix)) continue;
    const Descriptor fd(TakeJournal(folder.get(), name));
    if (fd.get() < 0) continue;
    std::string text;
    if (!set_up) {
      if (!ReadAll(fd.get(), text)) continue;
      const Journal journal = ParseJournal(text);
      if (look_only) {
        gone_runs += journal.folders.empty() && journal.moves.empty() ? 0 : 1;
        continue;
      }
      restore.in_folder = false;
      RestoreJournal(journal, restore);
      if (restore.in_folder) {
        restore.lines.push_back("its journal stays, for the next run: " +
                                Joined(PathOf(folder.get()), name));
        continue;
      }
    }
    if (!look_only) unlinkat(folder.get(), name.c_str(), 0);
  }
  if (gone_runs > 0) {
    return {std::to_string(gone_runs) + (gone_runs == 1 ? " run" : " runs") +
            " that did not finish left private folders, as their journals "
            "in " +
            PathOf(folder.get()) +
            " record; a run without -n puts back what is in them"};
  }
  if (!restore.anything) return restore.lines;
  restore.lines.push_back(
      "after a run that did not finish: " + Files(restore.put_back) +
      " put back, " + Files(restore.left) + " left where said, " +
      std::to_string(restore.folders_removed) + " private folders removed");
  return restore.lines;
}

}  // namespace kelvane::posix
