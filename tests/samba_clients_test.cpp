#include "platform/posix/samba_clients.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_names.h"
#include "platform/posix/child_process.h"

namespace kelvane {
namespace {

using posix::FindSystemProgram;
using posix::ReadProgramOutput;

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// ---- What smbstatus says ----------------------------------------------------

// Samba 4.17's `smbstatus --json` while alice, from 127.0.0.1, held
// PARADOX.NET open, trimmed of the tree connections and most flags, with
// the share's temporary directory named /srv/share.
constexpr const char* kCaptured =
    R"({"timestamp": "2026-12-24T07:24:45.882021+0000", "version": "4.17.12-Debian", "smb_conf": "/etc/samba/smb.conf", "sessions": {"1362627210": {"session_id": "1362627210", "server_id": {"pid": "2598", "task_id": "0", "vnn": "4294967295", "unique_id": "4713233677272510918"}, "uid": 4321, "gid": 4321, "username": "alice", "groupname": "alice", "remote_machine": "127.0.0.1", "hostname": "ipv4:127.0.0.1:51144", "session_dialect": "SMB3_11", "signing": {"cipher": "AES-128-GMAC", "degree": "partial"}}}, "open_files": {"/srv/share/PARADOX.NET": {"service_path": "/srv/share", "filename": "PARADOX.NET", "fileid": {"devid": 65024, "inode": 10952994, "extid": 0}, "num_pending_deletes": 0, "opens": {"2598/5": {"server_id": {"pid": "2598", "task_id": "0", "vnn": "4294967295", "unique_id": "4713233677272510918"}, "uid": 4321, "share_file_id": "5", "sharemode": {"hex": "0x00000003", "READ": true, "WRITE": true, "DELETE": false, "text": "RW"}, "oplock": {}, "lease": {}, "opened_at": "2026-12-24T07:24:42.960053+00:00"}}}}}
)";
constexpr const char* kCapturedPath = "/srv/share/PARADOX.NET";
constexpr int kCapturedPid = 2598;

// One session of an smbd process, in smbstatus's own shape.
std::string Session(const std::string& pid, int uid, const std::string& user,
                    const std::string& machine, const std::string& hostname) {
  return R"("s)" + pid + std::to_string(uid) + R"(": {"server_id": {"pid": ")" +
         pid + R"(", "vnn": "4294967295"}, "uid": )" + std::to_string(uid) +
         R"(, "username": ")" + user + R"(", "remote_machine": ")" + machine +
         R"(", "hostname": ")" + hostname + R"("})";
}

// One open of a file by an smbd process.
std::string Open(const std::string& pid, int uid) {
  return R"(")" + pid + "/" + std::to_string(uid) +
         R"(": {"server_id": {"pid": ")" + pid + R"("}, "uid": )" +
         std::to_string(uid) + "}";
}

std::string Status(const std::vector<std::string>& sessions,
                   const std::string& path,
                   const std::vector<std::string>& opens) {
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
      text += (text.empty() ? "" : ", ") + part;
    }
    return text;
  };
  return R"({"sessions": {)" + join(sessions) + R"(}, "open_files": {")" +
         path + R"(": {"opens": {)" + join(opens) + "}}}}";
}

const std::string kAlice =
    Session("812", 1001, "alice", "192.168.1.17", "ipv4:192.168.1.17:50522");
const std::string kBob =
    Session("900", 1002, "bob", "192.168.1.20", "ipv4:192.168.1.20:50100");
constexpr const char* kLock = "/srv/data/TEAM/PARADOX.NET";

struct DescribeCase {
  const char* name;
  std::string json;
  int pid;
  const char* path;
  const char* expected;
};

