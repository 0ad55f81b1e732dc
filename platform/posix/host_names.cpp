#include "platform/host_names.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/posix/drive_paths.h"
#include "platform/posix/samba_clients.h"

// Paths come from the kernel's own names of held descriptors
// (/proc/self/fd), so they are the real paths of the very directories the
// program holds, links resolved as the kernel resolved them; processes
// from /proc/PID.
namespace kelvane {
namespace {

// The kernel's path of an open descriptor; empty when it has none.
std::string PathOfDescriptor(int fd) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(self.c_str(), buffer.data(), PATH_MAX);
  if (length <= 0 || buffer[0] != '/') return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The path of the program that process pid runs; empty when it cannot be
// told (the process is gone, or another user's to a runner who is not
// root).
std::string ExecutableOf(int pid) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = readlink(exe.c_str(), buffer.data(), PATH_MAX);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Asked once a run, on the first opener that is a Samba server's process.
std::unique_ptr<SambaStatus>& SambaAnswers() {
  static std::unique_ptr<SambaStatus> status;
  return status;
}

// The process's name and the owner of its /proc entry; false when it is
// gone.
bool ReadProcess(int pid, std::string& name, uid_t& uid) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream comm_file(proc + "/comm");
  struct stat st {};
  if (!std::getline(comm_file, name) || stat(proc.c_str(), &st) != 0) {
    return false;
  }
  uid = st.st_uid;
  return true;
}

SambaStatus& Samba() {
  if (!SambaAnswers()) SambaAnswers() = std::make_unique<SambaStatus>();
  return *SambaAnswers();
}

}  // namespace

std::string DescribeDrive(char letter) {
  const int root = posix::OpenHeldRoot(letter);
  // A drive that is not held: where it was looked for.
  if (root < 0) return posix::DriveDirectory(letter);
  std::string path = PathOfDescriptor(root);
  close(root);
  return path;
}

std::string HostPathOf(std::string_view dos_path) {
  posix::ParentDirectory parent;
  if (posix::OpenParentDirectory(dos_path, parent) != posix::Resolved::kOk) {
    return {};
  }
  std::string stored;
  if (posix::LookUpEntry(parent.fd, parent.name, stored) !=
      posix::Lookup::kFound) {
    stored = parent.name;
  }
  std::string dir = PathOfDescriptor(parent.fd);
  close(parent.fd);
  if (dir.empty()) return {};
  if (dir != "/") dir += '/';
  return dir + stored;
}

ProcessFacts DescribeOpener(int pid, std::string_view host_path) {
  ProcessFacts facts;
  uid_t uid = 0;
  if (!ReadProcess(pid, facts.program, uid)) return {};
  facts.user = posix::UserName(uid);
  // Only the system's smbd is asked of: anyone may call a process smbd.
  if (facts.program == "smbd" && !host_path.empty() && RunsSystemSmbd(pid)) {
    if (const auto client = Samba().FirstClient(pid, host_path)) {
      if (!client->user.empty()) facts.user = client->user;
      facts.client = client->from;
    }
  }
  return facts;
}

std::string DescribeProcess(int pid, std::string_view host_path) {
  std::string name;
  uid_t uid = 0;
  if (!ReadProcess(pid, name, uid)) return {};  // gone meanwhile
  const std::string user = ", user " + posix::UserName(uid);
  if (name == "smbd" && !RunsSystemSmbd(pid)) {
    // Anyone may call a process smbd: this one is what it runs.
    const std::string program = ExecutableOf(pid);
    return name +
           (program.empty() ? ", not known to be Samba's"
                            : ", not Samba's but " + program) +
           user;
  }
  // A Samba server's process runs as the share's user; smbstatus tells that
  // user and, what the administrator is after, the desk the client is at.
  if (name == "smbd" && !host_path.empty()) {
    const std::string client = Samba().DescribeClient(pid, host_path);
    if (!client.empty()) return name + ", " + client;
  }
  return name + user;
}

std::string DescribeError(int error) {
  // Links below a drive are never followed: that, not a loop, is the cause.
  if (error == ELOOP) return "a symbolic link is on the way";
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM ||
         error == ENOBUFS;
}

// Opening a file never depends on how others opened it.
bool IsInUse(int) { return false; }

void ReleaseProcesses() { SambaAnswers().reset(); }

}  // namespace kelvane
