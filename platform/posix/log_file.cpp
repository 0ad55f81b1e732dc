#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "platform/host_names.h"
#include "platform/posix/drive_paths.h"
#include "platform/posix/file_rules.h"
#include "platform/posix/host_types.h"

// The log is opened as the interpreter opens its redirection target
// (posix::OpenRedirection): the directory first, then the name in it. The
// directory is reached one component at a time, each opened in its
// parent's descriptor, as the drives' paths are: a symbolic link on the
// way is followed only when nobody but the runner or root can have made
// or changed it, so that another user cannot lead the log elsewhere.
namespace kelvane {
namespace {

constexpr int kMostLinks = 40;  // as the kernel's own resolution allows

// Who besides the runner and root may change the entries of a directory:
// its owner, or anyone with a write bit where no sticky bit keeps each
// entry its owner's (and the directory's owner's). Empty when nobody.
std::string WhoMayChange(const struct stat& dir) {
  if (dir.st_uid != geteuid() && dir.st_uid != 0) {
    return posix::UserName(dir.st_uid);
  }
  if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      (dir.st_mode & S_ISVTX) == 0) {
    return "other users";
  }
  return {};
}

// Appended piece by piece: GCC 12 warns (-Wrestrict) about a literal
// joined to a string in its own library code.
std::string Below(const std::string& shown, std::string_view name) {
  std::string path;
  if (shown != ".") path.append(shown);
  if (shown != "." && shown != "/") path.append("/");
  path.append(name);
  return path;
}

// A directory on the way, held by its descriptor, and its path as walked.
class Walk {
 public:
  Walk() = default;
  ~Walk() { Close(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Walks the path from the directory held (from the root when absolute);
  // false with why set when a component cannot be entered or a link on the
  // way is not to be followed.
  bool Enter(std::string_view path, std::string& why) {
    if (path.starts_with('/')) {
      if (!Hold(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/", why)) {
        return false;
      }
    } else if (fd_ < 0 &&
               !Hold(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), ".", why)) {
      return false;
    }
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view name = path.substr(0, slash);
      path.remove_prefix(slash == std::string_view::npos ? path.size()
                                                         : slash + 1);
      if (name.empty() || name == ".") continue;
      if (!Step(std::string(name), why)) return false;
    }
    return true;
  }

  // The directory reached, when it is the runner's or root's; else -1
  // with why set. The descriptor is the caller's from then on.
  int Take(std::string& why) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
      why = DescribeError(errno);
      return -1;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
      why = "its directory " + shown_ + " belongs to " +
            posix::UserName(st.st_uid);
      return -1;
    }
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  bool Hold(int fd, std::string shown, std::string& why) {
    if (fd < 0) {
      why = DescribeError(errno);
      return false;
    }
    Close();
    fd_ = fd;
    shown_ = std::move(shown);
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Step(const std::string& name, std::string& why) {
    const std::string here = Below(shown_, name);
    struct stat st {};
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      why = DescribeError(errno);
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      return Hold(openat(fd_, name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                  here, why);
    }
    if (++links_ > kMostLinks) {
      why = DescribeError(ELOOP);
      return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
      why =
          here + " is a symbolic link of " + posix::UserName(st.st_uid) + "'s";
      return false;
    }
    struct stat parent {};
    if (fstat(fd_, &parent) != 0) {
      why = DescribeError(errno);
      return false;
    }
    const std::string who = WhoMayChange(parent);
    if (!who.empty()) {
      why = here + " is a symbolic link in " + shown_ + ", which " + who +
            " may change";
      return false;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length =
        readlinkat(fd_, name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      why = DescribeError(length < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    target.resize(static_cast<std::size_t>(length));
    // A relative target goes on from the link's own directory, held now.
    return Enter(target, why);
  }

  int fd_ = -1;
  std::string shown_;
  int links_ = 0;
};

}  // namespace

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
  Walk walk;
  if (!walk.Enter(directory, why)) return false;
  const int dir = walk.Take(why);
  if (dir < 0) return false;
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