TEST(DescribeSambaClientTest, NamesTheUserAndDeskOfTheOpen) {
  const DescribeCase cases[] = {
      {"captured", kCaptured, kCapturedPid, kCapturedPath,
       "user alice, from 127.0.0.1"},
      {"other pid", kCaptured, kCapturedPid + 1, kCapturedPath, ""},
      {"other path", kCaptured, kCapturedPid, "/srv/share/PARADOX.LCK", ""},
      {"path differs in case", kCaptured, kCapturedPid,
       "/srv/share/paradox.net", ""},
      {"pid without an open",
       Status({kAlice, kBob}, kLock, {Open("900", 1002)}), 812, kLock, ""},
      {"two processes, the first",
       Status({kAlice, kBob}, kLock, {Open("812", 1001), Open("900", 1002)}),
       812, kLock, "user alice, from 192.168.1.17"},
      {"two processes, the second",
       Status({kAlice, kBob}, kLock, {Open("812", 1001), Open("900", 1002)}),
       900, kLock, "user bob, from 192.168.1.20"},
      {"one process opened it twice",
       Status({kAlice}, kLock, {Open("812", 1001), Open("812", 1001)}), 812,
       kLock, "user alice, from 192.168.1.17"},
      {"the open's uid picks the session",
       Status({Session("812", 1001, "alice", "192.168.1.17",
                       "ipv4:192.168.1.17:50522"),
               Session("812", 1003, "carol", "192.168.1.17",
                       "ipv4:192.168.1.17:50522")},
              kLock, {Open("812", 1003)}),
       812, kLock, "user carol, from 192.168.1.17"},
      {"two users of one process",
       Status({Session("812", 1001, "alice", "192.168.1.17",
                       "ipv4:192.168.1.17:50522"),
               Session("812", 1003, "carol", "192.168.1.17",
                       "ipv4:192.168.1.17:50522")},
              kLock, {Open("812", 1001), Open("812", 1003)}),
       812, kLock,
       "user alice, from 192.168.1.17; user carol, from 192.168.1.17"},
      {"session of another uid still tells the desk",
       Status({kAlice}, kLock, {Open("812", 2000)}), 812, kLock,
       "from 192.168.1.17"},
      {"no session", Status({kBob}, kLock, {Open("812", 1001)}), 812, kLock,
       ""},
      {"user named in the open",
       R"({"open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": 812}, "username": "dave"}}}}})",
       812, kLock, "user dave"},
      {"machine named apart from the address",
       Status(
           {Session("812", 1001, "alice", "DESK17", "ipv4:192.168.1.17:50522")},
           kLock, {Open("812", 1001)}),
       812, kLock, "user alice, from 192.168.1.17 (DESK17)"},
      {"machine name without an address",
       Status({Session("812", 1001, "alice", "DESK17", "")}, kLock,
              {Open("812", 1001)}),
       812, kLock, "user alice, from DESK17"},
      {"IPv6 client",
       Status({Session("812", 1001, "alice", "fe80::1", "ipv6:fe80::1:50522")},
              kLock, {Open("812", 1001)}),
       812, kLock, "user alice, from fe80::1"},
      {"pid written as a number",
       R"({"sessions": {"1": {"server_id": {"pid": 812}, "uid": 1001, "username": "alice", "hostname": "ipv4:10.0.0.5:4000"}}, "open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": 812}, "uid": 1001}}}}})",
       812, kLock, "user alice, from 10.0.0.5"},
      {"escapes in names",
       Status({Session("812", 1001, R"(J\u00fcrgen \ud83d\ude00 \"B\" \\ \/)",
                       "192.168.1.17", "ipv4:192.168.1.17:50522")},
              R"(\/srv\/d\u00E9p\/PARADOX.NET)", {Open("812", 1001)}),
       812, "/srv/d\xC3\xA9p/PARADOX.NET",
       "user J\xC3\xBCrgen \xF0\x9F\x98\x80 \"B\" \\ /, from 192.168.1.17"},
      {"only the open files (-L)",
       R"({"open_files": {"/srv/data/TEAM/PARADOX.NET": {"opens": {"812/1": {"server_id": {"pid": "812"}, "uid": 1001}}}}})",
       812, kLock, ""},
      {"nothing open", R"({"sessions": {}, "tcons": {}})", 812, kLock, ""},
  };
  for (const DescribeCase& c : cases) {
    EXPECT_EQ(DescribeSambaClient(c.json, c.pid, c.path), c.expected) << c.name;
  }
}

