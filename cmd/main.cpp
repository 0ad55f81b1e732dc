// kelvane-cmd: the command interpreter that the Linux build of kelvane hands
// its directory listings to, in place of a DOS COMMAND.COM. It is started as
// "kelvane-cmd /C dir X:\name /s /b >> file", or with several names, one
// walk for all: "dir X:\a X:\b /s /b >> file". kelvane itself hands over
// the drives it holds and the list it made, as open descriptors, before
// "/C": "--root=X:FD" for each drive and "--list=FD" for the list, which
// the redirection then writes in place of the file of that name; and
// "--report=FD", a pipe on which the interpreter tells how far it has got
// and where it could not look, in place of any message of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmd/dir_command.h"
#include "cmd/dir_walk.h"
#include "cmd/list_output.h"
#include "platform/dos_names.h"
#include "platform/gap_list.h"
#include "platform/host_start.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/report_pipe.h"
#include "platform/workers.h"

namespace {

using namespace kelvane;

// The exit status says how the listing went: kListed and kNothingFound
// leave a listing that is whole; kFailed means it is not (a command that
// could not be run, a target refused or not written completely, a drive or
// directory that could not be read), and whatever was listed is a part.
constexpr int kListed = 0;
constexpr int kNothingFound = 1;
constexpr int kFailed = 2;

// The pipe kelvane reads beside the listing; -1 when kelvane-cmd was not
// started by kelvane itself, and then it speaks on standard error.
int report_fd = -1;

int Say(const std::string& message, int status) {
  if (report_fd < 0) std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

void Tell(const std::string& line) {
  if (report_fd >= 0) posix::WriteAll(report_fd, line);
}

// Tells kelvane how far the walk has got, at most ten times a second; a
// pipe that is full loses the line rather than hold up the walk.
class ProgressTeller {
 public:
  void Directory(const cmd::WalkResult& so_far) {
    if (report_fd < 0 || ++since_look_ < kLookEvery) return;
    since_look_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const std::string line = posix::ProgressReportLine(
        done_.directories + so_far.directories, done_.listed + so_far.listed);
    const int flags = fcntl(report_fd, F_GETFL);
    fcntl(report_fd, F_SETFL, flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t n =
        write(report_fd, line.data(), line.size());
    fcntl(report_fd, F_SETFL, flags);
  }
  // A walk of one group has ended; the next counts on from it.
  void Ended(const cmd::WalkResult& walk) {
    done_.directories += walk.directories;
    done_.listed += walk.listed;
  }

 private:
  static constexpr unsigned kLookEvery = 32;  // directories between looks
  unsigned since_look_ = 0;
  std::chrono::steady_clock::time_point last_{};
  cmd::WalkResult done_;
};

// Directories read ahead of the listing may hold a descriptor each: at
// most a quarter of those the process may open.
std::size_t ReadAhead() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 ||
      files.rlim_cur == RLIM_INFINITY) {
    return cmd::kDefaultReadAhead;
  }
  return std::clamp<std::size_t>(files.rlim_cur / 4, 1, cmd::kDefaultReadAhead);
}

// The paths of one dir command that start in the same directory: one walk
// lists all their names.
struct WalkGroup {
  posix::ParentDirectory parent;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> patterns;
  std::vector<std::size_t> path_numbers;  // which path each pattern is
};

// What the paths of a command came to before any walk.
struct Groups {
  std::vector<WalkGroup> walks;
  bool unreadable = false;  // a drive or directory on the way failed
};

// Resolves each path and groups those that start in one directory. A path
// whose drive root cannot be opened makes the listing fail: nothing can be
// said of that drive. A directory that is simply not there lists nothing.
Groups GroupPaths(const cmd::DirCommand& command) {
  Groups groups;
  for (std::size_t which = 0; which < command.paths.size(); ++which) {
    const std::string& path = command.paths[which];
    if (path.size() < 2 || path[1] != ':') continue;
    int root = -1;
    if (posix::OpenDriveRoot(path[0], root) != posix::Resolved::kOk) {
      groups.unreadable = true;
      continue;
    }
    close(root);
    posix::ParentDirectory parent;
    const posix::Resolved resolved = posix::OpenParentDirectory(path, parent);
    if (resolved == posix::Resolved::kFailed) groups.unreadable = true;
    if (resolved != posix::Resolved::kOk) continue;
    struct stat st {};
    fstat(parent.fd, &st);
    const std::string pattern = parent.name.empty() ? "*" : parent.name;
    const auto same = std::find_if(
        groups.walks.begin(), groups.walks.end(), [&](const WalkGroup& g) {
          return g.device == st.st_dev && g.inode == st.st_ino &&
                 g.parent.dos_path == parent.dos_path;
        });
    if (same != groups.walks.end()) {
      close(parent.fd);
      same->patterns.push_back(pattern);
      same->path_numbers.push_back(which);
      continue;
    }
    groups.walks.push_back(
        {std::move(parent), st.st_dev, st.st_ino, {pattern}, {which}});
  }
  return groups;
}

// How the walks went, and how many lines each path of the command gave.
struct Listing {
  cmd::WalkResult result;
  std::vector<std::uint64_t> lines;
  GapList gaps;  // by their DOS path text
};

// Walks each group. The first path that can be listed is listed as the
// walk goes; the others' lines are held until it is done.
Listing ListGroups(const cmd::DirCommand& command, Groups& groups,
                   std::size_t streamed, cmd::ListOutput& output,
                   cmd::HeldLines& held) {
  Listing listing;
  listing.lines.assign(command.paths.size(), 0);
  ProgressTeller teller;
  for (WalkGroup& group : groups.walks) {
    if (groups.unreadable) break;
    cmd::WalkRequest request;
    request.dir_fd = group.parent.fd;
    group.parent.fd = -1;  // the walk closes it
    request.dos_dir = group.parent.dos_path;
    request.patterns = cmd::NamePatterns(group.patterns);
    request.subdirectories = command.subdirectories;
    request.bare = command.bare;
    request.progress = [&teller](const cmd::WalkResult& so_far) {
      teller.Directory(so_far);
    };
    // kelvane passes on a stop it was asked for: the walk ends at the next
    // directory, the listing whole up to there.
    request.stopped = StopRequested;
    const cmd::LineSink sink = [&](std::size_t pattern, std::string_view line) {
      const std::size_t which = group.path_numbers[pattern];
      ++listing.lines[which];
      return which == streamed ? output.Add(line) : held.Add(which, line);
    };
    // On one core a reader thread would only take turns with the lister at
    // it: the lister reads alone until it is seen waiting on the file
    // system.
    const unsigned readers = UsableCores() > 1 ? WorkerGrowth::StartCount() : 0;
    listing.result =
        command.subdirectories
            ? cmd::ListMatchesInParallel(request, sink, readers, ReadAhead(),
                                         WorkerGrowth::kMostWorkers)
            : cmd::ListMatches(request, sink);
    teller.Ended(listing.result);
    listing.gaps.Merge(listing.result.gaps);
    if (listing.result.end != cmd::WalkEnd::kDone) break;
  }
  for (const WalkGroup& group : groups.walks) {
    if (group.parent.fd >= 0) close(group.parent.fd);
  }
  return listing;
}

// The held lines of every path after the streamed one, in their order.
bool ReplayHeld(std::size_t streamed, std::size_t paths, cmd::HeldLines& held,
                cmd::ListOutput& output) {
  bool written = true;
  for (std::size_t which = streamed + 1; which < paths && written; ++which) {
    written = held.Replay(
        which, [&output](std::string_view line) { return output.Add(line); });
  }
  return written;
}

int ExitStatus(const Listing& listing, bool unreadable, bool written) {
  // Stopped, it ends as a shell expects of a stopped program.
  if (listing.result.end == cmd::WalkEnd::kStopped) return StopStatus();
  // kelvane and the administrator are told of the gaps by their host
  // paths.
  GapList gaps = listing.gaps;
  for (std::string& gap : gaps.first) gap = posix::HostPath(gap);
  Tell(posix::GapsReportLine(gaps.count));
  for (const std::string& gap : gaps.first) Tell(posix::GapReportLine(gap));
  if (!written || listing.result.end == cmd::WalkEnd::kSinkFailed) {
    return Say("Unable to write the listing completely", kFailed);
  }
  if (unreadable) return Say("Unable to read the drive", kFailed);
  if (listing.result.end == cmd::WalkEnd::kLostTrack) {
    return Say("A directory moved during the listing", kFailed);
  }
  if (listing.result.end == cmd::WalkEnd::kIncomplete) {
    return Say(std::string("Unable to read every directory: ") +
                   std::strerror(listing.result.error),
               kFailed);
  }
  if (!gaps.empty()) {
    return Say("Unable to search " + gaps.CountText() + gaps.NamesText(),
               kFailed);
  }
  // As the system's dir says it for each name that is nowhere.
  bool listed = false;
  for (const std::uint64_t count : listing.lines) {
    if (count == 0) Say("File not found", kNothingFound);
    listed = listed || count > 0;
  }
  return listed ? kListed : kNothingFound;
}

int RunDir(const cmd::DirCommand& command, int handed_list) {
  cmd::ListOutput output;
  if (!output.Open(command, handed_list)) {
    return Say("Access denied - " + command.output, kFailed);
  }
  Groups groups = GroupPaths(command);
  const std::size_t streamed = groups.walks.empty()
                                   ? command.paths.size()
                                   : groups.walks.front().path_numbers.front();
  cmd::HeldLines held(command.paths.size());
  const Listing listing = ListGroups(command, groups, streamed, output, held);
  bool written = true;
  if (listing.result.end == cmd::WalkEnd::kDone && !groups.unreadable) {
    written = ReplayHeld(streamed, command.paths.size(), held, output);
  }
  written = output.Finish() && written;
  return ExitStatus(listing, groups.unreadable, written);
}

// A descriptor number handed over by kelvane; -1 when the text is none.
int Descriptor(std::string_view text) {
  if (text.empty() || text.size() > 6) return -1;
  int fd = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd > STDERR_FILENO ? fd : -1;
}

// Takes the "--root=X:FD", "--list=FD" and "--report=FD" options that come
// before "/C". False when one is not what kelvane hands over.
bool TakeHandedFiles(int argc, char** argv, int& next, int& list) {
  for (; next < argc; ++next) {
    const std::string_view arg = argv[next];
    struct stat st {};
    if (arg.starts_with("--root=") && arg.size() > 9 && arg[8] == ':') {
      const int fd = Descriptor(arg.substr(9));
      if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
      posix::AdoptDriveRoot(arg[7], fd);
    } else if (arg.starts_with("--report=")) {
      report_fd = Descriptor(arg.substr(9));
      if (report_fd < 0 || fstat(report_fd, &st) != 0 ||
          !S_ISFIFO(st.st_mode)) {
        report_fd = -1;
        return false;
      }
    } else if (arg.starts_with("--list=")) {
      list = Descriptor(arg.substr(7));
      if (list < 0 || fstat(list, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
      }
    } else {
      return true;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  StartHost();
  int next = 1;
  int handed_list = -1;
  if (!TakeHandedFiles(argc, argv, next, handed_list) || argc - next < 2 ||
      UpperAscii(argv[next]) != "/C") {
    return Say("Usage: kelvane-cmd [--root=X:FD ...] [--list=FD] /C command",
               kFailed);
  }
  std::string text = argv[next + 1];
  for (int i = next + 2; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  cmd::DirCommand command;
  const cmd::ParseError error = cmd::ParseDirCommand(text, command);
  if (error != cmd::ParseError::kNone) {
    return Say(cmd::ParseErrorMessage(error), kFailed);
  }
  return RunDir(command, handed_list);
}
