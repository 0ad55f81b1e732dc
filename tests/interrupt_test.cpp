// A run interrupted at random moments of a removal of 3,000 lock files. On
// Linux by Ctrl-C, a service manager's SIGTERM, or the terminal closing;
// the Windows build under Wine by Ctrl-C (which Wine passes on to the
// program as SIGINT), Ctrl-Break, the console closing and a shutdown (sent
// by the Windows helper, tests/win32/holder.cpp, the way Windows sends
// them). No name may be left that was not there before, and every lock
// file is either gone or whole under its own name.
//   kelvane_interrupt_tests --exe=build/kelvane
//   kelvane_interrupt_tests --exe=build-win/kelvane.exe --wineprefix=PREFIX
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/temp_drives.h"
#include "tests/tested_build.h"

extern char** environ;

namespace kelvane {
namespace {
namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TreeListing;
using testing::WriteBytes;
using Clock = std::chrono::steady_clock;

testing::TestedBuild& TheHost() {
  static testing::TestedBuild host;
  return host;
}

// One way to ask the program to stop: a signal sent to its process, or a
// console control event that the Windows helper sends.
struct Stop {
  const char* name;
  int signal = 0;
  const char* event = nullptr;  // the helper's name for it
};

// What a shell sees of a run that stopped: 128 plus the signal's number on
// Linux; on Windows STATUS_CONTROL_C_EXIT, of which Wine hands Linux the
// low byte.
constexpr unsigned kControlCExit = 0xC000013A;

int StoppedStatus(const Stop& stop) {
  return TheHost().wine() ? static_cast<int>(kControlCExit & 0xff)
                          : 128 + stop.signal;
}

// A run that nobody stops.
constexpr Stop kNoStop{"none"};

std::vector<Stop> Stops() {
  if (!TheHost().wine()) {
    return {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  }
  return {{"Ctrl-C", SIGINT},
          {"Ctrl-Break", 0, "break"},
          {"the console closing", 0, "close"},
          {"a shutdown", 0, "shutdown"}};
}

constexpr int kDirectories = 600;
constexpr const char* kNames[] = {"PARADOX.NET",  "PDOXUSRS.NET", "PARADOX.LCK",
                                  "PDOXUSRS.LCK", "$PALMEM$",     "TABLE.DB"};
// Five lock files in each directory, beside a table.
constexpr std::size_t kLockFiles = kDirectories * 5;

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

// The command that runs the program on drive K, and stops it after delay
// when the helper sends the stop.
std::vector<std::string> Command(const Stop& stop,
                                 std::chrono::milliseconds delay) {
  const testing::TestedBuild& host = TheHost();
  if (!host.wine()) return {host.exe, "K"};
  if (stop.event == nullptr) return {"wine", host.exe, "K"};
  return {"wine",
          host.holder(),
          "event",
          stop.event,
          std::to_string(delay.count()),
          testing::WindowsName(host.exe),
          "K"};
}

struct Started {
  pid_t pid = -1;
  int out = -1;
  Clock::time_point at;
};

Started Start(const fs::path& work, std::vector<std::string> command) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  // A group of its own, so that a run that does not end is ended with
  // what it started.
  posix_spawnattr_t group;
  posix_spawnattr_init(&group);
  posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Started run;
  const fs::path here = fs::current_path();
  fs::current_path(work);
  run.at = Clock::now();
  EXPECT_EQ(
      posix_spawnp(&run.pid, argv[0], &actions, &group, argv.data(), environ),
      0);
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&group);
  close(out[1]);
  run.out = out[0];
  return run;
}

// Reads what the run prints (a pipe that fills would hold it up) until the
// time given, or to its end; notes when the removal began. True once the
// output ended.
bool Read(Started& run, std::string& printed, Clock::time_point until,
          Clock::time_point* removal = nullptr) {
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - Clock::now());
    pollfd ready{run.out, POLLIN, 0};
    if (left.count() <= 0 ||
        poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      return false;
    }
    const ssize_t count = read(run.out, buffer, sizeof buffer);
    if (count <= 0) return true;
    printed.append(buffer, static_cast<std::size_t>(count));
    if (removal != nullptr && *removal == Clock::time_point{} &&
        printed.find("Attempting to delete") != std::string::npos) {
      *removal = Clock::now();
    }
  }
}

// Far longer than a whole run takes, stopped or not.
constexpr std::chrono::seconds kLongestRun(120);

