// Runs the scenario table against a built executable:
//   kelvane_e2e_tests --exe=build/kelvane
//   kelvane_e2e_tests --exe=build-win/kelvane.exe --wineprefix=PREFIX
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/e2e_scenarios.h"
#include "tests/temp_drives.h"

extern char** environ;

namespace kelvane::testing {
namespace {
namespace fs = std::filesystem;

struct Host {
  std::string exe;
  std::string wine_prefix;  // empty for the Linux build
  bool wine() const { return !wine_prefix.empty(); }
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

// Runs the executable with the tail as its one argument, in the current
// directory, and collects its standard output.
RunResult RunProgram(const Host& host, const std::string& tail,
                     const fs::path& error_log) {
  std::vector<std::string> args;
  if (host.wine()) args.push_back("wine");
  args.push_back(host.exe);
  if (!tail.empty()) args.push_back(tail);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  RunResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (started != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

fs::path HostPath(const TempDrives& drives, const std::string& dos) {
  const char lower = static_cast<char>(std::tolower(dos[0]));
  fs::path path = drives.root() / (std::string("drive_") + lower);
  std::size_t start = 3;
  while (start <= dos.size()) {
    const std::size_t end = dos.find('\\', start);
    path /= dos.substr(start, end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return path;
}

}  // namespace

void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

namespace {

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, PrintsTheLinesAndDeletesOnlyTheLockFiles) {
  const Scenario& s = GetParam();
  const Host& host = TheHost();
  ASSERT_FALSE(host.exe.empty()) << "no --exe given";
  if (host.wine() && s.linux_only) GTEST_SKIP() << "Linux interpreter only";
  if (host.wine()) {
    setenv("WINEDEBUG", "-all", 1);
  } else {
    unsetenv("COMSPEC");
  }

  TempDrives drives(host.wine() ? fs::path(host.wine_prefix) : fs::path());
  for (const char d : s.drives) drives.AddDrive(d);
  for (const TreeEntry& e : s.tree) {
    const fs::path path = HostPath(drives, e.path);
    if (e.directory) {
      fs::create_directories(path);
    } else {
      WriteBytes(path, e.bytes);
    }
    if (e.read_only) MakeReadOnly(path);
  }
  std::vector<std::string> kept_bytes;
  for (const std::string& k : s.kept) {
    kept_bytes.push_back(fs::is_directory(HostPath(drives, k))
                             ? std::string("<dir>")
                             : ReadBytes(HostPath(drives, k)));
  }

  const RunResult r = RunProgram(host, s.tail, drives.root() / "stderr.log");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const std::string& line : s.lines) expected += line + host.line_end();
  if (host.wine() && !s.wine_order_free.empty()) {
    // Same lines, but in each run of one kind the order may differ.
    std::vector<std::string> printed;
    std::size_t start = 0;
    while (start < r.out.size()) {
      const std::size_t end = r.out.find(host.line_end(), start);
      if (end == std::string::npos) {
        printed.push_back(r.out.substr(start));
        break;
      }
      printed.push_back(r.out.substr(start, end - start));
      start = end + host.line_end().size();
    }
    EXPECT_TRUE(r.out.ends_with(host.line_end()));
    EXPECT_EQ(SortReportRuns(printed), SortReportRuns(s.lines))
        << "order not compared: " << s.wine_order_free;
  } else {
    EXPECT_EQ(r.out, expected);
  }
  for (const std::string& g : s.gone) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(HostPath(drives, g)))) << g;
  }
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const fs::path path = HostPath(drives, s.kept[i]);
    ASSERT_TRUE(fs::exists(fs::symlink_status(path))) << s.kept[i];
    EXPECT_EQ(fs::is_directory(path) ? std::string("<dir>") : ReadBytes(path),
              kept_bytes[i])
        << s.kept[i];
  }
  // Neither list file nor a probe file is ever left behind.
  EXPECT_TRUE(TreeListing(drives.work()).empty());
  for (const char d : s.drives) {
    EXPECT_FALSE(fs::exists(HostPath(drives, std::string(1, d) + ":\\____temp.lst")));
  }
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  std::string name;
  for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTest,
                         ::testing::ValuesIn(AllScenarios()), ScenarioName);

}  // namespace
}  // namespace kelvane::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  auto& host = kelvane::testing::TheHost();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--exe=")) {
      host.exe = fs::absolute(fs::path(arg.substr(6))).string();
    } else if (arg.starts_with("--wineprefix=")) {
      host.wine_prefix = fs::absolute(fs::path(arg.substr(13))).string();
    }
  }
  return RUN_ALL_TESTS();
}
