// The search's progress on a terminal a person watches, and nowhere else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/temp_drives.h"

extern char** environ;

namespace kelvane {
namespace {
namespace fs = std::filesystem;

// Runs the program on drive K with standard error on a pseudo-terminal or a
// pipe, and returns what it wrote there.
std::string StandardError(const fs::path& work, bool terminal) {
  int err[2] = {-1, -1};  // read end, write end
  if (terminal) {
    EXPECT_EQ(openpty(&err[0], &err[1], nullptr, nullptr, nullptr), 0);
  } else {
    EXPECT_EQ(pipe(err), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addclose(&actions, err[1]);
  std::string exe = KELVANE_EXE;
  std::string tail = "K";
  char* argv[] = {exe.data(), tail.data(), nullptr};
  const fs::path here = fs::current_path();
  fs::current_path(work);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(ProgressTest, ShownOnATerminalAndGoneBeforeTheReportGoesOn) {
  testing::TempDrives drives;
  const fs::path k = drives.AddDrive('K');
  for (int d = 0; d < 300; ++d) {
    testing::WriteBytes(k / testing::NumberedName("D", d) / "TABLE.DB", "x");
  }
  testing::WriteBytes(k / "D0" / "PARADOX.NET", "stale");
  const std::string terminal = StandardError(drives.work(), true);
  EXPECT_NE(terminal.find("directories read"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("lock files found"), std::string::npos) << terminal;
  // Whatever was shown last is erased: the status line ends the output.
  EXPECT_TRUE(terminal.ends_with("\r\x1b[K")) << terminal;
  testing::WriteBytes(k / "D0" / "PARADOX.NET", "stale");
  EXPECT_EQ(StandardError(drives.work(), false), "");
}

}  // namespace
}  // namespace kelvane