// Each breaks the captured text in one place; the text as captured names
// alice, so an empty answer means the reader turned the fault down.
TEST(DescribeSambaClientTest, MalformedTextTellsNothing) {
  ASSERT_NE(DescribeSambaClient(kCaptured, kCapturedPid, kCapturedPath), "");
  const std::string captured = kCaptured;
  struct Fault {
    const char* name;
    std::string from;
    std::string to;
  };
  const Fault faults[] = {
      {"cut short", captured, captured.substr(0, captured.size() / 2)},
      {"empty", captured, ""},
      {"no object", captured, "[" + captured + "]"},
      {"text after the end", captured, captured + "smbstatus: done"},
      {"two documents", captured, captured + captured},
      {"trailing comma", R"("extid": 0})", R"("extid": 0,})"},
      {"comma in an empty object", R"("oplock": {})", R"("oplock": {,})"},
      {"missing colon", R"("uid": 4321, "share)", R"("uid" 4321, "share)"},
      {"leading zero", R"("devid": 65024)", R"("devid": 065024)"},
      {"plus sign", R"("devid": 65024)", R"("devid": +65024)"},
      {"fraction without digits", R"("devid": 65024)", R"("devid": 65024.)"},
      {"exponent without digits", R"("devid": 65024)", R"("devid": 65024e)"},
      {"not a number", R"("devid": 65024)", R"("devid": NaN)"},
      {"misspelt literal", R"("READ": true)", R"("READ": tru)"},
      {"single quotes", R"("text": "RW")", R"('text': 'RW')"},
      {"comment", R"("oplock": {})", R"("oplock": {/* none */})"},
      {"unknown escape", R"("text": "RW")", R"("text": "R\W")"},
      {"short unicode escape", R"("text": "RW")", R"("text": "\u00e")"},
      {"lone high surrogate", R"("text": "RW")", R"("text": "\ud83d")"},
      {"lone low surrogate", R"("text": "RW")", R"("text": "\ude00")"},
      {"high surrogate twice", R"("text": "RW")", R"("text": "\ud83d\ud83d")"},
      {"raw tab in a string", R"("text": "RW")", "\"text\": \"R\tW\""},
      {"raw line break in a string", R"("text": "RW")", "\"text\": \"R\nW\""},
      {"unquoted name", R"("text": "RW")", R"(text: "RW")"},
      {"nested beyond reason", R"("oplock": {})",
       R"("oplock": )" + std::string(1'000'000, '[') +
           std::string(1'000'000, ']')},
  };
  for (const Fault& fault : faults) {
    std::string text = captured;
    const std::size_t at = text.find(fault.from);
    ASSERT_NE(at, std::string::npos) << fault.name;
    text.replace(at, fault.from.size(), fault.to);
    EXPECT_EQ(DescribeSambaClient(text, kCapturedPid, kCapturedPath), "")
        << fault.name;
  }
}

// ---- The server's settings file ---------------------------------------------

struct CommandLineCase {
  const char* name;
  std::string cmdline;  // the words, each ended by a NUL as in /proc
  const char* expected;
};

TEST(SettingsFileInCommandLineTest, TakesTheFileAsSmbdWould) {
  using namespace std::string_literals;
  const CommandLineCase cases[] = {
      {"none", "smbd\0--foreground\0--no-process-group\0"s, ""},
      {"-s FILE", "smbd\0--foreground\0-s\0/srv/smb/a.conf\0"s,
       "/srv/smb/a.conf"},
      {"-sFILE", "smbd\0-s/srv/smb/a.conf\0-F\0"s, "/srv/smb/a.conf"},
      {"--configfile=FILE", "smbd\0--configfile=/srv/smb/a.conf\0"s,
       "/srv/smb/a.conf"},
      {"--configfile FILE", "smbd\0--configfile\0/srv/smb/a.conf\0-F\0"s,
       "/srv/smb/a.conf"},
      {"after other letters", "smbd\0-Fs\0/srv/smb/a.conf\0"s,
       "/srv/smb/a.conf"},
      {"after other letters, joined", "smbd\0-iFs/srv/smb/a.conf\0"s,
       "/srv/smb/a.conf"},
      {"no NUL after the last word", "smbd\0-s\0/srv/smb/a.conf"s,
       "/srv/smb/a.conf"},
      {"the last one given", "smbd\0-s\0/a.conf\0--configfile=/b.conf\0"s,
       "/b.conf"},
      {"another option's value", "smbd\0--log-basename\0-s/x.conf\0"s, ""},
      {"another letter's value", "smbd\0-l\0-s/x.conf\0"s, ""},
      {"a value joined to its letter", "smbd\0-d3\0-s\0/a.conf\0"s, "/a.conf"},
      {"another option's value, joined", "smbd\0--option=-s/x.conf\0"s, ""},
      {"a letter's value holding an s", "smbd\0-ls\0/x\0"s, ""},
      {"after the options' end", "smbd\0--\0-s\0/x.conf\0"s, ""},
      {"-s with nothing after it", "smbd\0-F\0-s"s, ""},
      {"a longer name", "smbd\0--configfiles=/x.conf\0"s, ""},
      {"the program's own name", "-s/x.conf\0-F\0"s, ""},
      {"empty", ""s, ""},
  };
  for (const CommandLineCase& c : cases) {
    EXPECT_EQ(SettingsFileInCommandLine(c.cmdline), c.expected) << c.name;
  }
}

// ---- Running a system program -----------------------------------------------

