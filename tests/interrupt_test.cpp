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
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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

// Standard error goes to errors, a file made for it.
Started Start(const fs::path& work, std::vector<std::string> command,
              const fs::path& errors = "/dev/null") {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  Timing timing = TimeWholeRun();
  std::mt19937 random(std::random_device{}());
  // Runs stopped with some of their lock files removed and some not.
  int stopped_removing = 0;
  for (const Stop& stop : Stops()) {
    int stopped = 0;
    const int attempts = host.wine() ? 4 : 8;
    for (int attempt = 0; attempt < attempts * 2; ++attempt) {
      if (attempt >= attempts && stopped > 0) break;
      // A first run slower than the next (a cold cache, a sanitized build
      // mapping its memory) or a load that changed moves every moment
      // drawn: when none of a round stopped the run, it is timed again.
      if (attempt == attempts) timing = TimeWholeRun();
      std::uniform_int_distribution<long> searching(0, timing.removal.count());
      std::uniform_int_distribution<long> removing(timing.removal.count(),
                                                   timing.whole.count());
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

// --- Runs killed outright ---

// Where the runs of these tests keep their journals: a folder of the test's
// own, which the program finds where it always looks (for root, a mount
// over /var/lib/kelvane in a mount namespace of the run's own; otherwise
// $XDG_STATE_HOME/kelvane), so that no other run on the machine meets them.
class JournalFolder {
 public:
  JournalFolder() {
    char made[] = "/tmp/kelvane-state-XXXXXX";
    EXPECT_NE(mkdtemp(made), nullptr);
    home_ = made;
    journals_ = home_ / "kelvane";
    fs::create_directory(journals_);
    fs::permissions(journals_, fs::perms::owner_all);
  }
  ~JournalFolder() {
    if (!::testing::Test::HasFailure()) fs::remove_all(home_);
  }
  JournalFolder(const JournalFolder&) = delete;
  JournalFolder& operator=(const JournalFolder&) = delete;

  const fs::path& journals() const { return journals_; }

  // The command that runs the program on drive K with its journals here.
  std::vector<std::string> Command() const {
    const std::string exe = TheHost().exe;
    if (geteuid() != 0) {
      setenv("XDG_STATE_HOME", home_.c_str(), 1);
      return {exe, "K"};
    }
    fs::create_directories("/var/lib/kelvane");
    return {"unshare",
            "-m",
            "--propagation",
            "private",
            "sh",
            "-c",
            "mount --bind \"$0\" /var/lib/kelvane && exec \"$@\"",
            journals_.string(),
            exe,
            "K"};
  }

 private:
  fs::path home_;
  fs::path journals_;
};

// A process of its own that runs body, given the read end of a pipe on
// which the test tells it what to do, says when body is done, and keeps
// what it opened until the pipe is closed.
struct Session {
  pid_t pid = -1;
  int tell = -1;
  int done = -1;
  void Tell(char what) const { EXPECT_EQ(write(tell, &what, 1), 1); }
  void WaitDone() const {
    char ignored = 0;
    EXPECT_EQ(read(done, &ignored, 1), 1);
  }
  void End() {
    close(tell);
    close(done);
    waitpid(pid, nullptr, 0);
  }
};

Session StartSession(const std::function<void(int told)>& body) {
  int told[2];
  int done[2];
  EXPECT_EQ(pipe(told), 0);
  EXPECT_EQ(pipe(done), 0);
  Session session;
  session.pid = fork();
  if (session.pid == 0) {
    close(told[1]);
    close(done[0]);
    body(told[0]);
    if (write(done[1], "k", 1) != 1) _exit(1);
    char ignored;
    while (read(told[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  close(told[0]);
  close(done[1]);
  session.tell = told[1];
  session.done = done[0];
  return session;
}

// Users who keep some lock files open, as live Paradox sessions do: every
// tenth directory's PARADOX.NET and PDOXUSRS.NET.
bool IsHeld(const std::string& path) {
  const std::size_t slash = path.find('/');
  return std::stoi(path.substr(1, slash - 1)) % 10 == 0 &&
         (path.ends_with("/PARADOX.NET") || path.ends_with("/PDOXUSRS.NET"));
}

Session HoldFiles(const fs::path& drive, const Contents& contents) {
  return StartSession([&](int) {
    for (const auto& [path, bytes] : contents) {
      if (IsHeld(path)) open((drive / path).c_str(), O_RDWR | O_CLOEXEC);
    }
  });
}

constexpr const char* kLiveBytes = "a live session's lock";
constexpr const char* kLockNames[] = {
    "PARADOX.NET", "PDOXUSRS.NET", "PARADOX.LCK", "PDOXUSRS.LCK", "$PALMEM$"};

// Sessions that start while the run removes: from told 'g' and after
// start, one every so often puts a new lock file of its own in the place of
// a stale one (written beside it, renamed over it) and keeps it open, until
// told 's'. The paths go to the list, a line each, as they are replaced.
Session ReplaceFiles(const fs::path& drive, const fs::path& list,
                     std::chrono::microseconds start,
                     std::chrono::microseconds every) {
  return StartSession([drive, list, start, every](int told) {
    char go = 0;
    if (read(told, &go, 1) != 1) _exit(1);
    std::this_thread::sleep_for(start);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> dir(0, kDirectories - 1);
    std::uniform_int_distribution<int> name(0, 4);
    const int out = open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::set<std::string> replaced;
    for (;;) {
      pollfd stop{told, POLLIN, 0};
      if (poll(&stop, 1, 0) > 0) break;
      const std::string path = testing::NumberedName("D", dir(random)) + "/" +
                               kLockNames[name(random)];
      if (IsHeld(path) || !replaced.insert(path).second) continue;
      if (replaced.size() > 150) break;
      const fs::path beside = (drive / path).parent_path() / "live.tmp";
      const int fd = open(beside.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) continue;
      if (write(fd, kLiveBytes, std::strlen(kLiveBytes)) < 0 ||
          rename(beside.c_str(), (drive / path).c_str()) != 0) {
        close(fd);
        continue;
      }
      const std::string line = path + "\n";
      if (write(out, line.data(), line.size()) < 0) break;
      std::this_thread::sleep_for(every);
    }
    // Past the most: until told to stop.
    char stop = 0;
    while (stop != 's' && read(told, &stop, 1) == 1) {
    }
  });
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       at = end + 1, end = text.find('\n', at)) {
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The entries below dir named like the program's private folders and
// second names, as paths below it; a walk that goes on past entries that
// sessions rename meanwhile.
std::vector<std::string> TakenAside(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator walk(dir, error);
  for (; !error && walk != fs::recursive_directory_iterator();
       walk.increment(error)) {
    const fs::path& path = walk->path();
    if (path.filename().string().starts_with(".kelvane-")) {
      found.push_back(fs::relative(path, dir).string());
    }
  }
  EXPECT_FALSE(error) << error.message();
  std::sort(found.begin(), found.end());
  return found;
}

// What the second run said on standard error of the files it dealt with.
struct Said {
  std::set<std::string> put_back;  // host paths
  std::set<std::string> left;      // host paths where the files stay
  std::vector<std::string> summaries;
};

Said ReadSaid(const std::vector<std::string>& errors) {
  Said said;
  for (const std::string& line : errors) {
    const std::string put = "kelvane: put back ";
    const std::string left = "kelvane: left ";
    if (line.starts_with(put)) {
      said.put_back.insert(
          line.substr(put.size(), line.find(" (") - put.size()));
    } else if (line.starts_with(left)) {
      said.left.insert(
          line.substr(left.size(), line.find(": ", left.size()) - left.size()));
    } else if (line.starts_with("kelvane: after a run that did not finish")) {
      said.summaries.push_back(line);
    }
  }
  return said;
}

// True when the run has some file of the drive aside: in a private
// folder or under a second name.
bool HasFilesAside(const fs::path& drive) {
  const std::vector<std::string> aside = TakenAside(drive);
  return std::any_of(aside.begin(), aside.end(), [&](const std::string& path) {
    std::error_code ignored;
    return !fs::is_directory(drive / path, ignored);
  });
}

// Kills the run at that moment. Where looking, it is stopped there instead
// (SIGSTOP: nothing of it runs on) and looked at, and let go on a little
// at a time until it has files aside or some tries are over; it is killed
// then, and leaves what the look saw.
void KillAt(Started& run, std::string& printed, std::chrono::microseconds at,
            bool looking, const fs::path& drive, std::mt19937& random) {
  Read(run, printed, run.at + at);
  std::uniform_int_distribution<long> a_little(100, 1000);
  for (int look = 0; looking && look < 40; ++look) {
    kill(run.pid, SIGSTOP);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(run.pid), &info,
               WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED || HasFilesAside(drive)) {
      break;
    }
    kill(run.pid, SIGCONT);
    if (Read(run, printed,
             Clock::now() + std::chrono::microseconds(a_little(random)))) {
      break;
    }
  }
  kill(run.pid, SIGKILL);
  kill(run.pid, SIGCONT);
}

// A service stopped with SIGKILL, a crash or a power cut ends a run with
// no chance to put anything back: lock files wait in its private folders,
// one in the place of a live session's file where the session replaced its
// stale lock at that moment. The next run puts them back before it
// searches, says so, and then does its whole job: no file is lost, none
// stays under a strange name, and its report is true.
TEST(InterruptTest, AKilledRunIsMendedByTheNext) {
  const testing::TestedBuild& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (host.wine()) GTEST_SKIP() << "the Windows build takes nothing aside";
  if (geteuid() == 0 && std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace for the runs' journals";
  }
  Timing timing = TimeWholeRun();
  std::mt19937 random(std::random_device{}());
  int with_files_aside = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    if (attempt >= 4 && with_files_aside > 0) break;
    // A machine whose load changed meanwhile moves the removal: after four
    // kills that found nothing aside, the run is timed again.
    if (attempt > 0 && attempt % 4 == 0) timing = TimeWholeRun();
    std::uniform_int_distribution<long> removing(timing.removal.count(),
                                                 timing.whole.count());
    const std::chrono::microseconds at(removing(random));
    SCOPED_TRACE(::testing::Message() << "SIGKILL after " << at.count()
                                      << " us of " << timing.whole.count());
    testing::TempDrives drives;
    const JournalFolder journals;
    const fs::path drive = drives.AddDrive('K');
    const Contents before = LayTree(drive);
    Session holders = HoldFiles(drive, before);
    holders.WaitDone();
    const fs::path list = drives.root() / "replaced.lst";
    // About a hundred replacements over the removal.
    Session sessions = ReplaceFiles(drive, list, timing.removal,
                                    (timing.whole - timing.removal) / 100);

    Started killed = Start(drives.work(), journals.Command());
    sessions.Tell('g');
    std::string printed;
    KillAt(killed, printed, at, attempt % 2 == 1, drive, random);
    const int status = Finish(killed, printed);
    sessions.Tell('s');
    sessions.WaitDone();
    // What the killed run left: the second run must find every file of it.
    const std::vector<std::string> left_behind = TakenAside(drive);
    std::vector<std::string> aside;
    for (const std::string& path : left_behind) {
      if (!fs::is_directory(drive / path)) aside.push_back(path);
    }
    with_files_aside += aside.empty() ? 0 : 1;

    const fs::path errors = drives.root() / "errors.txt";
    Started second = Start(drives.work(), journals.Command(), errors);
    std::string report;
    EXPECT_EQ(Finish(second, report), 0) << report;
    const std::vector<std::string> error_lines = Lines(ReadBytes(errors));
    const Said said = ReadSaid(error_lines);
    SCOPED_TRACE(::testing::PrintToString(error_lines));
    const std::string replaced_text = ReadBytes(list);
    std::vector<std::string> replaced_lines = Lines(replaced_text);
    const std::set<std::string> replaced(replaced_lines.begin(),
                                         replaced_lines.end());
    sessions.End();
    holders.End();

    // Under load a run may end before the moment drawn for its kill; it is
    // then a whole run, of which every check below holds too. A run killed
    // after it has taken files aside is what the loop waits for.
    if (status != 1000 + SIGKILL) {
      EXPECT_LE(status, 1) << printed;
    }
    // Every file the killed run had aside is said, once.
    EXPECT_EQ(said.put_back.size() + said.left.size(), aside.size())
        << ::testing::PrintToString(aside);
    // And summed up, once, when the killed run had made a folder.
    if (!left_behind.empty()) {
      ASSERT_EQ(said.summaries.size(), 1u);
      const auto files = [](std::size_t n) {
        return std::to_string(n) + (n == 1 ? " file" : " files");
      };
      EXPECT_TRUE(said.summaries[0].find(
                      ": " + files(said.put_back.size()) + " put back, " +
                      files(said.left.size()) + " left") != std::string::npos);
    }
    EXPECT_LE(said.summaries.size(), 1u);
    // Nothing under a strange name but what the second run said it left
    // there, its own name being taken by a live session's new file.
    const fs::path drive_path = fs::canonical(drive);
    for (const std::string& path : TakenAside(drive)) {
      EXPECT_EQ(said.left.count((drive_path / path).string()), 1u) << path;
    }
    // No file lost: every held or live file whole under its own name, the
    // tables untouched, every stale lock file gone.
    for (const auto& [path, bytes] : before) {
      if (replaced.count(path) != 0) {
        EXPECT_EQ(ReadBytes(drive / path), kLiveBytes) << path;
      } else if (IsHeld(path) || path.ends_with("TABLE.DB")) {
        EXPECT_EQ(ReadBytes(drive / path), bytes) << path;
      } else {
        EXPECT_FALSE(testing::EntryExists(drive / path)) << path;
      }
    }
    // The second run's report is true of the drive.
    for (const std::string& line : Lines(report)) {
      const std::string deleted = "     Deleted file K:\\";
      const std::string failed = " Failed to delete K:\\";
      std::string path;
      const bool gone = line.starts_with(deleted);
      if (gone) path = line.substr(deleted.size());
      if (line.starts_with(failed)) path = line.substr(failed.size());
      if (path.empty()) continue;
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(testing::EntryExists(drive / path), !gone) << line;
    }
    EXPECT_TRUE(TreeListing(journals.journals()).empty())
        << ::testing::PrintToString(TreeListing(journals.journals()));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(with_files_aside, 0) << "no kill left a file aside";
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
