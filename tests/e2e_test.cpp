// Runs the scenario table against a built executable:
//   kelvane_e2e_tests --exe=build/kelvane
//   kelvane_e2e_tests --exe=build-win/kelvane.exe --wineprefix=PREFIX
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/e2e/scenario_builders.h"
#include "tests/e2e_scenarios.h"
#include "tests/temp_drives.h"
#include "tests/tested_build.h"

extern char** environ;

namespace kelvane::testing {
namespace {
namespace fs = std::filesystem;

struct Host : TestedBuild {
  std::string line_end() const { return wine() ? "\r\n" : "\n"; }
};

Host& TheHost() {
  static Host host;
  return host;
}

struct RunResult {
  int status = -1;
  std::string out;
};

// The program's arguments: the scenario's list, "$ROOT" in each standing
// for the test's directory, else its tail as the one argument, else none.
std::vector<std::string> ProgramArguments(const Scenario& s) {
  if (!s.args.empty()) {
    std::vector<std::string> args = s.args;
    const char* root = std::getenv("ROOT");
    for (std::string& arg : args) {
      const std::size_t at = arg.find("$ROOT");
      if (at != std::string::npos && root != nullptr) arg.replace(at, 5, root);
    }
    return args;
  }
  if (!s.tail.empty()) return {s.tail};
  return {};
}

// Runs the executable with the scenario's arguments, in the current
// directory, behind the wrapper command given, and collects its standard
// output: through a pipe, or a pseudo-terminal when asked.
RunResult RunProgram(const Host& host, std::vector<std::string> args,
                     const fs::path& error_log, const Scenario& s) {
  if (host.wine()) args.push_back("wine");
  if (host.wine() && !s.wine_run.empty()) {
    // The helper starts the program by its Windows name.
    args.push_back(host.holder());
    args.push_back("run");
    args.insert(args.end(), s.wine_run.begin(), s.wine_run.end());
    args.push_back(WindowsName(host.exe));
  } else {
    args.push_back(host.exe);
  }
  for (const std::string& arg : ProgramArguments(s)) args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_fds[2] = {-1, -1};  // read end, write end
  if (s.on_terminal) {
    if (openpty(&out_fds[0], &out_fds[1], nullptr, nullptr, nullptr) != 0) {
      return {};
    }
  } else if (pipe(out_fds) != 0) {
    return {};
  }
  int err_fds[2] = {-1, -1};  // a terminal's, where standard error is one
  if (s.errors_on_terminal &&
      openpty(&err_fds[0], &err_fds[1], nullptr, nullptr, nullptr) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  if (s.errors_on_terminal) {
    posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err_fds[0]);
    posix_spawn_file_actions_addclose(&actions, err_fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out_fds[0]);
  posix_spawn_file_actions_addclose(&actions, out_fds[1]);
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_fds[1]);
  if (err_fds[1] >= 0) close(err_fds[1]);
  RunResult result;
  std::string errors;
  // Both streams are read as they come, so that the program never waits
  // on a full one; a negative descriptor is one that has ended.
  pollfd streams[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  char buffer[65536];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& stream : streams) {
      if (stream.fd < 0 || stream.revents == 0) continue;
      const ssize_t n = read(stream.fd, buffer, sizeof buffer);
      // The end, or EIO once a terminal's last writer left.
      if (n <= 0) {
        stream.fd = -1;
        continue;
      }
      (&stream == &streams[0] ? result.out : errors)
          .append(buffer, static_cast<std::size_t>(n));
    }
    if (s.close_output_early && result.out.find('\n') != std::string::npos) {
      result.out.resize(result.out.find('\n') + 1);
      break;
    }
  }
  close(out_fds[0]);
  if (err_fds[0] >= 0) {
    close(err_fds[0]);
    WriteBytes(error_log, errors);
  }
  if (started != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Starts the executable in directory, its standard output and error into
// files; -1 when it could not be started.
pid_t StartRun(const Host& host, const std::vector<std::string>& arguments,
               const fs::path& directory, const fs::path& out,
               const fs::path& err) {
  std::vector<std::string> args;
  if (host.wine()) args.push_back("wine");
  args.push_back(host.exe);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  const int started =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// The run's exit status; -1 when it could not be started, or had to be
// ended after two minutes (runs that wait for each other for ever).
int WaitForRun(pid_t pid) {
  int status = 0;
  for (int wait = 0; pid > 0 && wait < 12000; ++wait) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return -1;
}

fs::path HostPath(const TempDrives& drives, const std::string& text) {
  if (text.starts_with("/")) return drives.root() / text.substr(1);
  const char lower = static_cast<char>(std::tolower(text[0]));
  fs::path path = drives.root() / (std::string("drive_") + lower);
  std::size_t start = 3;
  while (start <= text.size()) {
    const std::size_t end = text.find('\\', start);
    path /= text.substr(start, end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

std::string LinkTarget(const TempDrives& drives, const std::string& text) {
  return (text.starts_with("/") || (text.size() > 1 && text[1] == ':'))
             ? HostPath(drives, text).string()
             : text;
}

std::vector<std::string> SplitLines(const std::string& out,
                                    const std::string& line_end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find(line_end, start);
    if (end == std::string::npos) {
      lines.push_back(out.substr(start));
      break;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + line_end.size();
  }
  return lines;
}

// dir and every entry below it, not following links, with what a change to
// it would show: kind, permissions, size, modification and change times, and
// a file's bytes.
std::vector<std::string> TreeSnapshot(const fs::path& dir) {
  std::vector<std::string> names = TreeListing(dir);
  names.insert(names.begin(), ".");  // what was made and removed shows here
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      entries.push_back(name + " vanished while it was looked at");
      continue;
    }
    std::string entry = name + " mode " + std::to_string(st.st_mode) +
                        " size " + std::to_string(st.st_size) + " mtime " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " ctime " +
                        std::to_string(st.st_ctim.tv_sec) + "." +
                        std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) entry += " bytes " + ReadBytes(path);
    entries.push_back(entry);
  }
  return entries;
}

// Every entry of dir, dir itself first, with its access time, read without
// setting any: directories are listed through descriptors opened with
// O_NOATIME, which the test, as root or as the owner, may use.
void AccessTimes(int dir, const std::string& shown,
                 std::vector<std::string>& entries) {
  struct stat st {};
  if (fstat(dir, &st) == 0) {
    entries.push_back(shown + " atime " + std::to_string(st.st_atim.tv_sec) +
                      "." + std::to_string(st.st_atim.tv_nsec));
  }
  const int scan = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NOATIME);
  DIR* listing = scan < 0 ? nullptr : fdopendir(scan);
  if (listing == nullptr) {
    if (scan >= 0) close(scan);
    entries.push_back(shown + " cannot be listed");
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const int child =
        openat(dirfd(listing), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    if (fstat(child, &st) == 0 && S_ISDIR(st.st_mode)) {
      const int sub = openat(child, ".", O_RDONLY | O_DIRECTORY | O_NOATIME);
      if (sub >= 0) {
        AccessTimes(sub, shown + "/" + name, entries);
        close(sub);
      }
    } else if (fstat(child, &st) == 0) {
      entries.push_back(shown + "/" + name + " atime " +
                        std::to_string(st.st_atim.tv_sec) + "." +
                        std::to_string(st.st_atim.tv_nsec));
    }
    close(child);
  }
  closedir(listing);
}

std::vector<std::string> AccessTimes(const fs::path& dir) {
  std::vector<std::string> entries;
  const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {dir.string() + " is not there"};
  AccessTimes(fd, ".", entries);
  close(fd);
  return entries;
}

// Whether this machine lets a test mount bindfs in a namespace of its own.
bool CanMountBindfs() {
  static const bool can = [] {
    const std::string probe =
        "command -v bindfs >/dev/null && unshare -m " +
        InShell(
            R"sh(d=$(mktemp -d) && bindfs "$d" "$d" && umount "$d"; rmdir "$d")sh") +
        " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
  }();
  return can;
}

// Whether this machine lets a test mount a small file system of its own.
bool CanMountPrivately() {
  static const bool can =
      std::system(
          "unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' "
          ">/dev/null 2>&1") == 0;
  return can;
}

// The shell words that make the scenario's run mounts, run the command
// given after them and take the mounts away again, keeping its status.
std::string RunMountsScript(const TempDrives& drives, const Scenario& s) {
  std::string mount;
  std::string unmount;
  for (const RunMount& m : s.run_mounts) {
    const std::string path = ShellWord(HostPath(drives, m.path).string());
    if (m.how == "bindfs") {
      mount += "bindfs " + path + " " + path + " || exit 125; ";
    } else {
      mount += "mount --bind " + path + " " + path +
               " && mount -o remount,bind,strictatime " + path +
               " || exit 125; ";
    }
    unmount.insert(0, "umount " + path + "; ");
  }
  return mount + "\"$@\"; status=$?; " + unmount + "exit $status";
}

}  // namespace

void PrintTo(const Scenario& scenario, std::ostream* os) {
  *os << scenario.name;
}

namespace {

// One scenario in three steps: lay its tree, with the users around it; run
// the program; check what it printed and what it left on the drives.
class ScenarioTest : public ::testing::TestWithParam<Scenario> {
 protected:
  // Skips the scenario where this build or this machine cannot run it.
  void SetUp() override {
    ASSERT_FALSE(host_.exe.empty()) << "no --exe given";
    if (host_.wine() && s_.linux_only) GTEST_SKIP() << "Linux interpreter only";
    if (!host_.wine() && s_.wine_only) GTEST_SKIP() << "Windows only";
    if (host_.wine()) {
      setenv("WINEDEBUG", "-all", 1);
    } else {
      unsetenv("COMSPEC");
    }
    if ((s_.work_fs_kib > 0 || !s_.namespace_script.empty()) &&
        !CanMountPrivately()) {
      GTEST_SKIP() << "this machine does not let the test mount a file system";
    }
    if (!s_.run_mounts.empty()) {
      ASSERT_FALSE(host_.wine()) << "run mounts are for the Linux build";
      if (!CanMountPrivately()) {
        GTEST_SKIP()
            << "this machine does not let the test mount a file system";
      }
      for (const RunMount& m : s_.run_mounts) {
        if (m.how == "bindfs" && !CanMountBindfs()) {
          GTEST_SKIP() << "bindfs cannot be mounted here";
        }
      }
    }
  }

  // The drives and their entries, the users and sessions around them, and
  // what the checks compare with afterwards.
  void LayTree() {
    drives_.emplace(host_.wine() ? fs::path(host_.wine_prefix) : fs::path());
    for (const char d : s_.drives) drives_->AddDrive(d);
    // Under Wine the current directory is also the network share
    // \\kelvane\work, for a run started from there (kNetworkWork).
    if (host_.wine()) drives_->ShareWork("kelvane", "work");
    for (const TreeEntry& e : s_.tree) ASSERT_NO_FATAL_FAILURE(LayEntry(e));
    ASSERT_NO_FATAL_FAILURE(StartUsers());
    for (const std::string& k : s_.kept) kept_bytes_.push_back(Snapshot(k));
    if (s_.drives_unchanged) trees_before_ = DriveTrees();
    work_before_ = TreeListing(drives_->work());
  }

  // The program's run behind the wrapper the scenario asks for, with the
  // runs that meet it; the processes left holding files end with it.
  void RunKelvane() {
    setenv("KELVANE_CMD",
           (fs::path(host_.exe).parent_path() / "kelvane-cmd").c_str(), 1);
    if (!s_.comspec_script.empty()) {
      setenv("COMSPEC", WriteScript("comspec.sh", s_.comspec_script).c_str(),
             1);
    }
    Scenario run_as = s_;
    ASSERT_NO_FATAL_FAILURE(PrepareMeetings(run_as));
    std::thread meeting([this] { RunMeetings(); });
    const std::vector<std::string> command = Wrapper();
    // Taken last before the run and first after it: only the run's reads
    // come between.
    if (s_.access_times_unchanged) atimes_before_ = DriveAccessTimes();
    run_ = RunProgram(host_, command, ErrorLog(), run_as);
    meeting.join();
    if (s_.access_times_unchanged) atimes_after_ = DriveAccessTimes();
    EndHolders();
  }

  void CheckOutcome() const {
    if (s_.access_times_unchanged) {
      EXPECT_EQ(atimes_after_, atimes_before_) << "access times";
    }
    EXPECT_EQ(run_.status, s_.status);
    const std::vector<std::string> errors = CheckedErrors();
    const std::vector<std::string> printed = CheckedLines();
    CheckMeetings(printed, errors);
    CheckFilesLeft();
  }

 private:
  fs::path At(const std::string& text) const {
    return HostPath(*drives_, text);
  }
  fs::path DrivePath(char d) const { return At(std::string(1, d) + ":"); }
  // A user's session has a runtime folder of its own, where its runs meet.
  fs::path Runtime() const { return drives_->root() / "runtime"; }
  fs::path ErrorLog() const { return drives_->root() / "stderr.log"; }

  // Writes the shell script into the test's directory and returns its path.
  fs::path WriteScript(const std::string& name, const std::string& body,
                       fs::perms perms = fs::perms::owner_all) const {
    const fs::path script = drives_->root() / name;
    WriteBytes(script, "#!/bin/sh\n" + body);
    fs::permissions(script, perms);
    return script;
  }

  void LayEntry(const TreeEntry& e) const {
    const fs::path path = At(e.path);
    if (!e.link_to.empty()) {
      MakeSymlink(path, LinkTarget(*drives_, e.link_to));
    } else if (!e.hard_link_to.empty()) {
      fs::create_hard_link(At(e.hard_link_to), path);
    } else if (e.fifo) {
      MakeDirectories(path.parent_path());
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << e.path;
    } else if (e.directory) {
      MakeDirectories(path);
    } else {
      WriteBytes(path, e.bytes);
    }
    if (e.read_only) MakeReadOnly(path);
  }

  // The environment the scenario's scripts see, the drives opened to other
  // users where the scenario has them, the attacker's script and the
  // sessions'.
  void StartUsers() const {
    const fs::path& root = drives_->root();
    setenv("ROOT", root.c_str(), 1);
    const std::string as_attacker =
        "setpriv --reuid=65534 --regid=65534 --clear-groups";
    setenv("AS_ATTACKER", as_attacker.c_str(), 1);
    if (s_.as_ordinary_user) {
      MakeDirectories(Runtime());
      ASSERT_EQ(chown(Runtime().c_str(), 65534, 65534), 0);
      fs::permissions(Runtime(), fs::perms::owner_all);
    }
    if (!s_.attacker_script.empty() || s_.as_ordinary_user) {
      // Everyone may reach the drives and write in them and in the current
      // directory, as on a shared server.
      const std::string open_up =
          "chmod 755 " + ShellWord(root.string()) + " " +
          ShellWord(drives_->prefix().string()) + " && find " +
          ShellWord(root.string()) +
          " -mindepth 1 -type d \\( -name 'drive_*' -o -name work -o -path "
          "'*/drive_*/*' \\) -exec chmod 777 {} +";
      ASSERT_EQ(std::system(open_up.c_str()), 0);
    }
    if (!s_.attacker_script.empty()) {
      const fs::path script = WriteScript(
          "attacker.sh", s_.attacker_script,
          fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
      ASSERT_EQ(
          std::system((as_attacker + " " + ShellWord(script.string())).c_str()),
          0);
    }
    setenv("KELVANE_HOLDER", host_.holder().c_str(), 1);
    if (!s_.sessions_script.empty()) {
      ASSERT_EQ(
          std::system(WriteScript("sessions.sh", s_.sessions_script).c_str()),
          0);
    }
  }

  // What a kept path holds: its bytes, or what kind of entry it is.
  std::string Snapshot(const std::string& k) const {
    const fs::path path = At(k);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      return std::string("<fifo>");
    return IsDirectoryEntry(path) ? std::string("<dir>") : ReadBytes(path);
  }

  std::vector<std::vector<std::string>> DriveTrees() const {
    std::vector<std::vector<std::string>> trees;
    for (const char d : s_.drives) trees.push_back(TreeSnapshot(DrivePath(d)));
    return trees;
  }

  std::vector<std::vector<std::string>> DriveAccessTimes() const {
    std::vector<std::vector<std::string>> times;
    for (const char d : s_.drives) times.push_back(AccessTimes(DrivePath(d)));
    return times;
  }

  // Runs that meet this one: started once it is at its first search, which
  // then waits until each says that it waits. Sets up where each runs and
  // writes, and the scenario's own run's pause (run_as).
  void PrepareMeetings(Scenario& run_as) {
    met_.resize(s_.meeting_runs.size());
    if (s_.meeting_runs.empty()) return;
    ASSERT_TRUE(s_.comspec_script.empty());
    std::string waits;
    for (std::size_t i = 0; i < s_.meeting_runs.size(); ++i) {
      meeting_dirs_.push_back(At(s_.meeting_runs[i].directory));
      MakeDirectories(meeting_dirs_.back());
      meeting_out_.push_back(drives_->root() /
                             ("meeting" + std::to_string(i) + ".out"));
      meeting_err_.push_back(drives_->root() /
                             ("meeting" + std::to_string(i) + ".err"));
      waits += host_.wine() ? ";" + WindowsName(meeting_err_.back().string())
                            : " " + ShellWord(meeting_err_.back().string());
    }
    if (host_.wine()) {
      run_as.wine_run.push_back("--comspec=" + WindowsName(host_.holder()));
      run_as.wine_run.push_back("--set=KELVANE_PAUSE_SEARCH=" +
                                WindowsName(Paused().string()) + waits);
      return;
    }
    // Each run's first search waits until every run that meets it says it
    // waits, or every run is at its first search too: then they all search
    // at once.
    const fs::path script = WriteScript(
        "comspec.sh", "paused=" + ShellWord(Paused().string()) + "\nruns=" +
                          std::to_string(s_.meeting_runs.size() + 1) + "\n" +
                          R"sh(mark="$paused.$PPID"
if [ ! -e "$mark" ]; then
  : > "$paused"
  : > "$mark"
  n=0
  while [ $n -lt 6000 ] &&
      [ "$(ls "$paused".* | wc -l)" -lt $runs ]; do
    said=yes
    for f in)sh" + waits + R"sh(; do
      grep -q 'waiting for another run' "$f" 2>/dev/null || said=no
    done
    [ $said = yes ] && break
    sleep 0.01; n=$((n+1))
  done
fi
exec "$KELVANE_CMD" "$@"
)sh");
    setenv("COMSPEC", script.c_str(), 1);
  }

  fs::path Paused() const { return drives_->root() / "paused"; }

  void RunMeetings() {
    if (s_.meeting_runs.empty()) return;
    for (int wait = 0; wait < 12000 && !EntryExists(Paused()); ++wait) {
      usleep(10000);
    }
    std::vector<pid_t> runs;
    for (std::size_t i = 0; i < s_.meeting_runs.size(); ++i) {
      runs.push_back(StartRun(host_, s_.meeting_runs[i].args, meeting_dirs_[i],
                              meeting_out_[i], meeting_err_[i]));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      met_[i].status = WaitForRun(runs[i]);
    }
  }

  // The command the program runs behind, as the scenario asks: a mount
  // namespace, a descriptor limit, an ordinary user, a small current
  // directory or mounts of its own; none otherwise.
  std::vector<std::string> Wrapper() const {
    std::vector<std::string> command;
    if (!s_.namespace_script.empty()) {
      command = {"unshare", "-m", "--propagation", "private",
                 WriteScript("namespace.sh", s_.namespace_script).string()};
    } else if (s_.descriptor_limit > 0) {
      const std::string limit = std::to_string(s_.descriptor_limit);
      command = {"prlimit", "--nofile=" + limit + ":" + limit};
    } else if (s_.as_ordinary_user) {
      command = {"env",           "XDG_RUNTIME_DIR=" + Runtime().string(),
                 "setpriv",       "--reuid=65534",
                 "--regid=65534", "--clear-groups"};
    } else if (s_.work_fs_kib > 0) {
      // Wine's server opens the files its programs name, so under Wine the
      // run gets a server of its own inside the mount namespace, ended with
      // it (sessions started before it end too).
      const std::string run =
          host_.wine() ? "{ wineserver -k 2>/dev/null; \"$@\"; status=$?; "
                         "wineserver -k 2>/dev/null; exit $status; }"
                       : "exec \"$@\"";
      command = {"unshare",
                 "-m",
                 "sh",
                 "-c",
                 "mount -t tmpfs -o size=" + std::to_string(s_.work_fs_kib) +
                     "k tmpfs \"$0\" && cd \"$0\" && " + run,
                 drives_->work().string()};
    }
    if (!s_.run_mounts.empty()) {
      command = {"unshare", "-m", "sh", "-c", RunMountsScript(*drives_, s_),
                 "sh"};
    }
    return command;
  }

  // Processes left holding files open end with the run.
  void EndHolders() const {
    std::ifstream pids(drives_->root() / "holders.pids");
    std::vector<pid_t> holders;
    for (pid_t holder = 0; pids >> holder;) {
      kill(holder, SIGKILL);
      holders.push_back(holder);
    }
    // Under Wine a file that was deleted while a session held it goes only
    // once the session is gone and Wine has closed what it held.
    for (int wait = 0; wait < 500; ++wait) {
      if (std::none_of(holders.begin(), holders.end(),
                       [](pid_t p) { return kill(p, 0) == 0; })) {
        break;
      }
      usleep(10000);
    }
    if (host_.wine() && !holders.empty()) usleep(200000);
  }

  // The run's standard error, judged, line by line.
  std::vector<std::string> CheckedErrors() const {
    std::vector<std::string> errors =
        SplitLines(ReadBytes(ErrorLog()), host_.line_end());
    if (host_.wine()) {
      // Under Wine the Windows build says once what it cannot see; the
      // scenarios' standard error is the rest.
      EXPECT_LE(std::count(errors.begin(), errors.end(), WineNoteLine()), 1);
      errors.erase(std::remove(errors.begin(), errors.end(), WineNoteLine()),
                   errors.end());
    }
    if (s_.error_lines) {
      EXPECT_EQ(errors, *s_.error_lines) << "standard error";
    }
    if (s_.check_errors) s_.check_errors(errors);
    return errors;
  }

  // The run's console output, judged, line by line.
  std::vector<std::string> CheckedLines() const {
    const std::vector<std::string>& lines =
        host_.wine() && !s_.wine_lines.empty() ? s_.wine_lines : s_.lines;
    std::string expected;
    for (std::string line : lines) {
      // "$ROOT" stands for the test's directory, as in the arguments.
      const std::size_t at = line.find("$ROOT");
      if (at != std::string::npos) {
        line.replace(at, 5, drives_->root().string());
      }
      expected += line + host_.line_end();
    }
    // A terminal ends its lines with CR LF whatever the program wrote.
    const std::string line_end = s_.on_terminal ? "\r\n" : host_.line_end();
    const std::vector<std::string> printed = SplitLines(run_.out, line_end);
    if (s_.check_lines) {
      s_.check_lines(printed);
    } else if (host_.wine() && !s_.wine_order_free.empty()) {
      // Same lines, but in each run of one kind the order may differ.
      EXPECT_TRUE(run_.out.ends_with(host_.line_end()));
      EXPECT_EQ(SortReportRuns(printed), SortReportRuns(lines))
          << "order not compared: " << s_.wine_order_free;
    } else {
      EXPECT_EQ(run_.out, expected);
    }
    return printed;
  }

  void CheckMeetings(const std::vector<std::string>& printed,
                     const std::vector<std::string>& errors) const {
    if (!s_.check_meeting) return;
    std::vector<RunOutput> all = {{run_.status, printed, errors}};
    for (std::size_t i = 0; i < met_.size(); ++i) {
      RunOutput run = met_[i];
      run.lines = SplitLines(ReadBytes(meeting_out_[i]), host_.line_end());
      run.errors = SplitLines(ReadBytes(meeting_err_[i]), host_.line_end());
      all.push_back(run);
    }
    s_.check_meeting(all);
  }

  // What is gone, what is kept whole, and that nothing else was made,
  // changed or left behind.
  void CheckFilesLeft() const {
    for (const fs::path& dir : meeting_dirs_) {
      EXPECT_FALSE(EntryExists(dir / "____temp.lst")) << dir;
      EXPECT_FALSE(EntryExists(dir / "____lock.lst")) << dir;
    }
    for (const std::string& g : s_.gone) {
      EXPECT_FALSE(EntryExists(At(g))) << g;
    }
    for (std::size_t i = 0; i < s_.kept.size(); ++i) {
      ASSERT_TRUE(EntryExists(At(s_.kept[i]))) << s_.kept[i];
      EXPECT_EQ(Snapshot(s_.kept[i]), kept_bytes_[i]) << s_.kept[i];
    }
    // Neither list file nor a probe file is ever left behind: only what was
    // planted in the current directory may still be there.
    for (const std::string& left : TreeListing(drives_->work())) {
      const auto& others = s_.left_by_others;
      EXPECT_TRUE(std::find(work_before_.begin(), work_before_.end(), left) !=
                      work_before_.end() ||
                  std::find(others.begin(), others.end(), left) != others.end())
          << "left in the current directory: " << left;
    }
    for (const char d : s_.drives) {
      EXPECT_FALSE(EntryExists(At(std::string(1, d) + ":\\____temp.lst")));
    }
    if (s_.drives_unchanged) {
      EXPECT_EQ(DriveTrees(), trees_before_);
    }
  }

  const Scenario& s_ = GetParam();
  const Host& host_ = TheHost();
  std::optional<TempDrives> drives_;
  // Before the run: the kept paths' bytes, the drives' trees where they
  // must not change, the current directory's listing.
  std::vector<std::string> kept_bytes_;
  std::vector<std::vector<std::string>> trees_before_;
  std::vector<std::string> work_before_;
  // Each meeting run's current directory, output and error files, and what
  // it came to.
  std::vector<fs::path> meeting_dirs_;
  std::vector<fs::path> meeting_out_;
  std::vector<fs::path> meeting_err_;
  std::vector<RunOutput> met_;
  std::vector<std::vector<std::string>> atimes_before_;
  std::vector<std::vector<std::string>> atimes_after_;
  RunResult run_;
};

TEST_P(ScenarioTest, PrintsTheLinesAndDeletesOnlyTheLockFiles) {
  ASSERT_NO_FATAL_FAILURE(LayTree());
  ASSERT_NO_FATAL_FAILURE(RunKelvane());
  CheckOutcome();
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  std::string name;
  for (const char c : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTest,
                         ::testing::ValuesIn(AllScenarios()), ScenarioName);

}  // namespace
}  // namespace kelvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  kelvane::testing::TakeBuildArguments(argc, argv, kelvane::testing::TheHost());
  return RUN_ALL_TESTS();
}
