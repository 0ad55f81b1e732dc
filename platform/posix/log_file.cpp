#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host_names.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/host_types.h"

// The log is opened as the interpreter opens its redirection target
// (posix::OpenRedirection): the directory first, then the name in it.
namespace kelvane {

bool OpenLogFile(std::string_view path, HostFileHandle& log, std::string& why) {
  const std::size_t slash = path.rfind('/');
  const std::string name(
      slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string directory = slash == std::string_view::npos ? "."
                                : slash == 0
                                    ? "/"
                                    : std::string(path.substr(0, slash));
  if (name.empty() || name == "." || name == "..") {
    why = "it names no file";
    return false;
  }
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    why = DescribeError(errno);
    return false;
  }
  const int fd = posix::OpenRedirection(dir, name.c_str(), true);
  const int error = errno;
  struct stat st {};
  const bool there =
      fd < 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  close(dir);
  if (fd < 0) {
    if (there && S_ISLNK(st.st_mode)) {
      why = "it is a symbolic link";
    } else if (there && error == EACCES) {
      why = "it is not a normal file of this user's with one link";
    } else {
      why = DescribeError(error);
    }
    return false;
  }
  log.reset(new HostFile(fd));
  return true;
}

bool AppendLogLine(HostFile& log, std::string_view line) {
  std::string record(line);
  record += '\n';
  // Another run may append to the same log: its end is read, written and,
  // on failure, cut back under a lock, so the line cut is this run's own.
  const bool locked = flock(log.fd, LOCK_EX) == 0;
  struct stat st {};
  bool written = false;
  if (fstat(log.fd, &st) == 0) {
    off_t length = st.st_size;
    written = posix::WriteWholeLines(log.fd, record, length);
  }
  if (locked) flock(log.fd, LOCK_UN);
  return written;
}

}  // namespace kelvane
