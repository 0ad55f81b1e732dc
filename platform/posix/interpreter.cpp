#include "platform/interpreter.h"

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
// kelvane-cmd, installed beside the running executable; it is looked for
// there only, never on PATH or in the current directory.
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
  return self.substr(0, slash + 1) + kOwnInterpreter;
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
  std::string switch_c = "/C";
  std::string text = command;
  char* argv[] = {const_cast<char*>(program.c_str()), switch_c.data(),
                  text.data(), nullptr};
  pid_t child = 0;
  const int started =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvane
