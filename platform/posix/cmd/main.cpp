// kelvane-cmd: the command interpreter that the Linux build of kelvane hands
// its directory listings to, in place of a DOS COMMAND.COM. It is started as
// "kelvane-cmd /C dir X:\name /s /b >> file".
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/ascii_case.h"
#include "platform/posix/cmd/dir_command.h"
#include "platform/posix/cmd/dir_walk.h"
#include "platform/posix/cmd/list_output.h"
#include "platform/posix/drive_paths.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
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
  if (!output.Open(command)) return Fail("Access denied - " + command.output);
  posix::ParentDirectory parent;
  const bool drive_path = command.path.size() >= 2 && command.path[1] == ':';
  if (!drive_path || posix::OpenParentDirectory(command.path, parent) !=
                         posix::Resolved::kOk) {
    output.Finish();
    return Fail("File not found");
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
    return Fail("Unable to write the listing completely");
  }
  if (result.end == cmd::WalkEnd::kLostTrack) {
    return Fail("A directory moved during the listing");
  }
  return result.listed == 0 ? Fail("File not found") : 0;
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
    return Fail("Usage: kelvane-cmd /C command");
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
    return Fail(kelvane::cmd::ParseErrorMessage(error));
  }
  return RunDir(command);
}
