#include "platform/posix/drive_paths.h"

// The resolution of DOS path text from its drive's root: each component
// looked up in its directory, exactly or else without regard to case, and
// opened relative to its parent, never through a symbolic link.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/split.h"

namespace kelvane::posix {
namespace {

Resolved FromErrno(int error) {
  return (error == ENOENT || error == ENOTDIR || error == ELOOP)
             ? Resolved::kNotFound
             : Resolved::kFailed;
}

}  // namespace

Resolved OpenParentDirectory(std::string_view path, ParentDirectory& parent) {
  parent = ParentDirectory{};
  int fd = -1;
  std::string_view rest;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = UpperAscii(path[0]);
    if (letter < 'A' || letter > 'Z') return Resolved::kNotFound;
    rest = path.substr(2);
    if (rest.empty() || rest.front() != '\\') return Resolved::kNotFound;
    rest.remove_prefix(1);
    const Resolved root = OpenDriveRoot(letter, fd);
    if (root != Resolved::kOk) return root;
    parent.dos_path = std::string(1, letter) + ":";
  } else {
    if (path.find(':') != std::string_view::npos || path.empty() ||
        path.front() == '\\') {
      return Resolved::kNotFound;
    }
    rest = path;
    fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
  }
  const std::vector<std::string_view> parts = SplitAt(rest, '\\');
  constexpr int kDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!IsLineComponent(parts[i])) {
      close(fd);
      return Resolved::kNotFound;
    }
    // The name as given first: a lookup by case only where it is not there.
    std::string stored(parts[i]);
    int child = openat(fd, stored.c_str(), kDirectory);
    if (child < 0 && errno == ENOENT) {
      const Lookup found = LookUpEntry(fd, parts[i], stored);
      if (found != Lookup::kFound) {
        close(fd);
        return found == Lookup::kFailed ? Resolved::kFailed
                                        : Resolved::kNotFound;
      }
      child = openat(fd, stored.c_str(), kDirectory);
    }
    const int error = errno;
    struct stat st {};
    const bool is_link =
        child < 0 &&
        fstatat(fd, stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode);
    close(fd);
    if (is_link) return Resolved::kBlocked;
    if (child < 0) return FromErrno(error);
    fd = child;
    parent.dos_path += '\\';
    parent.dos_path += stored;
  }
  parent.fd = fd;
  parent.name = std::string(parts.back());
  return Resolved::kOk;
}

}  // namespace kelvane::posix
