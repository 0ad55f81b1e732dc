#include "platform/interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_start.h"
#include "platform/posix/child_process.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/host_types.h"
#include "platform/posix/report_pipe.h"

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

// What the program's own interpreter is handed: the list and the held
// drive roots, each as a descriptor it finds at a number of its own from 3
// on, and the options that name them.
struct Handed {
  std::vector<int> fds;  // ours, close-on-exec, in the child's order
  std::vector<std::string> options;
  ~Handed() { Release(); }
  void Release() {
    for (const int fd : fds) close(fd);
    fds.clear();
  }
  void Add(int fd, std::string option) {
    // Above every number the child will be given, so that no dup2 of one
    // overwrites another still to come.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 64);
    if (high < 0) return;
    options.push_back(std::move(option) +
                      std::to_string(STDERR_FILENO + 1 + fds.size()));
    fds.push_back(high);
  }
};

void HandOver(const DriveFile& list, Handed& handed) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const int root = posix::OpenHeldRoot(letter);
    if (root < 0) continue;
    handed.Add(root, std::string("--root=") + letter + ":");
    close(root);
  }
  if (list.host) handed.Add(list.host->fd, "--list=");
}

// One line that kelvane-cmd sent on the report pipe.
void TakeReportLine(std::string_view text, SearchReport& report,
                    const ProgressSink& progress) {
  const posix::ReportLine line = posix::ReadReportLine(text);
  switch (line.kind) {
    case posix::ReportLine::Kind::kProgress:
      if (progress) progress({line.first, line.second});
      break;
    case posix::ReportLine::Kind::kGaps:
      report.gaps.count = line.first;
      break;
    case posix::ReportLine::Kind::kGap:
      report.gaps.Name(std::string(line.path));
      break;
    case posix::ReportLine::Kind::kOther:
      break;
  }
}

// Asked to stop while the interpreter runs, the program asks it to stop
// too, once: a signal sent to the program alone (a service manager's
// SIGTERM) does not reach it by itself.
void PassOnStop(pid_t child, bool& passed) {
  if (passed || !StopRequested()) return;
  kill(child, SIGTERM);
  passed = true;
}

// Reads the report pipe until the interpreter closes it.
void ReadReports(int fd, pid_t child, SearchReport& report,
                 const ProgressSink& progress, bool& stop_passed) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    PassOnStop(child, stop_passed);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos;
         at = end + 1) {
      TakeReportLine(std::string_view(pending).substr(at, end - at), report,
                     progress);
    }
    pending.erase(0, at);
  }
}

}  // namespace

// kelvane-cmd walks a drive once for all five names, and an interpreter
// that COMSPEC names is given them one after another, as DOS was; either
// looks into every directory it lists.
InterpreterAbilities DescribeInterpreter() {
  const char* comspec = std::getenv("COMSPEC");
  InterpreterAbilities abilities;
  abilities.takes_several_names = comspec == nullptr || *comspec == '\0';
  return abilities;
}

SearchReport RunCommandInterpreter(const std::string& command,
                                   const DriveFile& list,
                                   const SearchOptions& options) {
  const ProgressSink& progress = options.progress;
  SearchReport report;
  const char* comspec = std::getenv("COMSPEC");
  const bool own = comspec == nullptr || *comspec == '\0';
  const std::string program = own ? OwnInterpreterPath() : comspec;
  if (program.empty()) {
    report.note = "the program's own interpreter kelvane-cmd is not found";
    return report;
  }
  Handed handed;
  int reports[2] = {-1, -1};
  if (own) {
    HandOver(list, handed);
    // What the walk tells besides the list comes back on a pipe of its own.
    if (pipe2(reports, O_CLOEXEC) == 0) {
      handed.Add(reports[1], "--report=");
      close(reports[1]);
      reports[1] = -1;
    }
  }

  // The child gets standard input, output and error, and what it is
  // handed, and nothing else of ours; this program's environment, and the
  // signals this program ignores are the interpreter's to handle as usual.
  posix::ChildStart start;
  start.program = program;
  start.handed = handed.fds;
  start.arguments = handed.options;
  start.arguments.push_back("/C");
  start.arguments.push_back(command);
  // Quiet, another interpreter's own messages ("File not found") and what
  // it shows of its commands are held back: a clean run under cron must
  // send no mail. The program's own interpreter writes neither when it is
  // handed the report pipe.
  if (options.quiet && !own)
    start.null_streams = {STDOUT_FILENO, STDERR_FILENO};
  pid_t child = 0;
  const int started = posix::StartChild(start, child);
  handed.Release();  // the child has its copies; ours must not keep the pipe
  if (started != 0) {
    if (reports[0] >= 0) close(reports[0]);
    report.note = "the interpreter " + program +
                  " cannot be started: " + std::strerror(started);
    return report;
  }
  bool stop_passed = false;
  if (reports[0] >= 0) {
    ReadReports(reports[0], child, report, progress, stop_passed);
    close(reports[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return report;
    PassOnStop(child, stop_passed);
  }
  report.ran = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  return report;
}

// kelvane-cmd takes the last component of a path it lists as a name to look
// for everywhere below, whatever the root holds: it lists no directory's
// contents in place of a search. An interpreter that COMSPEC names on Linux
// is taken to search as it does.
bool RootDirectoryHidesName(char, std::string_view) { return false; }

std::vector<SearchReport> RunDriveSearches(
    const std::vector<std::string>& commands, DriveFile& list,
    std::vector<DriveFile>&, const SearchOptions& options) {
  return RunSearchesInTurn(commands, list, options);
}

}  // namespace kelvane