// Reads the rest of what the run prints and returns its exit status: 1000
// and the signal's number when a signal ended it outright. A run that does
// not end is ended, with every Windows process of the prefix (which this
// test has to itself), and fails the test.
int Finish(Started& run, std::string& printed,
           Clock::time_point* removal = nullptr) {
  if (!Read(run, printed, run.at + kLongestRun, removal)) {
    ADD_FAILURE() << "the run did not end:\n" << printed;
    if (TheHost().wine()) {
      EXPECT_EQ(std::system("wineserver -k"), 0);
    } else {
      kill(-run.pid, SIGKILL);
    }
  }
  close(run.out);
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How long a whole run takes here, and when its removal begins, so that
// the stops fall all over it, half of them on the removal.
struct Timing {
  std::chrono::microseconds removal{};
  std::chrono::microseconds whole{};
};

Timing TimeWholeRun() {
  testing::TempDrives drives(TheHost().wine_prefix);
  LayTree(drives.AddDrive('K'));
  Started run = Start(drives.work(), Command(kNoStop, {}));
  std::string printed;
  Clock::time_point removal{};
  EXPECT_EQ(Finish(run, printed, &removal), 0) << printed;
  const auto end = Clock::now();
  EXPECT_NE(removal, Clock::time_point{}) << printed;
  const auto since_start = [&](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - run.at);
  };
  return {since_start(removal), since_start(end)};
}