// Gives this process's standard input and error a scratch file and holds an
// extra descriptor open, so that a child that inherited any of them shows
// it.
class InheritedStreams {
 public:
  InheritedStreams() {
    char name[] = "/tmp/kelvane-test-streams-XXXXXX";
    scratch_ = mkstemp(name);
    unlink(name);
    saved_in_ = dup(STDIN_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    dup2(scratch_, STDIN_FILENO);
    dup2(scratch_, STDERR_FILENO);
    extra_ = open("/dev/zero", O_RDONLY);  // no O_CLOEXEC on purpose
  }
  ~InheritedStreams() {
    dup2(saved_in_, STDIN_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    for (int fd : {saved_in_, saved_err_, scratch_, extra_}) close(fd);
  }
  InheritedStreams(const InheritedStreams&) = delete;
  InheritedStreams& operator=(const InheritedStreams&) = delete;

 private:
  int scratch_ = -1;
  int saved_in_ = -1;
  int saved_err_ = -1;
  int extra_ = -1;
};

struct RunCase {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;
  std::size_t size_limit;
  std::optional<std::string> expected;
};

TEST(ReadProgramOutputTest, OutputOfAProgramThatEndedWell) {
  const RunCase cases[] = {
      {"prints", "/bin/sh", {"-c", "printf 'one\\ntwo\\n'"}, 100, "one\ntwo\n"},
      {"prints, then fails",
       "/bin/sh",
       {"-c", "echo '{}'; exit 3"},
       100,
       std::nullopt},
      {"stopped by a signal",
       "/bin/sh",
       {"-c", "echo '{}'; kill -KILL $$"},
       100,
       std::nullopt},
      {"exactly the size limit",
       "/usr/bin/head",
       {"-c", "1000", "/dev/zero"},
       1000,
       std::string(1000, '\0')},
      {"over the size limit",
       "/usr/bin/head",
       {"-c", "1001", "/dev/zero"},
       1000,
       std::nullopt},
      {"no such program", "/nonexistent/smbstatus", {}, 100, std::nullopt},
      {"environment",
       "/usr/bin/env",
       {},
       1000,
       "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n"},
      {"standard input and error",
       "/usr/bin/readlink",
       {"/proc/self/fd/0", "/proc/self/fd/2"},
       1000,
       "/dev/null\n/dev/null\n"},
      // 3 is ls's own view of the directory.
      {"descriptors",
       "/usr/bin/ls",
       {"-1", "/proc/self/fd"},
       1000,
       "0\n1\n2\n3\n"},
  };
  InheritedStreams streams;
  for (const RunCase& c : cases) {
    EXPECT_EQ(
        ReadProgramOutput(c.program, c.arguments, seconds(30), c.size_limit),
        c.expected)
        << c.name;
  }
}

// True when the process has ended: gone, or a zombie no one reaped yet.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] == 'Z';
}

// Waits for the condition, up to a bound far beyond what it needs.
bool WaitFor(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

TEST(ReadProgramOutputTest, TimeLimitEndsTheProgramAndWhatItStarted) {
  char dir_name[] = "/tmp/kelvane-test-run-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const fs::path pids = fs::path(dir_name) / "pids";
  // The shell and the sleep it started write their pids, then wait.
  const std::string script = "sleep 600 & echo $$ $! > \"$0\"; wait";
  EXPECT_EQ(ReadProgramOutput("/bin/sh", {"-c", script, pids.string()},
                              milliseconds(500), 1000),
            std::nullopt);
  std::ifstream listed(pids);
  pid_t shell = 0;
  pid_t sleeper = 0;
  ASSERT_TRUE(listed >> shell >> sleeper);
  EXPECT_TRUE(HasEnded(shell));
  EXPECT_TRUE(WaitFor([&] { return HasEnded(sleeper); }));
  // Whatever the outcome, nothing of this test keeps running.
  for (pid_t pid : {shell, sleeper}) {
    if (!HasEnded(pid)) kill(pid, SIGKILL);
  }
  fs::remove_all(dir_name);
}

TEST(FindSystemProgramTest, LooksInTheSystemDirectoriesOnly) {
  // A program of that name on PATH and in the current directory is not
  // the system's.
  char dir_name[] = "/tmp/kelvane-test-find-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const fs::path decoy = fs::path(dir_name) / "kelvane-test-decoy";
  std::ofstream(decoy) << "#!/bin/sh\n";
  fs::permissions(decoy, fs::perms::owner_all);
  const fs::path old_cwd = fs::current_path();
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path != nullptr ? old_path : "";
  setenv("PATH", dir_name, 1);
  fs::current_path(dir_name);
  EXPECT_EQ(FindSystemProgram("kelvane-test-decoy"), "");
  EXPECT_EQ(FindSystemProgram("./kelvane-test-decoy"), "");
  // A name with a slash would lead out of the system's directories.
  EXPECT_EQ(FindSystemProgram("../.." + decoy.string()), "");
  fs::current_path(old_cwd);
  setenv("PATH", saved_path.c_str(), 1);
  fs::remove_all(dir_name);

  const std::string sh = FindSystemProgram("sh");
  EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;
  EXPECT_EQ(FindSystemProgram(""), "");
}

// ---- A real smbd ------------------------------------------------------------

// This process in a mount namespace of its own while the object lives, so
// that the server's configuration, passwd and group files can be put over
// the system's for it, smbd, smbclient and smbstatus alone.
class PrivateMounts {
 public:
  // Empty when entered, else why not.
  std::string Enter() {
    old_namespace_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    old_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_namespace_ < 0 || old_cwd_ < 0) return "cannot keep the namespace";
    if (unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare: ") + std::strerror(errno);
    }
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount --make-rprivate: ") + std::strerror(errno);
    }
    return {};
  }
  std::string Bind(const fs::path& from, const fs::path& onto) {
    if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "bind " + onto.string() + ": " + std::strerror(errno);
    }
    return {};
  }
  ~PrivateMounts() {
    if (entered_) {
      setns(old_namespace_, CLONE_NEWNS);
      fchdir(old_cwd_);
    }
    if (old_namespace_ >= 0) close(old_namespace_);
    if (old_cwd_ >= 0) close(old_cwd_);
  }

 private:
  int old_namespace_ = -1;
  int old_cwd_ = -1;
  bool entered_ = false;
};

