// kelvane-cmd: the command interpreter that the Linux build of kelvane hands
// its directory listings to, in place of a DOS COMMAND.COM. It is started as
// "kelvane-cmd /C dir X:\name /s /b >> file".
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/ascii_case.h"
#include "platform/posix/cmd/dir_command.h"
#include "platform/posix/cmd/dir_walk.h"
#include "platform/posix/cmd/list_output.h"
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

// Threads that read directories: as many as the cores this process may run
// on, and at least four, so that a network share has reads in flight even
// on a small machine.
unsigned WalkThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  unsigned count = std::thread::hardware_concurrency();
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return std::max(4u, count);
}

int RunDir(const kelvane::cmd::DirCommand& command) {
  using namespace kelvane;
  cmd::ListOutput output;
  if (!output.Open(command)) {
    return Say("Access denied - " + command.output, kFailed);
  }
  posix::ParentDirectory parent;
  const bool drive_path = command.path.size() >= 2 && command.path[1] == ':';
  const posix::Resolved resolved =
      drive_path ? posix::OpenParentDirectory(command.path, parent)
                 : posix::Resolved::kNotFound;
  if (resolved != posix::Resolved::kOk) {
    const bool written = output.Finish();
    if (!written) return Say("Unable to write the listing completely", kFailed);
    if (resolved == posix::Resolved::kFailed) {
      return Say("Unable to read the drive", kFailed);
    }
    return Say("File not found", kNothingFound);
  }
  cmd::WalkRequest request;
  request.dir_fd = parent.fd;
  request.dos_dir = parent.dos_path;
  request.pattern = parent.name.empty() ? "*" : parent.name;
  request.subdirectories = command.subdirectories;
  request.bare = command.bare;
  const cmd::LineSink sink = [&](std::string_view line) {
    return output.Add(line);
  };
  const cmd::WalkResult result =
      command.subdirectories
          ? cmd::ListMatchesInParallel(request, sink, WalkThreads())
          : cmd::ListMatches(request, sink);
  const bool written = output.Finish();
  if (!written || result.end == cmd::WalkEnd::kSinkFailed) {
    return Say("Unable to write the listing completely", kFailed);
  }
  if (result.end == cmd::WalkEnd::kLostTrack) {
    return Say("A directory moved during the listing", kFailed);
  }
  if (result.end == cmd::WalkEnd::kIncomplete) {
    return Say(std::string("Unable to read every directory: ") +
                   std::strerror(result.error),
               kFailed);
  }
  return result.listed == 0 ? Say("File not found", kNothingFound) : kListed;
}

}  // namespace

int main(int argc, char** argv) {
  // Every directory being read holds a descriptor; take all the system gives.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 &&
      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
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