TEST(InterruptTest, AStoppedRunLeavesNoNameBehindAndEveryFileWhole) {
  const testing::TestedBuild& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (host.wine()) setenv("WINEDEBUG", "-all", 1);
  const Timing timing = TimeWholeRun();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> searching(0, timing.removal.count());
  std::uniform_int_distribution<long> removing(timing.removal.count(),
                                               timing.whole.count());
  // Runs stopped with some of their lock files removed and some not.
  int stopped_removing = 0;
  for (const Stop& stop : Stops()) {
    int stopped = 0;
    for (int attempt = 0; attempt < (host.wine() ? 4 : 8); ++attempt) {
      const std::chrono::microseconds at(attempt % 2 == 0 ? searching(random)
                                                          : removing(random));
      SCOPED_TRACE(::testing::Message()
                   << stop.name << " after " << at.count() << " us of "
                   << timing.whole.count() << " (removal from "
                   << timing.removal.count() << ")");
      testing::TempDrives drives(host.wine_prefix);
      const fs::path drive = drives.AddDrive('K');
      const Contents before = LayTree(drive);
      const std::vector<std::string> names_before = TreeListing(drive);
      Started run = Start(
          drives.work(),
          Command(stop,
                  std::chrono::duration_cast<std::chrono::milliseconds>(at)));
      std::string printed;
      if (stop.signal != 0) {
        Read(run, printed, run.at + at);
        kill(run.pid, stop.signal);
      }
      const int status = Finish(run, printed);
      // Ended by the signal itself only before the program was set up to
      // catch it, when it had made nothing yet: a shell sees 128 plus the
      // signal's number either way. (Under Wine a stop that comes before
      // that ends the program with status 0.)
      EXPECT_TRUE(status == 0 || status == StoppedStatus(stop) ||
                  (stop.signal != 0 && status == 1000 + stop.signal))
          << status << "\n"
          << printed;
      // No name that was not there before, in the drive or where the
      // program ran.
      for (const std::string& name : TreeListing(drive)) {
        EXPECT_TRUE(
            std::binary_search(names_before.begin(), names_before.end(), name))
            << name;
      }
      EXPECT_TRUE(TreeListing(drives.work()).empty())
          << ::testing::PrintToString(TreeListing(drives.work()));
      // Every file is gone or whole under its own name, and only lock files
      // go.
      std::size_t gone = 0;
      for (const auto& [path, bytes] : before) {
        if (testing::EntryExists(drive / path)) {
          EXPECT_EQ(ReadBytes(drive / path), bytes) << path;
        } else {
          EXPECT_FALSE(path.ends_with("TABLE.DB")) << path;
          ++gone;
        }
      }
      if (status == StoppedStatus(stop)) {
        ++stopped;
        stopped_removing += gone > 0 && gone < kLockFiles;
      }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped by " << stop.name;
  }
  EXPECT_GT(stopped_removing, 0) << "no run was stopped during its removal";
}

// A search that does not end by itself, like one of a share that takes
// hours: asked to stop, the program ends the interpreter too, and the run
// ends, leaving nothing behind. A service manager's SIGTERM, and under Wine
// a Ctrl-C or a Ctrl-Break, reach the program alone. (The test fails once
// the run is past kLongestRun.)
TEST(InterruptTest, AStopEndsTheSearchUnderWay) {
  const testing::TestedBuild& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  testing::TempDrives drives(host.wine_prefix);
  WriteBytes(drives.AddDrive('K') / "T" / "PARADOX.NET", "stale");
  Stop stop{"SIGTERM", SIGTERM};
  std::vector<std::string> command = {host.exe, "K"};
  const fs::path endless = drives.root() / "endless.sh";
  if (host.wine()) {
    setenv("WINEDEBUG", "-all", 1);
    stop = {"Ctrl-Break", 0, "break"};
    command = Command(stop, std::chrono::seconds(3));
    // The helper itself stands as the interpreter, one that never ends, in
    // front of the program's name and drive.
    command.insert(command.end() - 2,
                   {"--comspec=" + testing::WindowsName(host.holder()),
                    "--set=KELVANE_ENDLESS_SEARCH=1"});
  } else {
    WriteBytes(endless, "#!/bin/sh\nexec sleep 1000\n");
    fs::permissions(endless, fs::perms::owner_all);
    setenv("COMSPEC", endless.c_str(), 1);
  }
  Started run = Start(drives.work(), command);
  unsetenv("COMSPEC");
  std::string printed;
  if (stop.signal != 0) {
    Read(run, printed, run.at + std::chrono::seconds(1));
    kill(run.pid, stop.signal);
  }
  EXPECT_EQ(Finish(run, printed), StoppedStatus(stop)) << printed;
  EXPECT_NE(printed.find(" Searching for lock files on drive K.."),
            std::string::npos)
      << printed;
  EXPECT_TRUE(TreeListing(drives.work()).empty())
      << ::testing::PrintToString(TreeListing(drives.work()));
  EXPECT_EQ(ReadBytes(drives.root() / "drive_k" / "T" / "PARADOX.NET"),
            "stale");
}

// A run that waits for another run's turn on its drive ends when asked to
// stop, before it searches or deletes anything, and leaves nothing behind.
TEST(InterruptTest, AStopEndsTheWaitForAnotherRun) {
  const testing::TestedBuild& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (host.wine()) GTEST_SKIP() << "signals to Linux processes";
  testing::TempDrives drives(host.wine_prefix);
  WriteBytes(drives.AddDrive('K') / "T" / "PARADOX.NET", "stale");
  // The first run holds the drive for as long as its search takes: ever.
  const fs::path endless = drives.root() / "endless.sh";
  WriteBytes(endless, "#!/bin/sh\nexec sleep 1000\n");
  fs::permissions(endless, fs::perms::owner_all);
  setenv("COMSPEC", endless.c_str(), 1);
  Started first = Start(drives.work(), {host.exe, "K"});
  unsetenv("COMSPEC");
  std::string first_printed;
  Read(first, first_printed, first.at + std::chrono::seconds(1));
  ASSERT_NE(first_printed.find(" Searching for lock files on drive K.."),
            std::string::npos)
      << first_printed;
  const fs::path other = drives.root() / "other";
  fs::create_directory(other);
  for (const Stop& stop : Stops()) {
    SCOPED_TRACE(stop.name);
    Started second = Start(other, {host.exe, "K"});
    std::string printed;
    Read(second, printed, second.at + std::chrono::seconds(1));
    kill(second.pid, stop.signal);
    EXPECT_EQ(Finish(second, printed), StoppedStatus(stop)) << printed;
    EXPECT_EQ(printed.find("Searching"), std::string::npos) << printed;
    EXPECT_TRUE(TreeListing(other).empty())
        << ::testing::PrintToString(TreeListing(other));
  }
  kill(first.pid, SIGTERM);
  EXPECT_EQ(Finish(first, first_printed), 128 + SIGTERM) << first_printed;
  EXPECT_EQ(ReadBytes(drives.root() / "drive_k" / "T" / "PARADOX.NET"),
            "stale");
}

// A program that a service runs is told of every user who logs off: the
// run goes on to its end.
TEST(InterruptTest, AUserLoggingOffDoesNotStopTheRun) {
  const testing::TestedBuild& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (!host.wine()) GTEST_SKIP() << "Windows only";
  setenv("WINEDEBUG", "-all", 1);
  testing::TempDrives drives(host.wine_prefix);
  const fs::path drive = drives.AddDrive('K');
  const Contents before = LayTree(drive);
  // While the drive is searched.
  Started run = Start(
      drives.work(),
      Command({"a user logging off", 0, "logoff"}, std::chrono::seconds(1)));
  std::string printed;
  EXPECT_EQ(Finish(run, printed), 0) << printed;
  EXPECT_TRUE(TreeListing(drives.work()).empty())
      << ::testing::PrintToString(TreeListing(drives.work()));
  for (const auto& [path, bytes] : before) {
    EXPECT_EQ(testing::EntryExists(drive / path), path.ends_with("TABLE.DB"))
        << path;
  }
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kelvane::testing::TakeBuildArguments(argc, argv, kelvane::TheHost());
  return RUN_ALL_TESTS();
}