// Processes this test started, each the leader of its own group; every one
// of their groups is killed when the object goes, however the test ended.
class Processes {
 public:
  // Starts argv with standard input and output on those descriptors
  // (standard error with the output) and no others; 0 on failure.
  pid_t Start(const std::vector<std::string>& argv, int input, int output) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
      setpgid(0, 0);
      // Ends with this test process, should that die before it kills it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(input, STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      dup2(output, STDERR_FILENO);
      closefrom(STDERR_FILENO + 1);
      std::vector<char*> args;
      for (const std::string& word : argv) {
        args.push_back(const_cast<char*>(word.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(child, child);
    started_.push_back(child);
    return child;
  }
  // True while the process is running (not yet reaped by this test).
  bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
  // Asks the group to end, then makes it.
  ~Processes() {
    for (pid_t pid : started_) kill(-pid, SIGTERM);
    for (pid_t pid : started_) {
      WaitFor([&] { return !Running(pid); });
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      WaitFor([&] { return kill(-pid, 0) != 0; });
    }
  }

 private:
  std::vector<pid_t> started_;
};

// A port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(probe);
  return port;
}

bool Accepts(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address),
                                sizeof address) == 0;
  close(probe);
  return accepted;
}

// The pids of the smbd processes that have the file open, from /proc.
std::vector<pid_t> SmbdHolders(const fs::path& file) {
  std::vector<pid_t> holders;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(process.path() / "comm");
    std::string command;
    if (!std::getline(comm, command) || command != "smbd") continue;
    std::error_code fd_error;
    for (const auto& fd :
         fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      if (fs::read_symlink(fd.path(), link_error) == file) {
        holders.push_back(std::stoi(name));
        break;
      }
    }
  }
  return holders;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

// A user id that the system's passwd does not have.
int FreeUid() {
  const std::string passwd = ReadText("/etc/passwd");
  for (int uid = 4321;; ++uid) {
    if (passwd.find(":x:" + std::to_string(uid) + ":") == std::string::npos) {
      return uid;
    }
  }
}

