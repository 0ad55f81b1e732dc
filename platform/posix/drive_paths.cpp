#include "platform/posix/drive_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/dos_names.h"

namespace kelvane::posix {
namespace {

std::vector<std::string_view> SplitComponents(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\\', start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Resolved FromErrno(int error) {
  return (error == ENOENT || error == ENOTDIR || error == ELOOP)
             ? Resolved::kNotFound
             : Resolved::kFailed;
}

}  // namespace

std::string DriveDirectory(char letter) {
  std::string prefix;
  if (const char* wine_prefix = std::getenv("WINEPREFIX");
      wine_prefix != nullptr && *wine_prefix != '\0') {
    prefix = wine_prefix;
  } else if (const char* home = std::getenv("HOME");
             home != nullptr && *home != '\0') {
    prefix = std::string(home) + "/.wine";
  } else {
    return {};
  }
  const char lower = static_cast<char>(UpperAscii(letter) - 'A' + 'a');
  return prefix + "/dosdevices/" + lower + ":";
}

Lookup LookUpEntry(int dir_fd, std::string_view name, std::string& stored) {
  if (!IsLineComponent(name)) return Lookup::kFailed;
  const std::string exact(name);
  struct stat st {};
  if (fstatat(dir_fd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    stored = exact;
    return Lookup::kFound;
  }
  if (errno != ENOENT) return Lookup::kFailed;
  // A fresh description, so that scanning does not move dir_fd's offset.
  const int scan_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan_fd < 0) return Lookup::kFailed;
  DIR* dir = fdopendir(scan_fd);
  if (dir == nullptr) {
    close(scan_fd);
    return Lookup::kFailed;
  }
  bool found = false;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    if (EqualsIgnoringCase(candidate, name) &&
        (!found || ListingOrderLess(candidate, stored))) {
      stored = candidate;
      found = true;
    }
    errno = 0;
  }
  const bool read_whole = errno == 0;
  closedir(dir);
  if (found) return Lookup::kFound;
  return read_whole ? Lookup::kAbsent : Lookup::kFailed;
}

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
    const std::string root = DriveDirectory(letter);
    if (root.empty()) return Resolved::kNotFound;
    fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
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
  const std::vector<std::string_view> parts = SplitComponents(rest);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string stored;
    if (LookUpEntry(fd, parts[i], stored) != Lookup::kFound) {
      close(fd);
      return Resolved::kNotFound;
    }
    const int child = openat(fd, stored.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
