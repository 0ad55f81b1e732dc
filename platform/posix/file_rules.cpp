#include "platform/posix/file_rules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace kelvane::posix {

void KeepAccessTime(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // EPERM where the runner may not: the reads then go on as they would.
  if (flags >= 0 && (flags & O_NOATIME) == 0) {
    fcntl(fd, F_SETFL, flags | O_NOATIME);
  }
}

bool RemoveFile(int dir_fd, const char* name) {
  struct stat st {};
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // A link is removed whatever its target is, as unlinkat takes away the link itself.
  if (!S_ISLNK(st.st_mode) && (!S_ISREG(st.st_mode) || IsReadOnly(st))) {
    errno = EPERM;
    return false;
  }
  return unlinkat(dir_fd, name, 0) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

bool WriteWholeLines(int fd, std::string_view bytes, off_t& length) {
  const bool injected = InjectFault(FaultPoint::kWrite);
  if (WriteAll(fd, injected ? bytes.substr(0, bytes.size() / 2) : bytes) &&
      !injected) {
    length += static_cast<off_t>(bytes.size());
    return true;
  }
  // Cutting the file does not move the descriptor's position, so it is set back too; otherwise the
  // next write would leave a gap of zeros.
  if (ftruncate(fd, length) == 0) lseek(fd, length, SEEK_SET);
  return false;
}

namespace {

constexpr int kNoLinks = O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int CreateFileForWriting(int dir_fd, const char* name) {
  if (!RemoveFile(dir_fd, name) && errno != ENOENT) return -1;
  return openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | kNoLinks,
                S_IRUSR | S_IWUSR);
}

namespace {

// A file another writer may go into: normal, one link (no second name that
// someone else chose), the caller's, and not read-only.
bool IsOwnPlainFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
         !IsReadOnly(st);
}

int OpenToWrite(int dir_fd, const char* name, bool append) {
  const int flags = O_WRONLY | O_NONBLOCK | kNoLinks | (append ? O_APPEND : 0);
  struct stat before {};
  if (fstatat(dir_fd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    return openat(dir_fd, name, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  }
  // Not even opened unless it looks right: opening a device can act on it.
  if (!IsOwnPlainFile(before)) {
    errno = EACCES;
    return -1;
  }
  // The name may denote another file by now, so the opened one must pass the same test and have
  // the same identity. Truncation waits for that, which is why O_TRUNC is not among the flags.
  const int fd = openat(dir_fd, name, flags);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !IsOwnPlainFile(st) ||
                  st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
                  (!append && ftruncate(fd, 0) != 0))) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRedirection(int dir_fd, const char* name, bool append) {
  return OpenToWrite(dir_fd, name, append);
}

}  // namespace kelvane::posix