// A process whose command line names each file with -s, as smbd's would:
// only a file that root alone may change is taken, for smbstatus runs as
// root and reads it.
TEST(SettingsFileOfTest, TakesOnlyAFileOfRootsThatOthersCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  char dir_name[] = "/tmp/kelvane-test-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  const fs::path dir = dir_name;
  struct Case {
    const char* name;
    std::string path;  // as the command line gives it
    bool taken;
  };
  auto file = [&](const char* name, fs::perms mode, uid_t owner) {
    const fs::path path = dir / name;
    WriteText(path, "[global]\n");
    fs::permissions(path, mode);
    EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
    return path.string();
  };
  using fs::perms;
  const perms plain = perms::owner_read | perms::owner_write |
                      perms::group_read | perms::others_read;
  fs::create_directory(dir / "a-directory");
  const Case cases[] = {
      {"root's, read-only to others", file("good.conf", plain, 0), true},
      {"writable by its group",
       file("group.conf", plain | perms::group_write, 0), false},
      {"writable by anyone",
       file("anyone.conf", plain | perms::others_write, 0), false},
      {"another user's", file("nobody.conf", plain, 65534), false},
      {"a directory", (dir / "a-directory").string(), false},
      {"missing", (dir / "missing.conf").string(), false},
      {"relative", "good.conf", false},
  };
  Processes processes;
  for (const Case& c : cases) {
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = processes.Start(
        {FindSystemProgram("sh"), "-c", "sleep 60; exit", "-s", c.path},
        null_fd, null_fd);
    close(null_fd);
    ASSERT_NE(pid, 0);
    // Its command line is the one given once it runs sh.
    WaitFor([&] {
      return SettingsFileInCommandLine(ReadText("/proc/" + std::to_string(pid) +
                                                "/cmdline")) == c.path;
    });
    EXPECT_EQ(SettingsFileOf(pid), c.taken ? c.path : "") << c.name;
  }
  fs::remove_all(dir);
}

// Where the server keeps its settings: in the default place, put over the
// system's /etc/samba, or in a file of its own that smbd, smbpasswd and
// smbstatus are given with -s (or -c, smbpasswd's name for it).
enum class Settings { kDefaultPlace, kOwnFile };

// smbd on 127.0.0.1 with a configuration, databases and a share of its own
// in a temporary directory (kept when the test failed), user alice in its
// passdb; smbclient holds PARADOX.NET open as alice.
class SambaServer {
 public:
  // Empty when the client holds the file; else why this machine cannot
  // run the server (the test is skipped). Failures are the test's.
  void Start(Settings settings, std::string& skip);
  // The client closes its session; its smbd process ends.
  void EndClient() {
    close(commands_);
    close(replies_);
    commands_ = replies_ = -1;
    EXPECT_TRUE(WaitFor([&] { return !processes_.Running(client_); }));
    EXPECT_TRUE(WaitFor([&] { return HasEnded(holder); }));
  }
  ~SambaServer() {
    for (int fd : {null_in_, log_, commands_, replies_}) {
      if (fd >= 0) close(fd);
    }
  }

  fs::path root;
  fs::path lock_file;
  pid_t server = 0;
  pid_t holder = 0;

 private:
  // The steps of Start, each after the one before went well.
  void MakeFiles();
  void EnterMounts(Settings settings, std::string& skip);
  void StartServer(Settings settings, const std::string& smbd,
                   const std::string& smbpasswd, std::string& skip);
  void HoldFile(const std::string& smbclient, const std::string& stdbuf);

  struct KeepOnFailure {
    fs::path root;
    ~KeepOnFailure() {
      if (root.empty()) return;
      if (::testing::Test::HasFailure()) {
        std::cerr << "kept " << root << " for a look\n";
      } else {
        fs::remove_all(root);
      }
    }
  } keep_;
  PrivateMounts mounts_;
  Processes processes_;
  pid_t client_ = 0;
  int port_ = 0;
  int null_in_ = -1;
  int log_ = -1;
  int commands_ = -1;
  int replies_ = -1;
};

void SambaServer::Start(Settings settings, std::string& skip) {
  if (geteuid() != 0) {
    skip = "starting smbd needs root";
    return;
  }
  const std::string smbd = FindSystemProgram("smbd");
  const std::string smbclient = FindSystemProgram("smbclient");
  const std::string smbpasswd = FindSystemProgram("smbpasswd");
  const std::string stdbuf = FindSystemProgram("stdbuf");
  if (smbd.empty() || smbclient.empty() || smbpasswd.empty() ||
      stdbuf.empty() || FindSystemProgram("smbstatus").empty()) {
    skip = "needs smbd, smbpasswd, smbstatus, smbclient and stdbuf";
    return;
  }
  if (settings == Settings::kDefaultPlace && !fs::is_directory("/etc/samba")) {
    skip = "no /etc/samba";
    return;
  }
  MakeFiles();
  if (::testing::Test::HasFatalFailure()) return;
  EnterMounts(settings, skip);
  if (!skip.empty()) return;
  StartServer(settings, smbd, smbpasswd, skip);
  if (::testing::Test::HasFatalFailure() || !skip.empty()) return;
  HoldFile(smbclient, stdbuf);
}

