#include "platform/interpreter.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// The interpreter is COMSPEC when it is set. Otherwise this host has no
// system interpreter that speaks DOS, so the program uses its own,
// kelvane-cmd, beside the running executable (the build tree) or else in
// the helper directory of an install, KELVANE_HELPER_DIR relative to the
// executable's directory, so that a moved install still finds it. It is
// looked for there only, never on PATH or in the current directory.
namespace kelvane {
namespace {

constexpr const char* kOwnInterpreter = "kelvane-cmd";

std::string OwnInterpreterPath() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (length <= 0) return {};
  std::string self(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string own_dir = self.substr(0, slash + 1);
  const std::string beside = own_dir + kOwnInterpreter;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return own_dir + KELVANE_HELPER_DIR "/" + kOwnInterpreter;
}

}  // namespace

bool InterpreterTakesSeveralNames() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec == nullptr || *comspec == '\0';
}

bool RunCommandInterpreter(const std::string& command) {
  const char* comspec = std::getenv("COMSPEC");
  const std::string program =
      (comspec != nullptr && *comspec != '\0') ? comspec : OwnInterpreterPath();
  if (program.empty()) return false;

  // The child gets standard input, output and error and nothing else of
  // ours: every descriptor above them is closed for it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The signals this program ignores are the interpreter's to handle as
  // usual.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGIO);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string switch_c = "/C";
  std::string text = command;
  char* argv[] = {const_cast<char*>(program.c_str()), switch_c.data(),
                  text.data(), nullptr};
  pid_t child = 0;
  const int started = posix_spawn(&child, program.c_str(), &actions,
                                  &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

}  // namespace kelvane
