// A run interrupted at random moments: by Ctrl-C, a service manager's
// SIGTERM, or the terminal closing. No name may be left that was not there
// before, and every lock file is either gone or whole under its own name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_drives.h"

extern char** environ;

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TreeListing;
using testing::WriteBytes;

constexpr int kDirectories = 300;
constexpr const char* kNames[] = {"PARADOX.NET",  "PDOXUSRS.NET", "PARADOX.LCK",
                                  "PDOXUSRS.LCK", "$PALMEM$",     "TABLE.DB"};

// Every file of the tree and its bytes, by its path below the drive.
using Contents = std::map<std::string, std::string>;

Contents LayTree(const fs::path& drive) {
  Contents contents;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = testing::NumberedName("D", d);
    for (const char* name : kNames) {
      const std::string path = dir + "/" + name;
      const std::string bytes = path + " of a crashed session";
      WriteBytes(drive / path, bytes);
      contents[path] = bytes;
    }
  }
  return contents;
}

struct Started {
  pid_t pid = -1;
  int out = -1;
};

Started Start(const fs::path& work) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string exe = KELVANE_EXE;
  std::string tail = "K";
  char* argv[] = {exe.data(), tail.data(), nullptr};
  Started run;
  const fs::path here = fs::current_path();
  fs::current_path(work);
  EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv, environ),
            0);
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  run.out = out[0];
  return run;
}

// Reads what the run prints (a pipe that fills would hold it up) and
// returns its exit status: 128 and the signal's number when it stopped.
int Finish(Started& run) {
  char buffer[65536];
  while (read(run.out, buffer, sizeof buffer) > 0) {
  }
  close(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);  // killed outright
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InterruptTest, AStoppedRunLeavesNoNameBehindAndEveryFileWhole) {
  // How long a whole run takes here, so that the stops fall all over it.
  std::chrono::microseconds whole{};
  {
    testing::TempDrives drives;
    LayTree(drives.AddDrive('K'));
    const auto start = std::chrono::steady_clock::now();
    Started run = Start(drives.work());
    ASSERT_EQ(Finish(run), 0);
    whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, whole.count());
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    int stopped = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long at = moment(random);
      SCOPED_TRACE(::testing::Message() << "signal " << signal << " after "
                                        << at << " us of " << whole.count());
      testing::TempDrives drives;
      const fs::path drive = drives.AddDrive('K');
      const Contents before = LayTree(drive);
      const std::vector<std::string> names_before = TreeListing(drive);
      Started run = Start(drives.work());
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      kill(run.pid, signal);
      const int status = Finish(run);
      // Ended by the signal itself only before the program was set up to
      // catch it, when it had made nothing yet: a shell sees 128 plus the
      // signal's number either way.
      EXPECT_TRUE(status == 0 || status == 128 + signal ||
                  status == 1000 + signal)
          << status;
      stopped += status == 128 + signal;
      // No name that was not there before, in the drive or where the
      // program ran.
      for (const std::string& name : TreeListing(drive)) {
        EXPECT_TRUE(
            std::binary_search(names_before.begin(), names_before.end(), name))
            << name;
      }
      EXPECT_TRUE(TreeListing(drives.work()).empty());
      // Every file is gone or whole under its own name, and only lock files
      // go.
      for (const auto& [path, bytes] : before) {
        if (testing::EntryExists(drive / path)) {
          EXPECT_EQ(ReadBytes(drive / path), bytes) << path;
        } else {
          EXPECT_FALSE(path.ends_with("TABLE.DB")) << path;
        }
      }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped by signal " << signal;
  }
}

}  // namespace
}  // namespace kelvane