void SambaServer::MakeFiles() {
  char dir_name[] = "/tmp/kelvane-test-smb-XXXXXX";
  ASSERT_NE(mkdtemp(dir_name), nullptr);
  root = fs::canonical(dir_name);
  keep_.root = root;
  // alice's smbd reaches the share through the directory above it.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  for (const char* dir : {"etc", "lock", "state", "cache", "pid", "private",
                          "ncalrpc", "log", "share"}) {
    fs::create_directory(root / dir);
  }
  fs::permissions(root / "share", fs::perms::all);
  lock_file = root / "share" / "PARADOX.NET";
  WriteText(lock_file, "held by a client\n");
  fs::permissions(lock_file, fs::perms::all);

  const int uid = FreeUid();
  WriteText(root / "passwd",
            ReadText("/etc/passwd") + "alice:x:" + std::to_string(uid) + ":" +
                std::to_string(uid) + "::/nonexistent:/usr/sbin/nologin\n");
  WriteText(root / "group",
            ReadText("/etc/group") + "alice:x:" + std::to_string(uid) + ":\n");
  port_ = FreePort();
  ASSERT_NE(port_, 0);
  const std::string r = root.string();
  WriteText(root / "etc" / "smb.conf",
            "[global]\n"
            "server role = standalone server\n"
            "interfaces = 127.0.0.1\n"
            "bind interfaces only = yes\n"
            "smb ports = " +
                std::to_string(port_) +
                "\n"
                "disable netbios = yes\n"
                "lock directory = " +
                r +
                "/lock\n"
                "state directory = " +
                r +
                "/state\n"
                "cache directory = " +
                r +
                "/cache\n"
                "pid directory = " +
                r +
                "/pid\n"
                "private dir = " +
                r +
                "/private\n"
                "ncalrpc dir = " +
                r +
                "/ncalrpc\n"
                "log file = " +
                r +
                "/log/log.%m\n"
                "passdb backend = tdbsam:" +
                r +
                "/private/passdb.tdb\n"
                "usershare max shares = 0\n"
                "load printers = no\n"
                "printcap name = /dev/null\n"
                "disable spoolss = yes\n"
                "[share]\n"
                "path = " +
                r +
                "/share\n"
                "read only = no\n");
}

void SambaServer::EnterMounts(Settings settings, std::string& skip) {
  // One step after the other: nothing is put over the system's files
  // unless this process has its own, private mounts.
  std::vector<std::function<std::string()>> steps = {
      [&] { return mounts_.Enter(); },
      [&] { return mounts_.Bind(root / "passwd", "/etc/passwd"); },
      [&] { return mounts_.Bind(root / "group", "/etc/group"); }};
  if (settings == Settings::kDefaultPlace) {
    steps.emplace_back(
        [&] { return mounts_.Bind(root / "etc", "/etc/samba"); });
  }
  for (const auto& step : steps) {
    const std::string why = step();
    if (!why.empty()) {
      skip = "no private mounts here: " + why;
      return;
    }
  }
}

void SambaServer::StartServer(Settings settings, const std::string& smbd,
                              const std::string& smbpasswd, std::string& skip) {
  // The settings file as an administrator would give it to each program.
  std::vector<std::string> own_file;
  std::vector<std::string> own_file_smbpasswd;
  if (settings == Settings::kOwnFile) {
    own_file = {"-s", (root / "etc" / "smb.conf").string()};
    own_file_smbpasswd = {"-c", (root / "etc" / "smb.conf").string()};
  }
  auto with = [](std::vector<std::string> argv,
                 const std::vector<std::string>& more) {
    argv.insert(argv.begin() + 1, more.begin(), more.end());
    return argv;
  };

  null_in_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  log_ = open((root / "log" / "programs").c_str(),
              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(null_in_, 0);
  ASSERT_GE(log_, 0);
  {
    int password[2];
    ASSERT_EQ(pipe2(password, O_CLOEXEC), 0);
    const pid_t adding = processes_.Start(
        with({smbpasswd, "-s", "-a", "alice"}, own_file_smbpasswd), password[0],
        log_);
    close(password[0]);
    ASSERT_EQ(write(password[1], "secret\nsecret\n", 14), 14);
    close(password[1]);
    int status = 0;
    ASSERT_EQ(waitpid(adding, &status, 0), adding);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      skip = "smbpasswd cannot add alice: see " + (root / "log").string();
      return;
    }
  }
  server = processes_.Start(
      with({smbd, "--foreground", "--no-process-group", "--debug-stdout"},
           own_file),
      null_in_, log_);
  if (server == 0 ||
      !WaitFor([&] { return Accepts(port_) || !processes_.Running(server); }) ||
      !processes_.Running(server)) {
    skip = "smbd does not start: see " + (root / "log").string();
    return;
  }
}

