// kelvane-cmd: the command interpreter that the Linux build of kelvane hands
// its directory listings to, in place of a DOS COMMAND.COM. It is started as
// "kelvane-cmd /C dir X:\name /s /b >> file", or with several names, one
// walk for all: "dir X:\a X:\b /s /b >> file".
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmd/dir_command.h"
#include "cmd/dir_walk.h"
#include "cmd/list_output.h"
#include "platform/dos_names.h"
#include "platform/host_start.h"
#include "platform/posix/drive_paths.h"

namespace {

// The exit status says how the listing went: kListed and kNothingFound
// leave a listing that is whole; kFailed means it is not (a command that
// could not be run, a target refused or not written completely, a
// directory that could not be read), and whatever was listed is a part.
constexpr int kListed = 0;
constexpr int kNothingFound = 1;
constexpr int kFailed = 2;

int Say(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

// Threads that read directories, to start with: one per core this process
// may run on, up to kStartThreads; on a local disk more only contend for
// the kernel's locks. Where each read waits on a server the walk adds
// threads, up to kMostThreads, to keep more round trips in flight.
constexpr unsigned kStartThreads = 8;
constexpr unsigned kMostThreads = 64;

unsigned WalkThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  unsigned count = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return std::clamp(count, 1u, kStartThreads);
}

// The paths of one dir command that start in the same directory: one walk
// lists all their names.
struct WalkGroup {
  kelvane::posix::ParentDirectory parent;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> patterns;
  std::vector<std::size_t>
      path_numbers;  // which path of the command each pattern is
};

int RunDir(const kelvane::cmd::DirCommand& command) {
  using namespace kelvane;
  cmd::ListOutput output;
  if (!output.Open(command)) {
    return Say("Access denied - " + command.output, kFailed);
  }
  std::vector<WalkGroup> groups;
  bool unreadable = false;
  for (std::size_t which = 0; which < command.paths.size(); ++which) {
    const std::string& path = command.paths[which];
    posix::ParentDirectory parent;
    const bool drive_path = path.size() >= 2 && path[1] == ':';
    const posix::Resolved resolved =
        drive_path ? posix::OpenParentDirectory(path, parent)
                   : posix::Resolved::kNotFound;
    if (resolved == posix::Resolved::kFailed) unreadable = true;
    if (resolved != posix::Resolved::kOk) continue;
    struct stat st {};
    fstat(parent.fd, &st);
    const std::string pattern = parent.name.empty() ? "*" : parent.name;
    const auto same =
        std::find_if(groups.begin(), groups.end(), [&](const WalkGroup& group) {
          return group.device == st.st_dev && group.inode == st.st_ino &&
                 group.parent.dos_path == parent.dos_path;
        });
    if (same != groups.end()) {
      close(parent.fd);
      same->patterns.push_back(pattern);
      same->path_numbers.push_back(which);
      continue;
    }
    groups.push_back(
        {std::move(parent), st.st_dev, st.st_ino, {pattern}, {which}});
  }
  // The first path that can be listed is listed as the walk goes; the
  // others' lines are held until it is done, and follow in their order.
  const std::size_t streamed = groups.empty()
                                   ? command.paths.size()
                                   : groups.front().path_numbers.front();
  cmd::HeldLines held(command.paths.size());
  std::vector<std::uint64_t> lines(command.paths.size(), 0);
  cmd::WalkResult result;
  for (std::size_t g = 0; g < groups.size() && !unreadable; ++g) {
    WalkGroup& group = groups[g];
    cmd::WalkRequest request;
    request.dir_fd = group.parent.fd;
    group.parent.fd = -1;  // the walk closes it
    request.dos_dir = group.parent.dos_path;
    request.patterns = group.patterns;
    request.subdirectories = command.subdirectories;
    request.bare = command.bare;
    const cmd::LineSink sink = [&](std::size_t pattern, std::string_view line) {
      const std::size_t which = group.path_numbers[pattern];
      ++lines[which];
      return which == streamed ? output.Add(line) : held.Add(which, line);
    };
    result = command.subdirectories ? cmd::ListMatchesInParallel(
                                          request, sink, WalkThreads(),
                                          cmd::kDefaultReadAhead, kMostThreads)
                                    : cmd::ListMatches(request, sink);
    if (result.end != cmd::WalkEnd::kDone) break;
  }
  for (const WalkGroup& group : groups) {
    if (group.parent.fd >= 0) close(group.parent.fd);
  }
  bool written = true;
  if (result.end == cmd::WalkEnd::kDone && !unreadable) {
    for (std::size_t which = streamed + 1;
         which < command.paths.size() && written; ++which) {
      written = held.Replay(
          which, [&output](std::string_view line) { return output.Add(line); });
    }
  }
  written = output.Finish() && written;
  if (!written || result.end == cmd::WalkEnd::kSinkFailed) {
    return Say("Unable to write the listing completely", kFailed);
  }
  if (unreadable) return Say("Unable to read the drive", kFailed);
  if (result.end == cmd::WalkEnd::kLostTrack) {
    return Say("A directory moved during the listing", kFailed);
  }
  if (result.end == cmd::WalkEnd::kIncomplete) {
    return Say(std::string("Unable to read every directory: ") +
                   std::strerror(result.error),
               kFailed);
  }
  // As the system's dir says it for each name that is nowhere.
  bool listed = false;
  for (const std::uint64_t count : lines) {
    if (count == 0) Say("File not found", kNothingFound);
    listed = listed || count > 0;
  }
  return listed ? kListed : kNothingFound;
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::StartHost();
  if (argc < 3 || kelvane::UpperAscii(argv[1]) != "/C") {
    return Say("Usage: kelvane-cmd /C command", kFailed);
  }
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  kelvane::cmd::DirCommand command;
  const kelvane::cmd::ParseError error =
      kelvane::cmd::ParseDirCommand(text, command);
  if (error != kelvane::cmd::ParseError::kNone) {
    return Say(kelvane::cmd::ParseErrorMessage(error), kFailed);
  }
  return RunDir(command);
}
