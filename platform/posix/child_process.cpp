#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kelvane::posix {
namespace {

constexpr const char* kSystemDirectories[] = {
    "/usr/bin", "/usr/sbin",      "/bin",
    "/sbin",    "/usr/local/bin", "/usr/local/sbin"};

std::chrono::steady_clock::time_point Now() {
  return std::chrono::steady_clock::now();
}

// A descriptor above standard error, so that the child's own 0 to 2 can be
// set up without overwriting it; -1 on failure (fd is closed then).
int MoveAboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// The child leads its own process group: whatever it started ends with it.
void KillAndReap(pid_t child) {
  kill(-child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the pipe to its end within the deadline and the size bound; false
// when either was passed or reading failed.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline,
             std::size_t size_limit, std::string& out) {
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now());
    if (left.count() <= 0) return false;
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (out.size() + static_cast<std::size_t>(got) > size_limit) return false;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// How the wait for a child whose output has ended came out: it ended
// (status set), it was still running at the deadline, or it cannot be
// waited for (it is no child of this process any more).
enum class Reaped { kEnded, kRunning, kLost };

Reaped ReapBy(pid_t child, std::chrono::steady_clock::time_point deadline,
              int& status) {
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return Reaped::kEnded;
    if (done < 0 && errno != EINTR) return Reaped::kLost;
    if (Now() >= deadline) return Reaped::kRunning;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int StartChild(const ChildStart& start, pid_t& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int first = STDERR_FILENO + 1;
  for (std::size_t i = 0; i < start.handed.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, start.handed[i],
                                     first + static_cast<int>(i));
  }
  if (start.output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, start.output, STDOUT_FILENO);
  }
  for (const int stream : start.null_streams) {
    posix_spawn_file_actions_addopen(
        &actions, stream, "/dev/null",
        stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(
      &actions, first + static_cast<int>(start.handed.size()));
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (start.own_group) {
    flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  std::vector<std::string> words{start.program};
  words.insert(words.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = start.environment;
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int started =
      posix_spawn(&child, start.program.c_str(), &actions, &attributes,
                  argv.data(), variables.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started;
}

std::string FindSystemProgram(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  for (const char* directory : kSystemDirectories) {
    std::string path = std::string(directory) + "/" + std::string(name);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

std::optional<std::string> ReadProgramOutput(
    const std::string& program, const std::vector<std::string>& arguments,
    std::chrono::milliseconds time_limit, std::size_t size_limit) {
  const auto deadline = Now() + time_limit;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  const int read_end = MoveAboveStandard(ends[0]);
  const int write_end = MoveAboveStandard(ends[1]);
  if (read_end < 0 || write_end < 0) {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
    return std::nullopt;
  }

  // Often run as root by a user whose environment, descriptors and terminal
  // the program must not hand on: the child sees /dev/null, the pipe and
  // a fixed environment only, in a process group of its own, so that a
  // timeout ends whatever it started.
  ChildStart start;
  start.program = program;
  start.arguments = arguments;
  start.null_streams = {STDIN_FILENO, STDERR_FILENO};
  start.output = write_end;
  start.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  start.own_group = true;
  pid_t child = 0;
  const int started = StartChild(start, child);
  close(write_end);
  if (started != 0) {
    close(read_end);
    return std::nullopt;
  }

  std::string output;
  const bool read_whole = ReadAll(read_end, deadline, size_limit, output);
  close(read_end);
  int status = 0;
  const Reaped reaped =
      read_whole ? ReapBy(child, deadline, status) : Reaped::kRunning;
  if (reaped == Reaped::kRunning) KillAndReap(child);
  if (reaped != Reaped::kEnded) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace kelvane::posix