void SambaServer::HoldFile(const std::string& smbclient,
                           const std::string& stdbuf) {
  int commands[2];
  int replies[2];
  ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(replies, O_CLOEXEC), 0);
  commands_ = commands[1];
  replies_ = replies[0];
  // On a pipe smbclient keeps its answers until it ends, unless told to
  // pass on each line.
  client_ =
      processes_.Start({stdbuf, "-oL", smbclient, "//127.0.0.1/share", "-p",
                        std::to_string(port_), "-U", "alice%secret"},
                       commands[0], replies[1]);
  close(commands[0]);
  close(replies[1]);
  ASSERT_NE(client_, 0);
  const std::string open_command = "open PARADOX.NET\n";
  ASSERT_EQ(write(commands_, open_command.data(), open_command.size()),
            static_cast<ssize_t>(open_command.size()));
  // smbclient says "open file \PARADOX.NET: for read/write fnum 1" once the
  // server has recorded the open.
  std::string said;
  WaitFor([&] {
    pollfd reply{replies_, POLLIN, 0};
    char buffer[512];
    if (poll(&reply, 1, 0) == 1) {
      const ssize_t got = read(replies_, buffer, sizeof buffer);
      if (got <= 0) return true;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    return said.find("fnum") != std::string::npos;
  });
  ASSERT_NE(said.find("fnum"), std::string::npos) << said;
  const std::vector<pid_t> holders = SmbdHolders(lock_file);
  ASSERT_EQ(holders.size(), 1u);
  holder = holders[0];
}

TEST(SambaServerTest, NamesTheUserAndAddressOfTheClientHoldingAFile) {
  SambaServer samba;
  std::string skip;
  samba.Start(Settings::kDefaultPlace, skip);
  if (::testing::Test::HasFatalFailure()) return;
  if (!skip.empty()) GTEST_SKIP() << skip;
  const pid_t holder = samba.holder;
  const fs::path& lock_file = samba.lock_file;

  SambaStatus status;
  EXPECT_EQ(status.DescribeClient(holder, lock_file.string()),
            "user alice, from 127.0.0.1");
  EXPECT_EQ(status.DescribeClient(
                holder, (samba.root / "share" / "PARADOX.LCK").string()),
            "");
  EXPECT_EQ(status.DescribeClient(samba.server, lock_file.string()), "");
  // The holder as -v names it: the process, and the client behind it. It
  // runs the installed smbd; this test, which is not smbd, does not.
  EXPECT_TRUE(RunsSystemSmbd(holder));
  EXPECT_FALSE(RunsSystemSmbd(getpid()));
  EXPECT_EQ(DescribeProcess(holder, lock_file.string()),
            "smbd, user alice, from 127.0.0.1");
  ReleaseProcesses();

  // The answer is the one smbstatus gave first: it stands after the
  // client has gone, while a new status sees the file free.
  samba.EndClient();
  EXPECT_EQ(status.DescribeClient(holder, lock_file.string()),
            "user alice, from 127.0.0.1");
  EXPECT_EQ(SambaStatus().DescribeClient(holder, lock_file.string()), "");
}

// A server started with `smbd -s FILE`, its settings nowhere near
// /etc/samba: smbstatus finds its sessions only when given the same file,
// which the holder's command line names.
TEST(SambaServerTest, AsksWithTheSettingsFileTheServerWasStartedWith) {
  SambaServer samba;
  std::string skip;
  samba.Start(Settings::kOwnFile, skip);
  if (::testing::Test::HasFatalFailure()) return;
  if (!skip.empty()) GTEST_SKIP() << skip;

  EXPECT_EQ(SettingsFileOf(samba.holder),
            (samba.root / "etc" / "smb.conf").string());
  EXPECT_TRUE(RunsSystemSmbd(samba.holder));
  ReleaseProcesses();
  EXPECT_EQ(DescribeProcess(samba.holder, samba.lock_file.string()),
            "smbd, user alice, from 127.0.0.1");
  const ProcessFacts facts =
      DescribeOpener(samba.holder, samba.lock_file.string());
  EXPECT_EQ(facts.user, "alice");
  EXPECT_EQ(facts.client, "127.0.0.1");
  ReleaseProcesses();

  // Once asked, the answer stands for the holder after it has gone.
  SambaStatus status;
  EXPECT_EQ(status.DescribeClient(samba.holder, samba.lock_file.string()),
            "user alice, from 127.0.0.1");
  samba.EndClient();
  EXPECT_EQ(status.DescribeClient(samba.holder, samba.lock_file.string()),
            "user alice, from 127.0.0.1");
}

}  // namespace
}  // namespace kelvane
