// The journal of a run's private folders. Sections: the lines; this run's
// journal; finding what a recorded line names; putting back what a run
// that is gone left.
//
// A journal is a text file of the runner's own folder for journals, one
// per run, locked (flock) by its run for as long as it lives: a journal
// whose lock can be taken belongs to a run that is gone. Each line is a
// record, its fields separated by tabs, every byte that could end a field
// or a line written as %XX:
//   F  host-path device inode folder
//        a private folder, before it is made in the directory host-path
//        (whose device and inode these are); on disk before the folder is
//   M  folder moved dir-path device inode stored
//        a file of the directory dir-path about to be moved from its name
//        stored to moved in that folder ("." for beside it in its own
//        directory); written to the system before the move, not waited for
//        on disk: a kill cannot lose it, a power loss can.

#include "platform/posix/removal_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_names.h"
#include "platform/posix/private_folders.h"
#include "platform/posix/runner_folders.h"

namespace kelvane::posix {
namespace {

// --- The lines ---

constexpr const char* kHeader = "kelvane journal 1\n";
constexpr const char* kSuffix = ".journal";
// A journal while its run sets it up, before it is locked and named.
constexpr const char* kNewPrefix = ".new-";
constexpr const char* kBeside = ".";

std::string Escape(const std::string& field) {
  std::string out;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const int high = HexDigit(field[i + 1]);
    const int low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

bool Number(std::string_view field, unsigned long long& value) {
  if (field.empty() || field.size() > 20) return false;
  value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return true;
}

// Where a directory is: its path and its identity then.
struct Whereabouts {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

std::string Identity(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + "\t" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool ParseWhereabouts(std::string_view path, std::string_view device,
                      std::string_view inode, Whereabouts& where) {
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (!Unescape(path, where.path) || !Number(device, dev) ||
      !Number(inode, ino)) {
    return false;
  }
  where.device = static_cast<dev_t>(dev);
  where.inode = static_cast<ino_t>(ino);
  return true;
}

struct FolderRecord {
  Whereabouts host;
  std::string name;
};

struct MoveRecord {
  std::string folder;  // kBeside for a second name in dir itself
  std::string moved;
  Whereabouts dir;
  std::string stored;
};

struct Journal {
  std::vector<FolderRecord> folders;
  std::vector<MoveRecord> moves;
};

// A line cut short (the run died while writing it) or not understood is
// left out: its move had not begun.
Journal ParseJournal(std::string_view text) {
  Journal journal;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       at = end + 1, end = text.find('\n', at)) {
    const std::vector<std::string_view> f = Fields(text.substr(at, end - at));
    if (f[0] == "F" && f.size() == 5) {
      FolderRecord folder;
      if (ParseWhereabouts(f[1], f[2], f[3], folder.host) &&
          Unescape(f[4], folder.name) && !folder.name.empty()) {
        journal.folders.push_back(std::move(folder));
      }
    } else if (f[0] == "M" && f.size() == 7) {
      MoveRecord move;
      if (Unescape(f[1], move.folder) && Unescape(f[2], move.moved) &&
          ParseWhereabouts(f[3], f[4], f[5], move.dir) &&
          Unescape(f[6], move.stored)) {
        journal.moves.push_back(std::move(move));
      }
    }
  }
  return journal;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The path the system knows the open directory by; empty where it cannot
// tell (no /proc).
std::string PathOf(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> target(4096);
  const ssize_t n = readlink(self.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size() ||
      target[0] != '/') {
    return {};
  }
  return std::string(target.data(), static_cast<std::size_t>(n));
}

// --- This run's journal ---

class RunJournal {
 public:
  bool RecordFolder(int host, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    if (!Open() || fstat(host, &st) != 0) return false;
    const std::string path = PathOf(host);
    if (path.empty()) return false;
    // Its line is on disk before the folder is: no power loss leaves a
    // folder that no journal names.
    return Write("F\t" + Escape(path) + "\t" + Identity(st) + "\t" +
                 Escape(name) + "\n") &&
           fdatasync(fd_) == 0;
  }

  bool RecordMove(const std::string& folder, const std::string& moved, int dir,
                  const std::string& stored) {
    const std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    if (!Open() || fstat(dir, &st) != 0) return false;
    std::string& path = paths_[{st.st_dev, st.st_ino}];
    if (path.empty()) path = PathOf(dir);
    if (path.empty()) return false;
    return Write("M\t" + Escape(folder.empty() ? kBeside : folder) + "\t" +
                 Escape(moved) + "\t" + Escape(path) + "\t" + Identity(st) +
                 "\t" + Escape(stored) + "\n");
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
    const std::string made = kNewPrefix + hex;
    const std::string name = hex + kSuffix;
    const int fd =
        openat(folder, made.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
      close(folder);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, kHeader) ||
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

bool RecordFolder(int host, const std::string& name) {
  return ThisRun().RecordFolder(host, name);
}

bool RecordMove(const std::string& folder, const std::string& moved, int dir,
                const std::string& stored) {
  return ThisRun().RecordMove(folder, moved, dir, stored);
}

void KeepJournal() { ThisRun().Keep(); }

void EndJournal() { ThisRun().End(); }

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
