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
  static const bool can =
      std::system(
          "command -v bindfs >/dev/null && unshare -m sh -c 'd=$(mktemp -d) "
          "&& bindfs \"$d\" \"$d\" && umount \"$d\"; rmdir \"$d\"' "
          ">/dev/null 2>&1") == 0;
  return can;
}

// The shell words that make the scenario's run mounts, run the command
// given after them and take the mounts away again, keeping its status.
std::string RunMountsScript(const TempDrives& drives, const Scenario& s);

// Whether this machine lets a test mount a small file system of its own.
bool CanMountPrivately() {
  static const bool can =
      std::system(
          "unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' "
          ">/dev/null 2>&1") == 0;
  return can;
}

std::string RunMountsScript(const TempDrives& drives, const Scenario& s) {
  std::string mount;
  std::string unmount;
  for (const RunMount& m : s.run_mounts) {
    std::string path = HostPath(drives, m.path).string();
    path.insert(path.begin(), '\'');
    path.push_back('\'');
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

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, PrintsTheLinesAndDeletesOnlyTheLockFiles) {
  const Scenario& s = GetParam();
  const Host& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (host.wine() && s.linux_only) GTEST_SKIP() << "Linux interpreter only";
  if (!host.wine() && s.wine_only) GTEST_SKIP() << "Windows only";
  if (host.wine()) {
    setenv("WINEDEBUG", "-all", 1);
  } else {
    unsetenv("COMSPEC");
  }

  if ((s.work_fs_kib > 0 || !s.namespace_script.empty()) &&
      !CanMountPrivately()) {
    GTEST_SKIP() << "this machine does not let the test mount a file system";
  }
  if (!s.run_mounts.empty()) {
    ASSERT_FALSE(host.wine()) << "run mounts are for the Linux build";
    if (!CanMountPrivately()) {
      GTEST_SKIP() << "this machine does not let the test mount a file system";
    }
    for (const RunMount& m : s.run_mounts) {
      if (m.how == "bindfs" && !CanMountBindfs()) {
        GTEST_SKIP() << "bindfs cannot be mounted here";
      }
    }
  }

  TempDrives drives(host.wine() ? fs::path(host.wine_prefix) : fs::path());
  for (const char d : s.drives) drives.AddDrive(d);
  // Under Wine the current directory is also the network share
  // \\kelvane\work, for a run started from there (kNetworkWork).
  if (host.wine()) drives.ShareWork("kelvane", "work");
  for (const TreeEntry& e : s.tree) {
    const fs::path path = HostPath(drives, e.path);
    if (!e.link_to.empty()) {
      MakeSymlink(path, LinkTarget(drives, e.link_to));
    } else if (!e.hard_link_to.empty()) {
      fs::create_hard_link(HostPath(drives, e.hard_link_to), path);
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

  setenv("ROOT", drives.root().c_str(), 1);
  const std::string as_attacker =
      "setpriv --reuid=65534 --regid=65534 --clear-groups";
  setenv("AS_ATTACKER", as_attacker.c_str(), 1);
  if (!s.attacker_script.empty() || s.as_ordinary_user) {
    // Everyone may reach the drives and write in them and in the current
    // directory, as on a shared server.
    const std::string open_up =
        "chmod 755 '" + drives.root().string() + "' '" +
        drives.prefix().string() + "' && find '" + drives.root().string() +
        "' -mindepth 1 -type d \\( -name 'drive_*' -o -name work -o -path "
        "'*/drive_*/*' \\) -exec chmod 777 {} +";
    ASSERT_EQ(std::system(open_up.c_str()), 0);
  }
  if (!s.attacker_script.empty()) {
    const fs::path script = drives.root() / "attacker.sh";
    WriteBytes(script, "#!/bin/sh\n" + s.attacker_script);
    fs::permissions(script, fs::perms::all & ~fs::perms::group_write &
                                ~fs::perms::others_write);
    ASSERT_EQ(std::system((as_attacker + " '" + script.string() + "'").c_str()),
              0);
  }
  setenv("KELVANE_HOLDER", host.holder().c_str(), 1);
  if (!s.sessions_script.empty()) {
    const fs::path script = drives.root() / "sessions.sh";
    WriteBytes(script, "#!/bin/sh\n" + s.sessions_script);
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  const auto snapshot = [&](const std::string& k) {
    const fs::path path = HostPath(drives, k);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      return std::string("<fifo>");
    return IsDirectoryEntry(path) ? std::string("<dir>") : ReadBytes(path);
  };
  std::vector<std::string> kept_bytes;
  for (const std::string& k : s.kept) kept_bytes.push_back(snapshot(k));
  const auto drive_trees = [&] {
    std::vector<std::vector<std::string>> trees;
    for (const char d : s.drives) {
      trees.push_back(TreeSnapshot(HostPath(drives, std::string(1, d) + ":")));
    }
    return trees;
  };
  const std::vector<std::vector<std::string>> trees_before =
      s.drives_unchanged ? drive_trees()
                         : std::vector<std::vector<std::string>>{};
  const std::vector<std::string> before_run = TreeListing(drives.work());
  setenv("KELVANE_CMD",
         (fs::path(host.exe).parent_path() / "kelvane-cmd").c_str(), 1);
  if (!s.comspec_script.empty()) {
    const fs::path script = drives.root() / "comspec.sh";
    WriteBytes(script, "#!/bin/sh\n" + s.comspec_script);
    fs::permissions(script, fs::perms::owner_all);
    setenv("COMSPEC", script.c_str(), 1);
  }
  std::vector<std::string> command;
  if (!s.namespace_script.empty()) {
    const fs::path script = drives.root() / "namespace.sh";
    WriteBytes(script, "#!/bin/sh\n" + s.namespace_script);
    fs::permissions(script, fs::perms::owner_all);
    command = {"unshare", "-m", "--propagation", "private", script.string()};
  } else if (s.descriptor_limit > 0) {
    const std::string limit = std::to_string(s.descriptor_limit);
    command = {"prlimit", "--nofile=" + limit + ":" + limit};
  } else if (s.as_ordinary_user) {
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else if (s.work_fs_kib > 0) {
    // Wine's server opens the files its programs name, so under Wine the
    // run gets a server of its own inside the mount namespace, ended with
    // it (sessions started before it end too).
    const std::string run =
        host.wine() ? "{ wineserver -k 2>/dev/null; \"$@\"; status=$?; "
                      "wineserver -k 2>/dev/null; exit $status; }"
                    : "exec \"$@\"";
    command = {"unshare",
               "-m",
               "sh",
               "-c",
               "mount -t tmpfs -o size=" + std::to_string(s.work_fs_kib) +
                   "k tmpfs \"$0\" && cd \"$0\" && " + run,
               drives.work().string()};
  }
  if (!s.run_mounts.empty()) {
    command = {"unshare", "-m", "sh", "-c", RunMountsScript(drives, s), "sh"};
  }
  const auto access_times = [&] {
    std::vector<std::vector<std::string>> times;
    for (const char d : s.drives) {
      times.push_back(AccessTimes(HostPath(drives, std::string(1, d) + ":")));
    }
    return times;
  };
  // Taken last before the run and first after it: only the run's reads
  // come between.
  const std::vector<std::vector<std::string>> atimes_before =
      s.access_times_unchanged ? access_times()
                               : std::vector<std::vector<std::string>>{};
  const fs::path error_log = drives.root() / "stderr.log";
  const RunResult r = RunProgram(host, command, error_log, s);
  if (s.access_times_unchanged) {
    EXPECT_EQ(access_times(), atimes_before) << "access times";
  }
  // Processes left holding files open end with the run.
  {
    std::ifstream pids(drives.root() / "holders.pids");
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
    if (host.wine() && !holders.empty()) usleep(200000);
  }
  EXPECT_EQ(r.status, s.status);
  const std::vector<std::string> errors =
      SplitLines(ReadBytes(error_log), host.line_end());
  if (s.error_lines) {
    EXPECT_EQ(errors, *s.error_lines) << "standard error";
  }
  if (s.check_errors) s.check_errors(errors);
  const std::vector<std::string>& lines =
      host.wine() && !s.wine_lines.empty() ? s.wine_lines : s.lines;
  std::string expected;
  for (std::string line : lines) {
    // "$ROOT" stands for the test's directory, as in the arguments.
    const std::size_t at = line.find("$ROOT");
    if (at != std::string::npos) line.replace(at, 5, drives.root().string());
    expected += line + host.line_end();
  }
  // A terminal ends its lines with CR LF whatever the program wrote.
  const std::string line_end = s.on_terminal ? "\r\n" : host.line_end();
  const std::vector<std::string> printed = SplitLines(r.out, line_end);
  if (s.check_lines) {
    s.check_lines(printed);
  } else if (host.wine() && !s.wine_order_free.empty()) {
    // Same lines, but in each run of one kind the order may differ.
    EXPECT_TRUE(r.out.ends_with(host.line_end()));
    EXPECT_EQ(SortReportRuns(printed), SortReportRuns(lines))
        << "order not compared: " << s.wine_order_free;
  } else {
    EXPECT_EQ(r.out, expected);
  }
  for (const std::string& g : s.gone) {
    EXPECT_FALSE(EntryExists(HostPath(drives, g))) << g;
  }
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    ASSERT_TRUE(EntryExists(HostPath(drives, s.kept[i]))) << s.kept[i];
    EXPECT_EQ(snapshot(s.kept[i]), kept_bytes[i]) << s.kept[i];
  }
  // Neither list file nor a probe file is ever left behind: only what was
  // planted in the current directory may still be there.
  for (const std::string& left : TreeListing(drives.work())) {
    const auto& others = s.left_by_others;
    EXPECT_TRUE(std::find(before_run.begin(), before_run.end(), left) !=
                    before_run.end() ||
                std::find(others.begin(), others.end(), left) != others.end())
        << "left in the current directory: " << left;
  }
  for (const char d : s.drives) {
    EXPECT_FALSE(
        EntryExists(HostPath(drives, std::string(1, d) + ":\\____temp.lst")));
  }
  if (s.drives_unchanged) {
    EXPECT_EQ(drive_trees(), trees_before);
  }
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
